// How the filter and segmentation drivers convert typed values and run sweeps, checked
// against the toolkit's own filters.
#include <gtest/gtest.h>

#include <vector>

#include "OperationRuns.h"

using namespace testkit;
using namespace opruns;

namespace
{
using Expected = std::function<Volume::Pointer(const Volume *)>;

// Thresholding with lower and upper bound 255, outside value 0 and inside value 255 keeps only the
// voxels of value 255, giving the two-valued input that the dilation and erosion sweeps work on.
Volume::Pointer
BinaryBall()
{
  return Thresholded(MakeInput(), 255, 255, 0, 255);
}
} // namespace

// Every driver asks its parameters under its own names and hints, in prompt order.
TEST(OperationPrompts, NamesAndHintsInPromptOrder)
{
  // Stage and entry pick the menu item; answers are the typed values, and prompts the exact text
  // expected between the header and the completion line.
  struct Case
  {
    Stage stage;
    int entry;
    const char * answers;
    const char * prompts;
  };
  const Case cases[] = {
    { Stage::Filter, 1, "1\n0.0625\n3\n",
      "numberOfIterations: \n"
      "timeStep usually has value equal to 0.0625\ntimeStep: \n"
      "conductance usually has value equal to 3.0\nconductance: \n" },
    { Stage::Filter, 2, "1\n5\n", "gaussianVariance: \nmaxKernelWidth: \n" },
    { Stage::Segmentation, 1, "0\n100\n0\n255\n",
      "LowerThreshold usually has value equal to 0\nLowerThreshold: \n"
      "UpperThreshold: \n"
      "OutsideValue usually has value equal to 0\nOutsideValue: \n"
      "InsideValue usually has value equal to 255\nInsideValue: \n" },
    { Stage::Segmentation, 2, "0\n255\n",
      "OutputMinimum usually has value equal to 0\nOutputMinimum: \n"
      "OutputMaximum usually has value equal to 255\nOutputMaximum: \n" },
    { Stage::Segmentation, 3, "1\n255\n",
      "DilationRadius: \n"
      "ValueOverWhichDilateWillApply usually has value equal to 255\nValueOverWhichDilateWillApply: \n" },
    { Stage::Segmentation, 4, "1\n255\n",
      "ErosionRadius: \n"
      "ValueOverWhichErodeWillApply usually has value equal to 255\nValueOverWhichErodeWillApply: \n" },
    { Stage::Segmentation, 5, "1\n", "Sigma: \n" },
    { Stage::Segmentation, 6, "0\n1\n1\n1\n",
      "SetOutputMinimum usually has value equal to 0\nSetOutputMinimum: \n"
      "SetOutputMaximum usually has value equal to 1\nSetOutputMaximum: \n"
      "SetAlpha: \nSetBeta: \n" },
  };
  // Each case runs in a fresh directory: load in.mha, pick the entry with single values (false),
  // type the answers, then exit.
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.prompts);
    TempDir run;
    WriteVolume(MakeInput(), run / "in.mha");
    const RunResult r =
      RunVoxelmere(run.Path(), LoadAnswers("in.mha") + Choose(c.stage, c.entry, false) + c.answers + ExitAnswers());
    EXPECT_EQ(r.status, 0) << r.err;
    // Finding header, prompts and completion as one unbroken text means no other prompt or message
    // came between them.
    EXPECT_NE(r.out.find(std::string("This operation requires the following parameters:\n") + c.prompts +
                         "Operation Complete!\n\n"),
              std::string::npos)
      << r.out;
  }
}

// The names carry the values as typed; the filters get the converted ones.
TEST(OperationConversions, TypedValuesReachTheFiltersConverted)
{
  struct Case
  {
    const char * label;
    Stage stage;
    int entry;
    const char * answers;
    // The generated name is the input stem, R1, the operation code and each value as typed
    // followed by an underscore, then .hdr.
    const char * generatedName;
    Expected expected;
  };
  // Typed values go verbatim into names while the filters get them truncated for integral targets:
  // 5.9 iterations run 5 and radius -0.5 becomes 0, while float targets such as LowerThreshold
  // 20.5 pass unchanged; in the Rescaled row OutputMinimum 0.7 also becomes 0.
  const Case cases[] = {
    { "numberOfIterations 5.9 runs 5 iterations", Stage::Filter, 1, "5.9\n0.0625\n3\n", "inR1FCA5.9_0.0625_3_.hdr",
      [](const Volume * in) { return Diffused(in, 5, 0.0625, 3.0); } },
    { "maxKernelWidth 3.9 is 3", Stage::Filter, 2, "4\n3.9\n", "inR1FGa4_3.9_.hdr",
      [](const Volume * in) { return Smoothed(in, 4.0, 3); } },
    { "InsideValue 254.9 is 254", Stage::Segmentation, 1, "0\n100\n0\n254.9\n", "inR1STH0_100_0_254.9_.hdr",
      [](const Volume * in) { return Thresholded(in, 0, 100, 0, 254); } },
    { "OutsideValue 0.7 is 0", Stage::Segmentation, 1, "20\n300\n0.7\n9\n", "inR1STH20_300_0.7_9_.hdr",
      [](const Volume * in) { return Thresholded(in, 20, 300, 0, 9); } },
    { "LowerThreshold 20.5 stays 20.5", Stage::Segmentation, 1, "20.5\n40\n3\n9\n", "inR1STH20.5_40_3_9_.hdr",
      [](const Volume * in) { return Thresholded(in, 20.5f, 40, 3, 9); } },
    { "OutputMaximum 1.9 is 1", Stage::Segmentation, 2, "0.7\n1.9\n", "inR1SRI0.7_1.9_.hdr",
      [](const Volume * in) { return Rescaled(in, 0, 1); } },
    { "SetOutputMaximum 0.5 stays 0.5", Stage::Segmentation, 6, "0.25\n0.5\n4\n30\n", "inR1SSM0.25_0.5_4_30_.hdr",
      [](const Volume * in) { return Sigmoid(in, 0.25f, 0.5f, 4, 30); } },
    { "radius 2.7 is 2", Stage::Segmentation, 3, "2.7\n255\n", "inR1SD2.7_255_.hdr",
      [](const Volume * in) { return Dilated(in, 2, 255); } },
    { "radius -0.5 is 0", Stage::Segmentation, 4, "-0.5\n255\n", "inR1SE-0.5_255_.hdr",
      [](const Volume * in) { return Eroded(in, 0, 255); } },
    { "ValueOverWhichErodeWillApply 255.9 is 255", Stage::Segmentation, 4, "1\n255.9\n", "inR1SE1_255.9_.hdr",
      [](const Volume * in) { return Eroded(in, 1, 255); } },
  };
  // Each case writes in.mha and runs one operation with single values.
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.label);
    TempDir run;
    const Volume::Pointer input = MakeInput();
    WriteVolume(input, run / "in.mha");
    // RunSingle gives the run's result and the volume it produced, which must match the toolkit's
    // own filter on the same input with zero difference.
    const SingleRun r = RunSingle(run, c.stage, c.entry, c.answers);
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    ASSERT_TRUE(r.output) << r.result.out;
    EXPECT_EQ(MaxDifference(r.output, c.expected(input)), 0.0);
    // The output under the generated name must exist in the run directory, named from the typed,
    // not the converted, values.
    EXPECT_TRUE(FileExists(run / c.generatedName)) << r.result.out;
  }
}

// Every combination starts from the operation input and is written, with its preview,
// under its own generated name; the scratch image ends as the last result.
TEST(OperationSweeps, EveryCombinationStartsFromTheOperationInput)
{
  // Combinations are listed in the order the sweep must write them.
  struct Combination
  {
    const char * name;
    Expected expected;
  };
  struct Case
  {
    const char * label;
    Stage stage;
    int entry;
    const char * answers;
    std::vector<Combination> combinations;
  };
  // Answers give minimum, maximum and step per parameter, with no step typed when maximum equals
  // minimum (0.0625 twice). The first parameter runs fastest: thresholds 0 to 20 by 20 and 100 to
  // 200 by 100 give 0_100, 20_100, 0_200, then 20_200.
  const Case cases[] = {
    { "numberOfIterations 1 to 3", Stage::Filter, 1, "1\n3\n1\n0.0625\n0.0625\n3\n3\n",
      { { "inR1FCA1_0.0625_3_.hdr", [](const Volume * in) { return Diffused(in, 1, 0.0625, 3); } },
        { "inR1FCA2_0.0625_3_.hdr", [](const Volume * in) { return Diffused(in, 2, 0.0625, 3); } },
        { "inR1FCA3_0.0625_3_.hdr", [](const Volume * in) { return Diffused(in, 3, 0.0625, 3); } } } },
    { "gaussianVariance 1 to 2, maxKernelWidth 10", Stage::Filter, 2, "1\n2\n1\n10\n10\n",
      { { "inR1FGa1_10_.hdr", [](const Volume * in) { return Smoothed(in, 1, 10); } },
        { "inR1FGa2_10_.hdr", [](const Volume * in) { return Smoothed(in, 2, 10); } } } },
    { "two thresholds, the first fastest", Stage::Segmentation, 1, "0\n20\n20\n100\n200\n100\n0\n0\n255\n255\n",
      { { "inR1STH0_100_0_255_.hdr", [](const Volume * in) { return Thresholded(in, 0, 100, 0, 255); } },
        { "inR1STH20_100_0_255_.hdr", [](const Volume * in) { return Thresholded(in, 20, 100, 0, 255); } },
        { "inR1STH0_200_0_255_.hdr", [](const Volume * in) { return Thresholded(in, 0, 200, 0, 255); } },
        { "inR1STH20_200_0_255_.hdr", [](const Volume * in) { return Thresholded(in, 20, 200, 0, 255); } } } },
    { "Sigma 1 to 2 by 0.5", Stage::Segmentation, 5, "1\n2\n0.5\n",
      { { "inR1SGM1_.hdr", [](const Volume * in) { return GradientMagnitude(in, 1); } },
        { "inR1SGM1.5_.hdr", [](const Volume * in) { return GradientMagnitude(in, 1.5); } },
        { "inR1SGM2_.hdr", [](const Volume * in) { return GradientMagnitude(in, 2); } } } },
    { "SetAlpha 2 to 6 by 4", Stage::Segmentation, 6, "0\n0\n1\n1\n2\n6\n4\n100\n100\n",
      { { "inR1SSM0_1_2_100_.hdr", [](const Volume * in) { return Sigmoid(in, 0, 1, 2, 100); } },
        { "inR1SSM0_1_6_100_.hdr", [](const Volume * in) { return Sigmoid(in, 0, 1, 6, 100); } } } },
    { "DilationRadius 1 to 3", Stage::Segmentation, 3, "1\n3\n1\n255\n255\n",
      { { "inR1SD1_255_.hdr", [](const Volume * in) { return Dilated(in, 1, 255); } },
        { "inR1SD2_255_.hdr", [](const Volume * in) { return Dilated(in, 2, 255); } },
        { "inR1SD3_255_.hdr", [](const Volume * in) { return Dilated(in, 3, 255); } } } },
    { "ErosionRadius 1 to 2", Stage::Segmentation, 4, "1\n2\n1\n255\n255\n",
      { { "inR1SE1_255_.hdr", [](const Volume * in) { return Eroded(in, 1, 255); } },
        { "inR1SE2_255_.hdr", [](const Volume * in) { return Eroded(in, 2, 255); } } } },
  };
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.label);
    TempDir run;
    // Dilation and erosion (segmentation entries 3 and 4) act on voxels of value 255, so they get
    // the binary ball; every other case uses the plain input.
    const Volume::Pointer input = c.entry >= 3 && c.entry <= 4 && c.stage == Stage::Segmentation ? BinaryBall() : MakeInput();
    WriteVolume(input, run / "in.mha");
    // Choosing with true asks ranges instead of single values; after the sweep the scratch image
    // is written as out.mha.
    const RunResult r = RunVoxelmere(run.Path(), LoadAnswers("in.mha") + Choose(c.stage, c.entry, true) + c.answers +
                                                   WriteOutAs(c.stage, "out.mha") + ExitAnswers());
    EXPECT_EQ(r.status, 0) << r.err;
    // The sweep completes once as a whole, not once per combination.
    EXPECT_EQ(CountOf(r.out, "Operation Complete!\n\n"), 1) << r.out;
    // One volume per combination, then out.mha.
    EXPECT_EQ(CountOf(r.out, "Writing file "), static_cast<int>(c.combinations.size()) + 1);
    // Each name must be written no earlier than the one before it, so the files appear in listed
    // order.
    std::string::size_type previous = 0;
    for (const Combination & combination : c.combinations)
    {
      SCOPED_TRACE(combination.name);
      const std::string::size_type at = r.out.find(std::string("Writing file ") + combination.name + "\n");
      ASSERT_NE(at, std::string::npos) << r.out;
      EXPECT_GE(at, previous);
      previous = at;
      ASSERT_TRUE(FileExists(run / combination.name));
      EXPECT_TRUE(FileExists(run / (std::string(combination.name) + ".jpg")));
      // The files written during the sweep hold the expected result passed through
      // RescaledForSweep, compared with zero tolerance.
      EXPECT_EQ(MaxDifference(ReadVolume(run / combination.name), RescaledForSweep(combination.expected(input))), 0.0);
    }
    ASSERT_TRUE(FileExists(run / "out.mha"));
    // out.mha is compared with the last combination's result without that rescaling, so the
    // scratch image keeps the last unrescaled result.
    EXPECT_EQ(MaxDifference(ReadVolume(run / "out.mha"), c.combinations.back().expected(input)), 0.0);
  }
}
