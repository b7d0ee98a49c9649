// Fast marching and the four seeded region growers, run through the built program and
// compared with the same toolkit filters applied here to the same input.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>

#include "Harness.h"
#include "itkConfidenceConnectedImageFilter.h"
#include "itkConnectedThresholdImageFilter.h"
#include "itkExtractImageFilter.h"
#include "itkFastMarchingImageFilter.h"
#include "itkIsolatedConnectedImageFilter.h"
#include "itkMinimumMaximumImageCalculator.h"
#include "itkNeighborhoodConnectedImageFilter.h"

using namespace testkit;

namespace
{
// Each test drives the built program by feeding a script of answers to its menus, then checks its
// printed text, its exit status and the volumes it writes. Two small synthetic 16 x 16 x 8 volumes
// serve as input. Helpers set up each toolkit filter so the result expected for a case can be
// computed here from the same input. The case table pairs a segmentation menu entry and its typed
// answers with a lambda that builds the expected volume, and one test runs every case. The
// remaining tests cover prompts, ranged sweeps, generated file names, refused seeds and counts,
// end of input, extracted index space, and the isolated search; this title is counted to see how
// often the segmentation menu is shown.
const char * const kSegmentationTitle = "Which segmentation method...?\n";

// 16 x 16 x 8: values 50 to 60 where x < 8 and 150 to 160 beyond, in a small pattern.
Volume::Pointer
MakeHalves()
{
  return MakeVolume(16, 16, 8, [](int x, int y, int z) {
    // The remainder modulo 11 runs from 0 to 10, which keeps each half within 11 values: (0, 0, 0)
    // gives 50, and (8, 0, 0) gives 150 + 56 % 11 = 151.
    return static_cast<float>((x < 8 ? 50 : 150) + (7 * x + 3 * y + 5 * z) % 11);
  });
}

// A speed image for the front: 1 to 1.4.
Volume::Pointer
MakeSpeed()
{
  // (x + 2y + z) % 5 runs from 0 to 4, so (1, 1, 1) gives 1 + 0.1 * 4 = 1.4 and (0, 0, 0) gives
  // 1.0.
  return MakeVolume(16, 16, 8, [](int x, int y, int z) { return 1.0f + 0.1f * static_cast<float>((x + 2 * y + z) % 5); });
}

// Builds a 3-D index in x, y, z order; every seed and probed voxel in these tests goes through it.
itk::Index<3>
At(int x, int y, int z)
{
  itk::Index<3> index;
  index[0] = x;
  index[1] = y;
  index[2] = z;
  return index;
}

template <typename TFilter>
Volume::Pointer
Output(TFilter * filter)
{
  // Runs the filter, then detaches its output from the pipeline. The returned image then stands
  // alone once the local filter pointer is released, and a later Update on it does not run the
  // filter again.
  filter->Update();
  Volume::Pointer output = filter->GetOutput();
  output->DisconnectPipeline();
  return output;
}

Volume::Pointer
FastMarching(const Volume * input, double stoppingValue, const std::vector<itk::Index<3>> & seeds)
{
  using FilterType = itk::FastMarchingImageFilter<Volume, Volume>;
  using NodeType = itk::LevelSetNode<float, 3>;
  using NodeContainer = itk::VectorContainer<unsigned int, NodeType>;
  FilterType::Pointer filter = FilterType::New();
  // The arrival map takes the input's size, so the program's output and this one can be compared
  // voxel by voxel.
  filter->SetOutputSize(input->GetBufferedRegion().GetSize());
  filter->SetInput(input);
  // The front stops growing once arrival times pass this value, so the ranged test's stopping
  // values of 100, 200 and 300 give different maps.
  filter->SetStoppingValue(stoppingValue);
  NodeContainer::Pointer trialPoints = NodeContainer::New();
  for (unsigned int i = 0; i < seeds.size(); ++i)
  {
    NodeType node;
    // Every seed starts the front at time zero. With an empty seed list the case table expects a
    // map that holds one value everywhere.
    node.SetValue(0.0f);
    node.SetIndex(seeds[i]);
    trialPoints->InsertElement(i, node);
  }
  // The trial container is filled in seed order, keyed by position, before it is handed to the
  // filter.
  filter->SetTrialPoints(trialPoints);
  return Output(filter.GetPointer());
}

using IsolatedType = itk::IsolatedConnectedImageFilter<Volume, Volume>;

// Returns the updated filter rather than its output, so callers can read GetIsolatedValue as well
// as the image. Only the lower limit is set; the upper limit is left to the toolkit's own search.
IsolatedType::Pointer
Isolated(const Volume * input, float lower, float replaceValue, itk::Index<3> seed1, itk::Index<3> seed2)
{
  IsolatedType::Pointer filter = IsolatedType::New();
  filter->SetInput(input);
  filter->SetLower(lower);
  filter->SetReplaceValue(replaceValue);
  filter->SetSeed1(seed1);
  filter->SetSeed2(seed2);
  filter->Update();
  return filter;
}

// Load, go to the segmentation menu, pick entry with single values, type answers,
// then write the result out as out.mha and exit.
std::string
SingleRun(int entry, const std::string & answers)
{
  // Menu entry 5 opens segmentation. The "2" picks single values, where the sweep tests type "1"
  // for ranges. Entry 15 followed by 2 writes the scratch image under the name given.
  return LoadAnswers("in.mha") + "5\n" + std::to_string(entry) + "\n2\n" + answers + "15\n2\nout.mha\n" +
         ExitAnswers();
}

bool
IsUniform(const Volume * image)
{
  using CalculatorType = itk::MinimumMaximumImageCalculator<Volume>;
  CalculatorType::Pointer calculator = CalculatorType::New();
  calculator->SetImage(image);
  calculator->Compute();
  // The result is uniform when the minimum equals the maximum; the case table uses this to confirm
  // each case gives the kind of result it is meant to.
  return calculator->GetMinimum() == calculator->GetMaximum();
}

// Confidence connected with the toolkit's defaults for everything but the typed values
// (its initial neighbourhood radius among them).
Volume::Pointer
Confidence(const Volume * in, double multiplier, unsigned int iterations, float replaceValue,
           const Volume::IndexType & seed)
{
  using FilterType = itk::ConfidenceConnectedImageFilter<Volume, Volume>;
  FilterType::Pointer filter = FilterType::New();
  filter->SetInput(in);
  filter->SetMultiplier(multiplier);
  filter->SetNumberOfIterations(iterations);
  filter->SetReplaceValue(replaceValue);
  filter->SetSeed(seed);
  return Output(filter.GetPointer());
}

// Neighbourhood connected from (3, 3, 3) over 50 to 60, replacing with 255.
Volume::Pointer
NeighbourhoodConnected(const Volume * in, unsigned long rx, unsigned long ry, unsigned long rz)
{
  using FilterType = itk::NeighborhoodConnectedImageFilter<Volume, Volume>;
  FilterType::Pointer filter = FilterType::New();
  filter->SetInput(in);
  Volume::SizeType radius;
  // Radii go in x, y, z order; a radius of 0 keeps the box to the seed's own position along that
  // axis.
  radius[0] = rx;
  radius[1] = ry;
  radius[2] = rz;
  filter->SetRadius(radius);
  filter->SetLower(50.0f);
  filter->SetUpper(60.0f);
  filter->SetReplaceValue(255.0f);
  filter->SetSeed(At(3, 3, 3));
  return Output(filter.GetPointer());
}

// One row of the shared comparison test: how to build the input, which menu entry to choose, what
// to type, and how the expected volume is made from the reread input.
struct OperationCase
{
  const char * what;
  // A plain function pointer, so each case builds a fresh input volume.
  Volume::Pointer (*input)();
  int entry;
  const char * answers; // parameters, then seeds
  // Receives the input as read back from disk, so any change made by the file round trip reaches
  // both sides.
  std::function<Volume::Pointer(const Volume *)> expected;
  bool uniform; // the toolkit's result is one value everywhere
};

// The expected lambdas show which typed values reach the filters whole: thresholds and replace
// values are cut down (50.9 to 50, 60.7 to 60, 255.9 to 255), while 2.5, 100.5 and the isolated
// lower limit 40.5 pass unchanged.
const OperationCase kCases[] = {
  { "fast marching, two seeds", MakeSpeed, 7, "4\n2\n1 1 1\n12 10 6\n",
    [](const Volume * in) { return FastMarching(in, 4.0, { At(1, 1, 1), At(12, 10, 6) }); }, false },
  { "fast marching, no seeds", MakeSpeed, 7, "4\n0\n", [](const Volume * in) { return FastMarching(in, 4.0, {}); },
    true },
  { "confidence connected", MakeHalves, 8, "2.5\n5\n100.5\n3 3 3\n",
    [](const Volume * in) { return Confidence(in, 2.5, 5, 100.5f, At(3, 3, 3)); },
    false },
  { "confidence connected, narrow", MakeHalves, 8, "1.5\n2\n7\n5 6 2\n",
    [](const Volume * in) { return Confidence(in, 1.5, 2, 7.0f, At(5, 6, 2)); },
    false },
  { "confidence connected, more iterations than voxels", MakeHalves, 8, "2.5\n2100\n100\n3 3 3\n",
    [](const Volume * in) { return Confidence(in, 2.5, 2100, 100.0f, At(3, 3, 3)); },
    false },
  { "isolated connected", MakeHalves, 9, "40.5\n255.9\n2 2 2\n12 12 4\n",
    [](const Volume * in) {
      // Isolated has already updated the filter, so the output is only detached here and not
      // passed through Output.
      IsolatedType::Pointer filter = Isolated(in, 40.5f, 255.0f, At(2, 2, 2), At(12, 12, 4));
      Volume::Pointer output = filter->GetOutput();
      output->DisconnectPipeline();
      return output;
    },
    false },
  { "neighbourhood connected", MakeHalves, 10, "1\n2\n0\n50.9\n60.7\n255.9\n3 3 3\n",
    [](const Volume * in) { return NeighbourhoodConnected(in, 1, 2, 0); },
    false },
  { "neighbourhood connected, radii wider than the image", MakeHalves, 10, "20\n0\n9\n50\n60\n255\n3 3 3\n",
    [](const Volume * in) { return NeighbourhoodConnected(in, 20, 0, 9); },
    false },
  { "connected threshold", MakeHalves, 12, "50.9\n55.7\n3 3 3\n",
    [](const Volume * in) {
      using FilterType = itk::ConnectedThresholdImageFilter<Volume, Volume>;
      FilterType::Pointer filter = FilterType::New();
      filter->SetInput(in);
      filter->SetLower(50.0f);
      filter->SetUpper(55.0f);
      filter->SetReplaceValue(255.0f);
      filter->SetSeed(At(3, 3, 3));
      return Output(filter.GetPointer());
    },
    false },
};
} // namespace

TEST(SeededOperations, ResultsEqualTheToolkitFiltersWithTheSameSeedsAndSettings)
{
  // Every case gets its own temporary directory, so files written by one case cannot reach the
  // next.
  for (const OperationCase & c : kCases)
  {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Volume::Pointer input = c.input();
    WriteVolume(input, dir / "in.mha");
    // Runs the program in the directory that holds in.mha, with the script built from the case's
    // entry and answers.
    const RunResult r = RunVoxelmere(dir.Path(), SingleRun(c.entry, c.answers));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Exactly one completion line shows that the operation ran once and was not repeated or
    // refused.
    EXPECT_EQ(CountOf(r.out, "Operation Complete!\n\n"), 1) << r.out;
    EXPECT_EQ(r.err, "");
    Volume::Pointer expected = c.expected(ReadVolume(dir / "in.mha"));
    // Guards the case itself: a non-uniform row whose expected map came out one-valued would prove
    // little when it matched.
    EXPECT_EQ(IsUniform(expected), c.uniform);
    // The program's output must equal the toolkit's result exactly, with no tolerance.
    EXPECT_EQ(MaxDifference(ReadVolume(dir / "out.mha"), expected), 0.0);
  }
}

TEST(SeededOperations, RegionGrowerAsksItsParametersWithHintsThenItsSeed)
{
  TempDir dir;
  WriteVolume(MakeHalves(), dir / "in.mha");
  // Typed radii 1, 2 and 3 differ from the hinted 2, so the hints shown are the program's and not
  // echoes of the reply.
  const RunResult r = RunVoxelmere(dir.Path(), SingleRun(10, "1\n2\n3\n50\n60\n255\n3 3 3\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  // Radii and the replace value print a usual value before their prompt, while thresholds do not;
  // the three seed prompts share one line, which ends only after z is read.
  const std::string expected = "This operation requires the following parameters:\n"
                               "RadiusX usually has value equal to 2\nRadiusX: \n"
                               "RadiusY usually has value equal to 2\nRadiusY: \n"
                               "RadiusZ usually has value equal to 2\nRadiusZ: \n"
                               "LowerThreshold: \n"
                               "UpperThreshold: \n"
                               "ReplaceValue usually has value equal to 255\nReplaceValue: \n"
                               "This operation requires seeding:\n"
                               "Seed 0 x:Seed 0 y:Seed 0 z:\n"
                               "Operation Complete!\n\n";
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
}

TEST(SeededOperations, IsolatedConnectedPrintsTheIsolatedValueOncePerCombination)
{
  TempDir dir;
  WriteVolume(MakeHalves(), dir / "in.mha");
  Volume::Pointer input = ReadVolume(dir / "in.mha");

  // Times only the single run, to bound how long the isolated search from the largest float takes.
  const auto started = std::chrono::steady_clock::now();
  const RunResult single = RunVoxelmere(dir.Path(), SingleRun(9, "40.5\n255\n2 2 2\n12 12 4\n"));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(single.status, 0) << single.err;
  std::ostringstream line;
  // The isolated value the program should print is taken from the toolkit filter run on the same
  // input and seeds.
  line << "Isolated Value Found =" << Isolated(input, 40.5f, 255.0f, At(2, 2, 2), At(12, 12, 4))->GetIsolatedValue()
       << "\n";
  // Found exactly once, so one combination prints one line.
  EXPECT_EQ(CountOf(single.out, line.str()), 1) << single.out;
  EXPECT_LT(seconds, 20.0); // the search for the upper limit starts at the largest float

  // A sweep of LowerThreshold over 40 and 45: one line per combination, each before its file is written.
  const RunResult sweep = RunVoxelmere(dir.Path(), LoadAnswers("in.mha") + "5\n9\n1\n40\n45\n5\n255\n255\n" +
                                                       "2 2 2\n12 12 4\n" + ExitAnswers());
  ASSERT_EQ(sweep.status, 0) << sweep.err;
  for (float lower : { 40.0f, 45.0f })
  {
    std::ostringstream expected;
    expected << "Isolated Value Found =" << Isolated(input, lower, 255.0f, At(2, 2, 2), At(12, 12, 4))->GetIsolatedValue()
             << "\nWriting file inR1SIC" << lower << "_255_.hdr";
    EXPECT_NE(sweep.out.find(expected.str()), std::string::npos) << sweep.out;
  }
  EXPECT_EQ(CountOf(sweep.out, "Isolated Value Found ="), 2);
  // Seeds are asked once for the whole sweep, not once for each combination.
  EXPECT_EQ(CountOf(sweep.out, "This operation requires seeding:\n"), 1);
}

TEST(SeededOperations, FastMarchingSweepAsksTheSeedsOnceAndStartsEachMapFromTheInput)
{
  TempDir dir;
  WriteVolume(MakeSpeed(), dir / "in.mha");
  // Stopping values run from 100 to 300 by 100, with one seed at (4, 5, 2); the last map is then
  // written as out.mha.
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("in.mha") + "5\n7\n1\n100\n300\n100\n1\n4 5 2\n" +
                                                   "15\n2\nout.mha\n" + ExitAnswers());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountOf(r.out, "This operation requires seeding:\n"), 1);
  for (const char * name : { "inR1SFM100_.hdr", "inR1SFM200_.hdr", "inR1SFM300_.hdr" })
  {
    EXPECT_TRUE(FileExists(dir / name)) << name;
    // Each map of the sweep is written as a header file along with a JPEG of the same name.
    EXPECT_TRUE(FileExists(dir / (std::string(name) + ".jpg"))) << name;
  }
  // The last map, computed from the loaded image and not from the map before it.
  Volume::Pointer expected = FastMarching(ReadVolume(dir / "in.mha"), 300.0, { At(4, 5, 2) });
  EXPECT_EQ(MaxDifference(ReadVolume(dir / "out.mha"), expected), 0.0);
}

TEST(SeededOperations, SeedsNeverEnterTheGeneratedName)
{
  struct Case
  {
    int entry;
    const char * rangedAnswers; // ranged parameters with one value each, then seeds
    const char * singleAnswers; // the same values, other seeds
    const char * name;
  };
  // When a range's two ends match, these scripts type no step. The single-value answers keep the
  // parameters but change the seeds, and both runs must produce the same name.
  const Case cases[] = {
    { 7, "5\n5\n1\n1 1 1\n", "5\n2\n3 3 3\n9 9 1\n", "inR1SFM5_.hdr" },
    { 12, "50\n50\n55\n55\n3 3 3\n", "50\n55\n1 2 3\n", "inR1SCT50_55_.hdr" },
    { 9, "40\n40\n255\n255\n2 2 2\n12 12 4\n", "40\n255\n3 3 3\n13 13 5\n", "inR1SIC40_255_.hdr" },
  };
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteVolume(MakeHalves(), dir / "in.mha");
    const std::string choose = LoadAnswers("in.mha") + "5\n" + std::to_string(c.entry);
    // The first run, with ranges, creates the named file that later runs are offered.
    const RunResult first = RunVoxelmere(dir.Path(), choose + "\n1\n" + c.rangedAnswers + ExitAnswers());
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_TRUE(FileExists(dir / c.name)) << first.out;

    // Declining the offer runs the operation with the other seeds; accepting loads the file.
    const RunResult declined = RunVoxelmere(dir.Path(), choose + "\n2\n" + c.singleAnswers + "2\n" + ExitAnswers());
    ASSERT_EQ(declined.status, 0) << declined.err;
    // The offer must appear, which shows the name built from the other seeds matched the earlier
    // one.
    EXPECT_EQ(CountOf(declined.out, "It appears you have done this operation on this source file before.\n"), 1);
    const RunResult accepted = RunVoxelmere(dir.Path(), choose + "\n2\n" + c.singleAnswers + "1\n1\n" + ExitAnswers());
    ASSERT_EQ(accepted.status, 0) << accepted.err;
    EXPECT_NE(accepted.out.find(std::string("Reading file ") + c.name), std::string::npos) << accepted.out;
    // Accepting reads the earlier file instead of running the filter, so no isolated value is
    // printed.
    EXPECT_EQ(CountOf(accepted.out, "Isolated Value Found ="), 0);
  }
}

TEST(SeededOperations, SeedsOutsideTheImageAreRefusedBeforeAnyFilterRuns)
{
  struct Case
  {
    int entry;
    const char * answers;
    const char * message;
  };
  // The bounds match the 16 x 16 x 8 input: indices 0 to 15, 0 to 15 and 0 to 7.
  const char * const range = " lies outside the image, whose index runs from (0, 0, 0) to (15, 15, 7).";
  // Each seed lies just past an edge or below zero on a single axis, and the message names the
  // seed by its zero-based position in the order typed.
  const Case cases[] = {
    { 7, "4\n2\n1 1 1\n0 0 8\n", "Seed 1 (0, 0, 8)" },
    { 8, "2.5\n5\n100\n16 0 0\n", "Seed 0 (16, 0, 0)" },
    { 9, "40\n255\n2 2 2\n12 -1 4\n", "Seed 1 (12, -1, 4)" },
    { 10, "1\n1\n1\n50\n60\n255\n3 16 3\n", "Seed 0 (3, 16, 3)" },
    { 12, "50\n55\n-3 3 3\n", "Seed 0 (-3, 3, 3)" },
  };
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.message);
    TempDir dir;
    WriteVolume(MakeHalves(), dir / "in.mha");
    const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("in.mha") + "5\n" + std::to_string(c.entry) + "\n2\n" +
                                                   c.answers + ExitAnswers());
    // A refused seed is reported and the program carries on, so it still exits with status 0.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("Exception caught ! Please try again\n") + c.message + range),
              std::string::npos)
      << r.err;
    EXPECT_EQ(CountOf(r.out, "Operation Complete!"), 0);
    EXPECT_EQ(CountOf(r.out, "Isolated Value Found ="), 0);
    EXPECT_EQ(CountOf(r.out, kSegmentationTitle), 2); // the menu again after the error block
  }
}

TEST(SeededOperations, NegativeOrAbsurdCountsAreRefusedWithTheParameterNamed)
{
  struct Case
  {
    int entry;
    const char * answers;
    const char * named;
  };
  // The expected messages print the typed numbers in their stream form, so 1e12 appears as 1e+12.
  const Case cases[] = {
    { 8, "2.5\n-1\n100\n3 3 3\n", "The value -1 of NumberOfIteration is out of range" },
    { 8, "2.5\n1e12\n100\n3 3 3\n", "The value 1e+12 of NumberOfIteration is out of range" },
    { 10, "1\n-2\n1\n50\n60\n255\n3 3 3\n", "The value -2 of RadiusY is out of range" },
    { 10, "1e12\n1\n1\n50\n60\n255\n3 3 3\n", "The value 1e+12 of RadiusX is out of range" },
    // Each radius is bounded by the memory its box takes with the radii before it.
    { 10, "1000\n1000\n1e6\n50\n60\n255\n3 3 3\n", "The value 1e+06 of RadiusZ is out of range" },
    // Within 32 bits, but 4e9 passes over the 2048 voxels would take about nine days.
    { 8, "2.5\n4e9\n100\n3 3 3\n", "The value 4e+09 of NumberOfIteration is out of range" },
    { 10, "1\n1\n1\n50\n60\n-255\n3 3 3\n", "The value -255 of ReplaceValue is out of range" },
    { 9, "40\n-3\n2 2 2\n12 12 4\n", "The value -3 of ReplaceValue is out of range" },
    { 9, "1e39\n255\n2 2 2\n12 12 4\n", "The value 1e+39 of LowerThreshold is out of range" },
    { 12, "-5\n55\n3 3 3\n", "The value -5 of LowerThreshold is out of range" },
    { 12, "50\n5e9\n3 3 3\n", "The value 5e+09 of UpperThreshold is out of range" },
  };
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.named);
    TempDir dir;
    WriteVolume(MakeHalves(), dir / "in.mha");
    const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("in.mha") + "5\n" + std::to_string(c.entry) + "\n2\n" +
                                                   c.answers + ExitAnswers());
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the message naming the parameter and value is checked, not the full error block.
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_EQ(CountOf(r.out, "Operation Complete!"), 0);
    EXPECT_EQ(CountOf(r.out, kSegmentationTitle), 2);
  }
}

TEST(SeededOperations, BadSeedRepliesAreAskedAgainAndEndOfInputEndsTheProgram)
{
  TempDir dir;
  WriteVolume(MakeSpeed(), dir / "in.mha");
  // A negative count and letters at the seed prompts are asked again; a refused reply drops its line.
  const RunResult r = RunVoxelmere(dir.Path(), SingleRun(7, "4\n-4\n1\nabc\n4 five 9\n5 2\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  // The count prompt appears twice: once for -4 and once for the accepted 1.
  EXPECT_EQ(CountOf(r.out, "How many seeds are you entering? No Maximum. \n"), 2);
  EXPECT_EQ(CountOf(r.out, "Please type a whole voxel index.\n"), 2);
  EXPECT_EQ(MaxDifference(ReadVolume(dir / "out.mha"), FastMarching(ReadVolume(dir / "in.mha"), 4.0, { At(4, 5, 2) })),
            0.0);

  // The end of the input at a seed prompt ends the program as anywhere else.
  const std::pair<int, const char *> cut[] = { { 7, "4\n" }, { 7, "4\n2\n1 1" }, { 8, "2.5\n5\n100\n3 3" } };
  for (const auto & c : cut)
  {
    SCOPED_TRACE(c.second);
    const RunResult ended =
      RunVoxelmere(dir.Path(), LoadAnswers("in.mha") + "5\n" + std::to_string(c.first) + "\n2\n" + c.second, 30);
    // Ending the input is a failure exit with status 1, unlike refused replies, which leave status
    // 0.
    EXPECT_EQ(ended.status, 1);
    EXPECT_NE(ended.err.find("input has ended"), std::string::npos) << ended.err;
  }
}

TEST(SeededOperations, SeedsAreIndicesOfTheScratchImagesOwnIndexSpace)
{
  // Slices 2 to 5 extracted first: the scratch image's region then starts at z 2.
  TempDir dir;
  WriteVolume(MakeSpeed(), dir / "in.mha");
  const std::string extract = LoadAnswers("in.mha") + "6\n2\n-1\n-1\n2\n-1\n-1\n4\n5\n";

  // A seed at z 1 lies below the extracted region, which starts at z 2, so it is refused even
  // though it was inside the original volume.
  const RunResult refused = RunVoxelmere(dir.Path(), extract + "7\n2\n4\n1\n3 3 1\n" + ExitAnswers());
  EXPECT_EQ(refused.status, 0) << refused.err;
  EXPECT_NE(refused.err.find("Seed 0 (3, 3, 1) lies outside the image, whose index runs from (0, 0, 2) to (15, 15, 5)."),
            std::string::npos)
    << refused.err;

  // The seed (3, 3, 5) lies in the top extracted slice, so it is accepted.
  const RunResult r = RunVoxelmere(dir.Path(), extract + "7\n2\n4\n1\n3 3 5\n15\n2\nout.mha\n" + ExitAnswers());
  ASSERT_EQ(r.status, 0) << r.err;
  using ExtractType = itk::ExtractImageFilter<Volume, Volume>;
  ExtractType::Pointer slices = ExtractType::New();
  Volume::RegionType region = MakeSpeed()->GetLargestPossibleRegion();
  // Region index 2 and size 4 along z select slices 2 to 5, matching the program's extraction.
  region.SetIndex(2, 2);
  region.SetSize(2, 4);
  slices->SetExtractionRegion(region);
  slices->SetInput(ReadVolume(dir / "in.mha"));
  Volume::Pointer expected = FastMarching(Output(slices.GetPointer()), 4.0, { At(3, 3, 5) });
  // The expected map keeps the extracted z start of 2, so the seed index refers to the same voxel
  // in both runs.
  EXPECT_EQ(expected->GetBufferedRegion().GetIndex(2), 2);
  EXPECT_EQ(MaxDifference(ReadVolume(dir / "out.mha"), expected), 0.0);
}

TEST(SeededOperations, IsolatedConnectedRefusesExactlyTheJoinsItsSearchCannotResolve)
{
  // A wall at x = 8 between the seeds holds value: the seeds join there. The toolkit's search
  // ends for some values beyond 1e16 and never for others; below that it always ends.
  struct Case
  {
    float wall;
    const char * replaceValue;
    bool runs;
  };
  const Case cases[] = {
    { 1e7f, "255", true },  { 1e16f, "255", true }, { 3e16f, "255", true }, { 2e16f, "255", false },
    { 1e17f, "255", false }, { 3e38f, "255", false },
    { 1e20f, "0", true }, // the second seed is never seen taken in: the search ends at the largest float
  };
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.wall);
    TempDir dir;
    Volume::Pointer input = MakeHalves();
    // Filling the plane x = 8 puts the wall between the seeds at x 2 and x 12, so any region that
    // joins them must take in the wall value.
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 8; ++z)
        input->SetPixel(At(8, y, z), c.wall);
    WriteVolume(input, dir / "in.mha");
    const RunResult r =
      RunVoxelmere(dir.Path(), SingleRun(9, std::string("40\n") + c.replaceValue + "\n2 2 2\n12 12 4\n"), 60);
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.runs)
    {
      EXPECT_EQ(r.err.find("Exception caught"), std::string::npos) << r.err;
      IsolatedType::Pointer expected =
        Isolated(ReadVolume(dir / "in.mha"), 40.0f, std::stof(c.replaceValue), At(2, 2, 2), At(12, 12, 4));
      // The filter returned by Isolated has already been updated, so its output can be compared
      // directly.
      EXPECT_EQ(MaxDifference(ReadVolume(dir / "out.mha"), expected->GetOutput()), 0.0);
      continue;
    }
    std::ostringstream message;
    message << "Exception caught ! Please try again\nThe seeds join at the value " << c.wall
            << ", where the toolkit's search for the isolating value cannot tell neighbouring values apart and would "
               "never end.\n";
    EXPECT_NE(r.err.find(message.str()), std::string::npos) << r.err;
    EXPECT_EQ(CountOf(r.out, "Isolated Value Found ="), 0);
    // The menu is shown first, again after the error block, and once more after the write.
    EXPECT_EQ(CountOf(r.out, kSegmentationTitle), 3); // again after the error block, and after the write
    // A refused operation leaves the scratch image as loaded, so the written out.mha equals the
    // input.
    EXPECT_EQ(MaxDifference(ReadVolume(dir / "out.mha"), ReadVolume(dir / "in.mha")), 0.0); // the input kept
  }
}
