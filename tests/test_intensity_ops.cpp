// The intensity segmentations driven through the built program and checked against the
// toolkit's own filters.
#include <gtest/gtest.h>

#include <algorithm>

#include "OperationRuns.h"

using namespace testkit;
using namespace opruns;

namespace
{
// Smallest and largest voxel values, found in one pass over the buffer, which is taken to hold
// every pixel of the largest possible region; a sigmoid result spanning 0 to 1 gives {0, 1}.
std::pair<float, float>
Span(const Volume * image)
{
  const float * first = image->GetBufferPointer();
  const float * last = first + image->GetLargestPossibleRegion().GetNumberOfPixels();
  const auto span = std::minmax_element(first, last);
  return { *span.first, *span.second };
}

// True once any voxel differs from its floor, so a result holding only whole values gives false.
bool
HasFraction(const Volume * image)
{
  const float * first = image->GetBufferPointer();
  const float * last = first + image->GetLargestPossibleRegion().GetNumberOfPixels();
  return std::any_of(first, last, [](float v) { return v != std::floor(v); });
}

// Each test gets its own input volume from MakeInput, and every case writes it into a fresh
// scratch folder.
class IntensityOperation : public ::testing::Test
{
protected:
  Volume::Pointer input = MakeInput();
};
} // namespace

TEST_F(IntensityOperation, SingleRunsMatchTheToolkitFilters)
{
  // One run: entry picks the segmentation menu item, answers feed its prompts in order,
  // generatedName is the file the run must leave in its folder, and expected rebuilds the result
  // from the toolkit filter, which must match with zero difference.
  struct Case
  {
    const char * label;
    int entry;
    const char * answers;
    const char * generatedName;
    std::function<Volume::Pointer(const Volume *)> expected;
    std::function<void(const Volume *)> check; // further checks on the result, or null
  };
  // The typed text can differ from the expected call: 0.9 and 255.7 meet the threshold reference
  // as 0 and 255 while 10.5 keeps its fraction, and a rescale maximum of 1.9 meets a reference of
  // 1, yet a sigmoid maximum of 0.5 stays 0.5; the file name keeps the text as typed.
  const Case cases[] = {
    { "threshold", 1, "10\n100\n0\n255\n", "inR1STH10_100_0_255_.hdr",
      [](const Volume * in) { return Thresholded(in, 10, 100, 0, 255); }, nullptr },
    { "threshold with fractional output values", 1, "10.5\n300\n0.9\n255.7\n", "inR1STH10.5_300_0.9_255.7_.hdr",
      [](const Volume * in) { return Thresholded(in, 10.5f, 300, 0, 255); },
      [](const Volume * out) { EXPECT_TRUE(OnlyValues(out, 0.0f, 255.0f)); } },
    { "rescale to the hints", 2, "0\n255\n", "inR1SRI0_255_.hdr",
      [](const Volume * in) { return Rescaled(in, 0, 255); }, nullptr },
    { "rescale to 0 .. 1.9 spans 0 .. 1", 2, "0\n1.9\n", "inR1SRI0_1.9_.hdr",
      [](const Volume * in) { return Rescaled(in, 0, 1); },
      [](const Volume * out) { EXPECT_EQ(Span(out), std::make_pair(0.0f, 1.0f)); } },
    { "gradient magnitude", 5, "1\n", "inR1SGM1_.hdr",
      [](const Volume * in) { return GradientMagnitude(in, 1.0); }, nullptr },
    { "gradient magnitude keeps a fractional sigma", 5, "0.7\n", "inR1SGM0.7_.hdr",
      [](const Volume * in) { return GradientMagnitude(in, 0.7); }, nullptr },
    { "sigmoid with the hints", 6, "0\n1\n10\n25\n", "inR1SSM0_1_10_25_.hdr",
      [](const Volume * in) { return Sigmoid(in, 0, 1, 10, 25); },
      [](const Volume * out) {
        // With output limits 0 and 1, every voxel stays within them, and at least one fractional
        // voxel shows the output is not just the two limits.
        const auto span = Span(out);
        EXPECT_GE(span.first, 0.0f);
        EXPECT_LE(span.second, 1.0f);
        EXPECT_TRUE(HasFraction(out));
      } },
    { "sigmoid output maximum 0.5 stays 0.5", 6, "0\n0.5\n5\n100\n", "inR1SSM0_0.5_5_100_.hdr",
      [](const Volume * in) { return Sigmoid(in, 0, 0.5f, 5, 100); },
      [](const Volume * out) { EXPECT_GT(Span(out).second, 0.49f); } },
  };
  // Each case gets a fresh folder, so a file named by an earlier case cannot satisfy a later
  // FileExists.
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.label);
    TempDir run;
    WriteVolume(input, run / "in.mha");
    const SingleRun r = RunSingle(run, Stage::Segmentation, c.entry, c.answers);
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    // An ASSERT here ends the whole test, not only this case, since there is no output to compare.
    ASSERT_TRUE(r.output) << r.result.out;
    EXPECT_EQ(MaxDifference(r.output, c.expected(input)), 0.0);
    if (c.check)
    {
      c.check(r.output);
    }
    EXPECT_EQ(CountOf(r.result.out, "Operation Complete!\n\n"), 1);
    EXPECT_TRUE(FileExists(run / c.generatedName)) << r.result.out;
  }
}

TEST_F(IntensityOperation, RefusalsAndToolkitFailuresLeaveTheScratchImage)
{
  struct Case
  {
    int entry;
    const char * answers;
    const char * reported; // a part of the error text
  };
  // The first six are refused by the program's checks, which name the parameter; the last two pass
  // those checks and fail inside the toolkit, for a lower threshold of 100 above an upper of 10
  // and for a sigma of 0.
  const Case cases[] = {
    { 1, "0\n100\n0\n-1\n", "InsideValue" },
    { 1, "0\n100\n5e9\n255\n", "OutsideValue" },
    { 1, "1e39\n100\n0\n255\n", "LowerThreshold" },
    { 2, "-3\n255\n", "OutputMinimum" },
    { 2, "0\n4294967296\n", "OutputMaximum" },
    { 6, "0\n-1e40\n1\n1\n", "SetOutputMaximum" },
    // The toolkit's own refusals.
    { 1, "100\n10\n0\n255\n", "Lower threshold cannot be greater than upper threshold" },
    { 5, "0\n", "Sigma" },
  };
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.answers);
    TempDir run;
    WriteVolume(input, run / "in.mha");
    const SingleRun r = RunSingle(run, Stage::Segmentation, c.entry, c.answers);
    // ExpectRefused is given the unchanged input, and the scratch image is checked against it
    // after the refusal.
    ExpectRefused(r, c.reported, input);
  }
}
