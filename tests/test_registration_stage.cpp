// The registration stage menu, its image checks, naming history and component choice,
// driven through the built program.
#include <gtest/gtest.h>

#include <sstream>

#include "Harness.h"
#include "RegistrationSession.h"
#include "itkRegularStepGradientDescentOptimizer.h"
#include "registration/Observer.h"

using namespace testkit;
using namespace regsession;

namespace
{
// Entries 8, 11, 12 and 13 each print this after the missing-image lines, so a refused entry is
// counted by the pair.
const std::string kCheckAdvice =
  "Either assign using the current scratch image, or proceed without registration to define a new scratch image\n";
// Printed before kNoFixed when both are missing, so the order of these two lines is part of what
// the tests match.
const std::string kNoMoving = "Moving Image is not defined.  Cannot continue.\n";
const std::string kNoFixed = "Fixed Image is not defined.  Cannot continue.\n";
const std::string kFixedStatus = "A valid fixed image has been defined.\n";
// This string has no trailing newline, so the menu text printed next joins directly onto it.
const std::string kMovingStatus = "A valid moving image has been defined.";
// Entry 15 asks this. Answering 2 reprints the status lines and the menu, and answering 1 goes on
// to the next pass.
const std::string kLeaveQuestion =
  "Are you sure?  The current scratch image will be lost unless assigned/snapshot/saved\n\n1) Yes\n2) No\n";
// The four component questions share their middle lines with the other menus. A re-ask prints the
// whole block again, so counting the block counts the times it was asked.
const std::string kTransformQuestion = "Which transformation method to plug into the registration framework?\n"
                                       "Which operation do you want to apply to the scratch image?\n"
                                       "Please choose by entering the corresponding number:\n"
                                       "1) Translation\n2) Affine Transformation\n\n0) Exit Program Entirely\n\n";
const std::string kMetricQuestion = "Which metric to plug into the registration framework?\n"
                                    "Which operation do you want to apply to the scratch image?\n"
                                    "Please choose by entering the corresponding number:\n"
                                    "1) Mean Square Metric\n2) Mattes Mutual Information Metric\n\n"
                                    "0) Exit Program Entirely\n\n";
const std::string kInterpolatorQuestion = "Which interpolator to plug into the registration framework?\n"
                                          "Which operation do you want to apply to the scratch image?\n"
                                          "Please choose by entering the corresponding number:\n"
                                          "1) Linear Interpolator\n2) Nearest Neighbourhood Interpolator\n\n"
                                          "0) Exit Program Entirely\n\n";
const std::string kOptimizerQuestion = "Which optimizer to plug into the registration framework?\n"
                                       "Which operation do you want to apply to the scratch image?\n"
                                       "Please choose by entering the corresponding number:\n"
                                       "1) Regular Step Gradient Descent\n\n0) Exit Program Entirely\n\n";

// Builds the block printed when a run starts. parameters is the bracketed array text. Report("A",
// "B", "C", "D", "[1]") gives "Performing registration with the following setting...\nOptimizer
// :A\nMetric :B\nInterpolator :C\nTransform :D\n[1]\n".
std::string
Report(const char * optimizer, const char * metric, const char * interpolator, const char * transform,
       const char * parameters)
{
  return std::string("Performing registration with the following setting...\nOptimizer :") + optimizer +
         "\nMetric :" + metric + "\nInterpolator :" + interpolator + "\nTransform :" + transform + "\n" +
         parameters + "\n";
}

// Each test gets its own temporary folder holding a.mha and b.mha, and runs the program inside it.
class RegistrationStage : public ::testing::Test
{
protected:
  // Both volumes are written before every test, so relative names such as "a.mha" resolve inside
  // dir.
  void SetUp() override
  {
    // A bright ball on a dark background: its centre of mass is its centre.
    auto ball = [](int cx, int cy, int cz) {
      return [=](int x, int y, int z) {
        const int dx = x - cx, dy = y - cy, dz = z - cz;
        // A voxel is lit when its squared distance is at most 9, which makes a radius-3 ball. At
        // both centres used, the ball lies wholly inside 16 x 16 x 8 and is symmetric, so its
        // centre of mass falls exactly on the centre.
        return dx * dx + dy * dy + dz * dz <= 9 ? 200.0f : 0.0f;
      };
    };
    // a.mha is centred at (8, 8, 4).
    WriteVolume(MakeVolume(16, 16, 8, ball(8, 8, 4)), dir / "a.mha");
    // b.mha is centred at (6, 9, 4), which is (-2, 1, 0) away from a.mha's ball.
    // CentroidAlignmentInitialisesTheAffineTransform relies on that offset.
    WriteVolume(MakeVolume(16, 16, 8, ball(6, 9, 4)), dir / "b.mha");
  }

  // ExitAnswers is appended so every run ends through the program's exit path, and a status of 0
  // can be required.
  RunResult Run(const std::string & answers) { return RunVoxelmere(dir.Path(), answers + ExitAnswers()); }

  TempDir dir;
};
} // namespace

TEST_F(RegistrationStage, MenuShowsStatusLinesOfTheAssignedImages)
{
  const std::string start = LoadAnswers("a.mha") + kToRegistration;
  // Entry 1 assigns the scratch image as the fixed image, then entry 2 assigns it as the moving
  // image.
  const RunResult r = Run(start + "1\n2\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // After the segmentation menu: the bare menu, then the fixed line, then both lines.
  const std::string menuEnd = "\n0) Exit Program Entirely\n\n";
  // The registration stage's output starts after the segmentation menu. Its first line is the
  // anchor, and the menu's closing line marks the cut.
  const std::string::size_type at = r.out.find("Which segmentation method...?");
  ASSERT_NE(at, std::string::npos);
  const std::string stage = r.out.substr(r.out.find(menuEnd, at) + menuEnd.size());
  // The first registration menu has no status lines. After entry 1 only the fixed line appears.
  // After entry 2 both appear, fixed first.
  EXPECT_EQ(stage, kMenu + "Operation Complete!\n\n" + kFixedStatus + kMenu + "Operation Complete!\n\n" + kFixedStatus +
                     kMovingStatus + kMenu + "Are you sure?\n\n1) Yes\n2) No\n")
    << stage;
}

TEST_F(RegistrationStage, TwoImageEntriesCheckBothImagesFirst)
{
  // Each row assigns none, one or the other image before the four two-image entries.
  const struct
  {
    const char * name;
    std::string assign;
    std::string lines;
  } cases[] = {
    { "none", "", kNoMoving + kNoFixed },
    { "fixed only", "1\n", kNoMoving },
    { "moving only", "2\n", kNoFixed },
  };
  for (const auto & c : cases)
  {
    // Entries 8, 11, 12 and 13 all need both images, then kInfo shows the scratch name.
    const RunResult r = Run(LoadAnswers("a.mha") + kToRegistration + c.assign + "8\n11\n12\n13\n" + kInfo);
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    // Each of the four entries runs the same check, so the missing lines and the advice appear
    // four times.
    EXPECT_EQ(CountOf(r.out, c.lines + kCheckAdvice), 4) << c.name;
    // None of the refused entries reaches the ranged question.
    EXPECT_EQ(CountOf(r.out, "Use ranged parameters?"), 0) << c.name;
    // Refused entries print no completion line, so only the assignment's own line is counted.
    EXPECT_EQ(CountOf(r.out, "Operation Complete!\n\n"), c.assign.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(CountOf(r.out, "Operation not implemented"), 0) << c.name;
    // Refusals append nothing to the naming history.
    EXPECT_EQ(AutogenName(r.out), "aR1") << c.name;
  }
}

TEST_F(RegistrationStage, LeavingAsksForConfirmation)
{
  // 2 keeps the stage: status lines and menu again, nothing else; 1 starts the next pass.
  const RunResult r = Run(LoadAnswers("a.mha") + kToRegistration + "1\n15\n2\n15\n1\n" + LoadAnswers("b.mha"));
  ASSERT_EQ(r.status, 0) << r.err;
  // After entry 15 and answer 2, no "Operation Complete!" line appears. Only the status line and
  // the menu come back before the second question.
  EXPECT_NE(r.out.find(kMenu + kLeaveQuestion + kFixedStatus + kMenu + kLeaveQuestion +
                       "Enter the filename of the file to work with\n"),
            std::string::npos)
    << r.out;
  // Answering 1 starts the next pass, which loads b.mha.
  EXPECT_NE(r.out.find("Reading file b.mha"), std::string::npos);
}

TEST_F(RegistrationStage, CompositeHistoryBeforeTwoImageEntries)
{
  // Fixed: the loaded image; moving: a region of it. Entry 11 rebuilds the history as the composite.
  const std::string extract = "16\n2\n0\n0\n0\n8\n8\n4\n";
  // The sequence is: assign fixed, extract the region at index 0 0 0 with size 8 8 4 (entry 16),
  // assign moving, entry 11 answered 2, then entry 8 answered 1. kInfo after each step shows the
  // scratch name.
  const RunResult r = Run(LoadAnswers("a.mha") + kToRegistration + "1\n" + extract + "2\n" + kInfo + "11\n2\n" +
                          kInfo + "8\n1\n" + kInfo);
  ASSERT_EQ(r.status, 0) << r.err;
  // Assigning leaves the scratch image's own history as it is.
  EXPECT_EQ(AutogenName(r.out, 0), "aR1FEx0_0_0_8_8_4_");
  // Entry 11 without ranged parameters prints "Operation not implemented" yet still completes.
  EXPECT_NE(r.out.find("Use ranged parameters?\n\n1) Yes\n2) No\nOperation not implemented\nOperation Complete!\n\n"),
            std::string::npos);
  // The composite is "fx" plus the fixed image's name "aR1", then "mv" plus the moving image's
  // name "aR1FEx0_0_0_8_8_4_".
  EXPECT_EQ(AutogenName(r.out, 1), "fxaR1mvaR1FEx0_0_0_8_8_4_");
  // Entry 8 asks the ranged question too, and a yes prints the note.
  EXPECT_NE(r.out.find("Use ranged parameters?\n\n1) Yes\n2) No\nNote that the parameterized output of the image "
                       "would be stored with names that are autogenerated\nOperation Complete!\n\n"),
            std::string::npos);
  // Entry 8 with a yes leaves the history entry 11 built unchanged.
  EXPECT_EQ(AutogenName(r.out, 2), "fxaR1mvaR1FEx0_0_0_8_8_4_");
}

TEST_F(RegistrationStage, RunAndApplyRefusalsAndTheirHistories)
{
  // A fresh record: entry 9 refuses twice, then appends the default codes; entry 10 without an
  // initialised transform refuses after rebuilding the history from the fixed image's.
  const RunResult r = Run(LoadAnswers("a.mha") + kToRegistration + "9\n" + kInfo + "1\n10\n" + kInfo);
  ASSERT_EQ(r.status, 0) << r.err;
  // On a fresh record, entry 9 prints both refusals together, transform first, and then still
  // completes.
  EXPECT_NE(r.out.find(kMenu + "Registration cannot continue because transform is not set or is not initialized.\n"
                               "Registration cannot continue because optimizer is not set.\n"
                               "Operation Complete!\n\n"),
            std::string::npos);
  // Entry 10 adds no line of this kind.
  EXPECT_EQ(CountOf(r.out, "Registration cannot continue because"), 2);
  // After the refusals, the default codes are appended in this order: linear interpolator,
  // translation, mean square, regular step gradient descent.
  EXPECT_EQ(AutogenName(r.out, 0), "aR1RgILRgTTRRgMMSRgORSGD");
  // The fixed image is assigned between the two entries. Entry 10 then refuses because no
  // transform was initialised.
  EXPECT_NE(r.out.find("There is no current transform set\nOperation Complete!\n\n"), std::string::npos);
  // The fixed image's name "aR1RgILRgTTRRgMMSRgORSGD" with the transform code RgTTR appended.
  EXPECT_EQ(AutogenName(r.out, 1), "aR1RgILRgTTRRgMMSRgORSGDRgTTR");
}

TEST_F(RegistrationStage, ApplyRefusesWithoutImagesOrConsent)
{
  // Entry 7 with three values initialises the translation, so entry 10 gets past its transform
  // check.
  const std::string init = "7\n0 0 0\n";
  // No fixed image: refused before the question.
  RunResult r = Run(LoadAnswers("a.mha") + kToRegistration + init + "2\n10\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // With only the moving image assigned, the refusal comes before the replace question.
  EXPECT_NE(r.out.find(kNoFixed + "Operation Complete!\n\n"), std::string::npos);
  EXPECT_EQ(CountOf(r.out, "Replace scratch image with moving image?"), 0);
  // No moving image, likewise.
  r = Run(LoadAnswers("a.mha") + kToRegistration + init + "1\n10\n");
  EXPECT_NE(r.out.find(kNoMoving + "Operation Complete!\n\n"), std::string::npos);
  EXPECT_EQ(CountOf(r.out, "Replace scratch image with moving image?"), 0);
  // Neither refusal raises an exception on stderr.
  EXPECT_EQ(CountOf(r.err, "Exception caught"), 0);
  // Both images, answer 2: refused, scratch unchanged, history is the fixed one and the transform code.
  r = Run(LoadAnswers("a.mha") + kToRegistration + "1\n" + "16\n2\n0\n0\n0\n8\n8\n4\n" + "2\n" + init + "10\n2\n" +
          "17\n\n");
  // Answer 2 to the replace question prints "Operation cannot proceed" and leaves the scratch
  // image alone.
  EXPECT_NE(r.out.find("Replace scratch image with moving image?\n\n1) Yes\n2) No\nOperation cannot proceed\n"
                       "Operation Complete!\n\n"),
            std::string::npos);
  // Entry 17 shows the scratch is still the 8 x 8 x 4 region at index 0. Its name, however, is the
  // fixed image's "aR1" with RgTTR appended.
  EXPECT_NE(r.out.find("Autogen filename: aR1RgTTR\nBeginning of index:\nX: 0\nY: 0\nZ: 0\nSize of the image:\n"
                       "X: 8\nY: 8\nZ: 4\n"),
            std::string::npos)
    << r.out;
}

TEST_F(RegistrationStage, ComponentChoicesRecordTheirCodesAndNames)
{
  // Affine, Mattes and nearest neighbour; fifteen typed parameters; no iterations, so the run ends at once.
  const std::string affineIdentity = "1 0 0 0 1 0 0 0 1 0 0 0 0 0 0\n";
  // Entries 3, 4 and 5 answered 2 pick affine, Mattes and nearest neighbour. After the run and
  // kInfo, the same entries answered 1 restore the defaults, with a three-value translation.
  const RunResult r = Run(LoadAnswers("a.mha") + kToRegistration + "1\n2\n" + "3\n2\n4\n2\n5\n2\n" +
                          OptimizerAnswers("1", "0.01", "0") + "7\n" + affineIdentity + "9\n" + kInfo +
                          "3\n1\n4\n1\n5\n1\n7\n1.5 -2 0\n9\n" + kInfo);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(kTransformQuestion), std::string::npos);
  EXPECT_NE(r.out.find(kMetricQuestion), std::string::npos);
  EXPECT_NE(r.out.find(kInterpolatorQuestion), std::string::npos);
  // Each optimizer prompt ends its own line but shows nothing typed, since answers come from the
  // input stream.
  EXPECT_NE(r.out.find(kOptimizerQuestion + "This operation requires the following parameters:\n"
                                            "SetMaximumStepLength: \nSetMinimumStepLength: \n"
                                            "SetNumberOfIterations: \nOperation Complete!\n\n"),
            std::string::npos)
    << r.out;
  // The parameter prompts have no newline, so the fifteen run together as "Param.0: Param.1: ...
  // Param.14: ".
  std::string fifteen = "We need to set the following parameter for this transform\n";
  for (int i = 0; i < 15; ++i)
  {
    fifteen += "Param." + std::to_string(i) + ": ";
  }
  EXPECT_NE(r.out.find(fifteen + "Operation Complete!\n\n"), std::string::npos);
  // The initial parameters appear in WriteArray's format, after the four component names.
  EXPECT_NE(r.out.find(Report("Regular Step Gradient Descent", "Mattes Mutual Information Metric",
                              "Nearest Neighbourhood Interpolator", "Affine Transformation",
                              "[1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0]") +
                       "Operation Complete!\n\n"),
            std::string::npos)
    << r.out;
  // The codes are nearest neighbour, affine, Mattes and regular step, in the order interpolator,
  // transform, metric, optimizer.
  EXPECT_EQ(AutogenName(r.out, 0), "aR1RgINRgTAfRgMMIRgORSGD");
  // Back to the defaults: the default components are plugged again.
  EXPECT_NE(r.out.find(Report("Regular Step Gradient Descent", "Mean Square Metric", "Linear Interpolator",
                              "Translation", "[1.5, -2, 0]")),
            std::string::npos);
  // The second run appends the default codes after the first run's.
  EXPECT_EQ(AutogenName(r.out, 1), "aR1RgINRgTAfRgMMIRgORSGDRgILRgTTRRgMMSRgORSGD");
  // Zero iterations mean the observer never prints a line.
  EXPECT_TRUE(IterationLines(r.out).empty());
}

TEST_F(RegistrationStage, ComponentQuestionsAskAgainForUnlistedAnswers)
{
  // 3 at the transform question, 2 at the optimizer's, letters at "Param.N: ".
  const RunResult r =
    Run(LoadAnswers("a.mha") + kToRegistration + "3\n3\n1\n6\n2\n1\n1\n0.01\n99.9\n7\nx\n1.5\nabc -2\n-2 0\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // The unlisted 3 causes one re-ask before 1 is accepted.
  EXPECT_EQ(CountOf(r.out, kTransformQuestion), 2);
  // At the optimizer question, the unlisted 2 is refused the same way.
  EXPECT_EQ(CountOf(r.out, kOptimizerQuestion), 2);
  EXPECT_EQ(CountOf(r.out, "Please enter a valid choice listed above\n\n"), 2);
  // A non-number prints a note, then the same parameter's prompt again. The count of parameters
  // does not advance.
  EXPECT_NE(r.out.find("Param.0: \nThat is not a number; please type a number.\nParam.0: Param.1: \nThat is not a "
                       "number; please type a number.\nParam.1: Param.2: Operation Complete!\n\n"),
            std::string::npos)
    << r.out;
}

TEST_F(RegistrationStage, NegativeIterationCountIsRefused)
{
  // An iteration count of -5 is passed on to the optimizer, then a translation is set and entry 9
  // runs.
  const RunResult r = Run(LoadAnswers("a.mha") + kToRegistration + OptimizerAnswers("1", "0.01", "-5") + "7\n0 0 0\n" +
                          "9\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // The bad count raises one exception, reported on stderr, and the session carries on.
  EXPECT_EQ(CountOf(r.err, "Exception caught ! Please try again\n"), 1);
  EXPECT_NE(r.err.find("SetNumberOfIterations"), std::string::npos) << r.err;
  // The optimizer was not set up: the run still refuses.
  EXPECT_NE(r.out.find("Registration cannot continue because optimizer is not set.\n"), std::string::npos);
}

TEST_F(RegistrationStage, EveryPassStartsWithAFreshRecord)
{
  // Pass 1 assigns both images and plugs other components; pass 2 sees none of it.
  const std::string pass1 = LoadAnswers("a.mha") + kToRegistration + "1\n2\n3\n2\n4\n2\n5\n2\n" +
                            OptimizerAnswers("1", "0.01", "3") + "7\n" + "1 0 0 0 1 0 0 0 1 0 0 0 0 0 0\n" + kLeave;
  // The second pass loads b.mha, then entry 12 checks the images and entry 9 runs.
  const RunResult r = Run(pass1 + LoadAnswers("b.mha") + kToRegistration + "12\n9\n" + kInfo);
  ASSERT_EQ(r.status, 0) << r.err;
  // Everything before "Reading file b.mha" belongs to pass 1, so only pass 2's output is checked
  // here.
  const std::string pass2 = r.out.substr(r.out.find("Reading file b.mha"));
  // No status line appears, because neither image is assigned in pass 2.
  EXPECT_EQ(CountOf(pass2, "A valid"), 0);
  EXPECT_NE(pass2.find(kNoMoving + kNoFixed + kCheckAdvice), std::string::npos);
  EXPECT_NE(pass2.find("Registration cannot continue because transform is not set or is not initialized.\n"
                       "Registration cannot continue because optimizer is not set.\n"),
            std::string::npos);
  // b.mha's name with the default codes shows the component choices of pass 1 were dropped.
  EXPECT_EQ(AutogenName(pass2), "bR1RgILRgTTRRgMMSRgORSGD");
}

TEST_F(RegistrationStage, ChoosingAnotherTransformKeepsTheInitialParameters)
{
  // Three typed values for the translation, then the affine transform: the toolkit refuses the run.
  const RunResult r = Run(LoadAnswers("a.mha") + kToRegistration + "1\n2\n7\n1.5 -2 0\n3\n2\n" +
                          OptimizerAnswers("1", "0.01", "5") + "9\n" + kInfo);
  ASSERT_EQ(r.status, 0) << r.err;
  // Choosing affine keeps the three translation values as the initial parameters.
  EXPECT_NE(r.out.find(Report("Regular Step Gradient Descent", "Mean Square Metric", "Linear Interpolator",
                              "Affine Transformation", "[1.5, -2, 0]")),
            std::string::npos);
  EXPECT_EQ(CountOf(r.err, "Exception caught ! Please try again\n"), 1);
  // The toolkit rejects three initial parameters for a fifteen-parameter transform.
  EXPECT_NE(r.err.find("Size mismatch between initial parameters and transform"), std::string::npos) << r.err;
  // A failed run appends no codes; the status lines come before the next menu all the same.
  EXPECT_EQ(AutogenName(r.out), "aR1");
  // After the error note, the status lines still precede the menu.
  EXPECT_NE(r.out.find("Note: The file naming history may have been corrupted because of this error\n" +
                       kFixedStatus + kMovingStatus + kMenu),
            std::string::npos);
}

TEST_F(RegistrationStage, CentroidAlignmentInitialisesTheAffineTransform)
{
  // a.mha's ball is at (8, 8, 4), b.mha's at (6, 9, 4).
  const RunResult r = RunVoxelmere(dir.Path(), TwoImageAnswers("a.mha", "b.mha") + "8\n2\n" +
                                                 OptimizerAnswers("1", "0.01", "0") + "9\n" + kInfo + ExitAnswers());
  ASSERT_EQ(r.status, 0) << r.err;
  // The reported array has the nine matrix entries first, then the centre, then the translation.
  const std::vector<double> p = ParseArray(ReportedInitialParameters(r.out));
  ASSERT_EQ(p.size(), 15u) << ReportedInitialParameters(r.out);
  const double identity[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
  for (int i = 0; i < 9; ++i)
  {
    // The balls differ only by a shift, so the matrix stays the identity.
    EXPECT_EQ(p[i], identity[i]);
  }
  // Centre at the fixed ball's centre, translation from it to the moving ball's.
  const double expected[6] = { 8, 8, 4, -2, 1, 0 };
  for (int i = 0; i < 6; ++i)
  {
    EXPECT_NEAR(p[9 + i], expected[i], 1e-4) << i;
  }
  // The report here says "Affine Transform", not the menu's "Affine Transformation".
  EXPECT_NE(r.out.find("Transform :Affine Transform\n"), std::string::npos);
  // Affine's code RgTAf takes the transform's place in the composite's default codes.
  EXPECT_EQ(AutogenName(r.out), "fxaR1mvbR1RgILRgTAfRgMMSRgORSGD");
}

namespace
{
// An optimizer whose position and value the test sets.
class PlacedOptimizer : public itk::RegularStepGradientDescentOptimizer
{
public:
  using Pointer = itk::SmartPointer<PlacedOptimizer>;
  // itkNewMacro supplies New(), so the test holds the optimizer through a smart pointer.
  itkNewMacro(PlacedOptimizer);
  // Sets the position and the stored value directly, so the observer can read both without any
  // optimisation running.
  void Place(const ParametersType & position, double value)
  {
    SetCurrentPosition(position);
    m_Value = value;
  }
};

// Runs body with std::cout redirected into a string and returns what it printed.
std::string
Captured(const std::function<void()> & body)
{
  std::ostringstream captured;
  // rdbuf returns the previous buffer, which is restored after body runs.
  std::streambuf * saved = std::cout.rdbuf(captured.rdbuf());
  body();
  std::cout.rdbuf(saved);
  return captured.str();
}
} // namespace

TEST(IterationObserver, PrintsOneLineForIterationEventsOnly)
{
  PlacedOptimizer::Pointer optimizer = PlacedOptimizer::New();
  itk::Array<double> position(3);
  position[0] = 1.5;
  position[1] = -2;
  position[2] = 0;
  optimizer->Place(position, 12.25);
  CommandIterationUpdate::Pointer observer = CommandIterationUpdate::New();
  // The observer reports the class name "Command".
  EXPECT_STREQ(observer->GetNameOfClass(), "Command");
  // Passing a const caller exercises the const overload of Execute.
  const itk::Object * caller = optimizer.GetPointer();
  // One line: iteration 0 (the optimizer never ran), three spaces, the value 12.25, three spaces,
  // then the position in WriteArray's format.
  EXPECT_EQ(Captured([&] { observer->Execute(caller, itk::IterationEvent()); }), "0   12.25   [1.5, -2, 0]\n");
  EXPECT_EQ(Captured([&] { observer->Execute(optimizer.GetPointer(), itk::IterationEvent()); }),
            "0   12.25   [1.5, -2, 0]\n");
  // Start and end events print nothing.
  EXPECT_EQ(Captured([&] { observer->Execute(caller, itk::StartEvent()); }), "");
  EXPECT_EQ(Captured([&] { observer->Execute(caller, itk::EndEvent()); }), "");
  // A caller of another class is ignored.
  itk::Object::Pointer other = itk::Object::New();
  // A caller that is not the optimizer type prints nothing.
  EXPECT_EQ(Captured([&] { observer->Execute(other.GetPointer(), itk::IterationEvent()); }), "");
}

TEST(IterationObserver, ArraysPrintInTheDefaultFormat)
{
  const struct
  {
    std::vector<double> values;
    const char * text;
  } cases[] = {
    { {}, "[]" },
    { { 1.5 }, "[1.5]" },
    { { 1.0 / 3.0, -1e-7, 1234567.0 }, "[0.333333, -1e-07, 1.23457e+06]" },
  };
  for (const auto & c : cases)
  {
    // itk::Array takes an unsigned size. The empty row gives a zero-length array.
    itk::Array<double> values(static_cast<unsigned int>(c.values.size()));
    for (unsigned int i = 0; i < values.GetSize(); ++i)
    {
      values[i] = c.values[i];
    }
    std::ostringstream out;
    // Values are joined by ", " at the stream's default six significant digits. For example, 1/3
    // prints as 0.333333 and 1234567 as 1.23457e+06.
    WriteArray(out, values);
    EXPECT_EQ(out.str(), c.text);
  }
}

TEST_F(RegistrationStage, CentroidAlignmentOfAnEmptyImageIsReported)
{
  // A threshold that no voxel meets empties the image; the alignment then has no centre of mass.
  const std::string empty = LoadAnswers("a.mha") + "5\n1\n2\n1000\n2000\n0\n0\n16\n";
  // Both images are the empty volume, a translation of 0 0 0 is set, then entry 8 answered 2 asks
  // for centroid alignment before the run.
  const RunResult r =
    Run(empty + "1\n2\n7\n0 0 0\n8\n2\n" + OptimizerAnswers("1", "0.01", "0") + "9\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the alignment fails. The run that follows goes ahead with the translation.
  EXPECT_EQ(CountOf(r.err, "Exception caught ! Please try again\n"), 1);
  // The translation stays plugged and recorded.
  EXPECT_NE(r.out.find(Report("Regular Step Gradient Descent", "Mean Square Metric", "Linear Interpolator",
                              "Translation", "[0, 0, 0]") +
                       "Operation Complete!\n\n"),
            std::string::npos)
    << r.out << r.err;
}
