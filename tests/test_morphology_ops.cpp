// Binary dilation and erosion with a ball kernel, driven through the built program and
// checked against the toolkit's own filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <unistd.h>

#include "OperationRuns.h"

using namespace testkit;
using namespace opruns;

namespace
{
// Runs the built program's segmentation stage at the dilate and erode menu entries, answering its
// prompts with a radius and a value, and compares the output volume with the toolkit's own
// dilation or erosion of the same input. Each run gets a fresh temporary directory holding the
// input as in.mha. A run is then checked for exit status, an output volume, exactly one completion
// message, and a result file whose name records the typed answers. Further tests cover the value
// eroded voxels take, refused radii and values, balls larger than the image or than memory, and
// reloading a saved result.
constexpr int kDilate = 3;
constexpr int kErode = 4;

// A 0/255 image: a ball.
Volume::Pointer
BinaryInput()
{
  // A ball centred at (8, 7, 4) with squared radius at most 12, so a radius of about 3.46, lying
  // wholly inside the 16 x 16 x 8 grid.
  return MakeVolume(16, 16, 8, [](int x, int y, int z) {
    const int dx = x - 8, dy = y - 7, dz = z - 4;
    return dx * dx + dy * dy + dz * dz <= 12 ? 255.0f : 0.0f;
  });
}

// The input with voxels three times as deep as wide.
Volume::Pointer
DeepVoxelInput()
{
  Volume::Pointer image = BinaryInput();
  // Only z is stretched; the case using this still expects a kernel of radius 2 counted in voxels,
  // as on unit spacing.
  const double spacing[3] = { 1.0, 1.0, 3.0 };
  image->SetSpacing(spacing);
  return image;
}

// The largest r whose (2r + 1)^3 elements, at the 140 bytes an element was measured to take,
// fit in half this machine's memory.
long long
LargestBallRadiusHere()
{
  // Physical memory in bytes is the page count times the page size.
  const double memory = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
  long long r = 0;
  // The test uses radius r + 1, whose width 2(r + 1) + 1 is 2r + 3, so r grows only while the next
  // radius still fits. For example, radius 1 needs 27 * 140 = 3780 bytes and radius 2 needs 125 *
  // 140 = 17500 bytes.
  while (std::pow(2.0 * r + 3.0, 3) * 140.0 <= memory / 2.0)
  {
    ++r;
  }
  return r;
}

float
Smallest(const Volume * image)
{
  const float * first = image->GetBufferPointer();
  return *std::min_element(first, first + image->GetLargestPossibleRegion().GetNumberOfPixels());
}
} // namespace

TEST(MorphologyOperation, SingleRunsMatchTheToolkitFilters)
{
  struct Case
  {
    const char * label;
    std::function<Volume::Pointer()> input;
    int entry;
    const char * answers;
    const char * generatedName;
    std::function<Volume::Pointer(const Volume *)> expected;
  };
  // Fractional answers are truncated in the expected results: radii 2.7 and 0.6 become 2 and 0,
  // and values 255.9, 255.4 and 0.5 become 255, 255 and 0. The generated file name keeps the text
  // as typed, for example "2.7" and "255.9".
  const Case cases[] = {
    { "dilate radius 1", MakeInput, kDilate, "1\n255\n", "inR1SD1_255_.hdr",
      [](const Volume * in) { return Dilated(in, 1, 255); } },
    { "dilate radius 2.7 is a ball of radius 2", MakeInput, kDilate, "2.7\n255\n", "inR1SD2.7_255_.hdr",
      [](const Volume * in) { return Dilated(in, 2, 255); } },
    { "dilate radius 0.6 is a single element", MakeInput, kDilate, "0.6\n255\n", "inR1SD0.6_255_.hdr",
      [](const Volume * in) { return Dilated(in, 0, 255); } },
    { "dilate value 255.9 dilates 255", BinaryInput, kDilate, "2\n255.9\n", "inR1SD2_255.9_.hdr",
      [](const Volume * in) { return Dilated(in, 2, 255); } },
    { "dilate value 0.5 dilates 0", MakeInput, kDilate, "1\n0.5\n", "inR1SD1_0.5_.hdr",
      [](const Volume * in) { return Dilated(in, 1, 0); } },
    { "dilate on deep voxels spans voxels, not millimetres", DeepVoxelInput, kDilate, "2\n255\n", "inR1SD2_255_.hdr",
      [](const Volume * in) { return Dilated(in, 2, 255); } },
    { "erode radius 1", BinaryInput, kErode, "1\n255\n", "inR1SE1_255_.hdr",
      [](const Volume * in) { return Eroded(in, 1, 255); } },
    { "erode radius 2.7 on the graded input", MakeInput, kErode, "2.7\n255.4\n", "inR1SE2.7_255.4_.hdr",
      [](const Volume * in) { return Eroded(in, 2, 255); } },
    { "the largest radius accepted", BinaryInput, kErode, "15\n255\n", "inR1SE15_255_.hdr",
      [](const Volume * in) { return Eroded(in, 15, 255); } },
  };
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.label);
    TempDir run;
    const Volume::Pointer input = c.input();
    WriteVolume(input, run / "in.mha");
    // The answers string is fed to the program's prompts in order, radius first and value second.
    const SingleRun r = RunSingle(run, Stage::Segmentation, c.entry, c.answers);
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    ASSERT_TRUE(r.output) << r.result.out;
    // The match must be exact: not a single voxel may differ from the toolkit filter's output.
    EXPECT_EQ(MaxDifference(r.output, c.expected(input)), 0.0);
    EXPECT_EQ(CountOf(r.result.out, "Operation Complete!\n\n"), 1);
    EXPECT_TRUE(FileExists(run / c.generatedName)) << r.result.out;
  }
}

TEST(MorphologyOperation, ErodedVoxelsBecomeZeroNotTheLowestFloat)
{
  TempDir run;
  const Volume::Pointer input = BinaryInput();
  WriteVolume(input, run / "in.mha");
  const SingleRun r = RunSingle(run, Stage::Segmentation, kErode, "1\n255\n");
  ASSERT_TRUE(r.output) << r.result.out;
  // The output must hold only 0 and 255, and its smallest value must be 0, not the most negative
  // float.
  EXPECT_TRUE(OnlyValues(r.output, 0.0f, 255.0f));
  EXPECT_EQ(Smallest(r.output), 0.0f);
  // It did erode something.
  EXPECT_GT(MaxDifference(r.output, input), 0.0);
}

TEST(MorphologyOperation, RadiiAndValuesOutOfRangeAreRefusedBeforeAnyKernelIsBuilt)
{
  struct Case
  {
    int entry;
    const char * answers;
    const char * name;
  };
  // Each case must leave the input unchanged and name the refused parameter. The cases are
  // negative radii, radii too large for any kernel, a negative value, and a value of 2^32.
  const Case cases[] = {
    { kDilate, "-1\n255\n", "DilationRadius" },
    { kDilate, "1e6\n255\n", "DilationRadius" }, // 8e18 elements
    { kDilate, "1e300\n255\n", "DilationRadius" },
    { kErode, "-0.5e9\n255\n", "ErosionRadius" },
    { kDilate, "1\n-1\n", "ValueOverWhichDilateWillApply" },
    { kErode, "1\n4294967296\n", "ValueOverWhichErodeWillApply" },
  };
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.answers);
    TempDir run;
    const Volume::Pointer input = BinaryInput();
    WriteVolume(input, run / "in.mha");
    const SingleRun r = RunSingle(run, Stage::Segmentation, c.entry, c.answers);
    ExpectRefused(r, c.name, input);
    EXPECT_NE(r.result.err.find("out of range"), std::string::npos) << r.result.err;
  }
}

TEST(MorphologyOperation, BallsWiderThanTheImageRunAndBallsBeyondMemoryAreRefused)
{
  // Radius 20 on a 16 x 16 x 8 image: every voxel lies within 20 of the ball, and of the background.
  const struct
  {
    int entry;
    float everywhere;
  } wide[] = { { kDilate, 255.0f }, { kErode, 0.0f } };
  // A radius of 20 is larger than every image side, so the whole image comes out uniform: 255
  // after dilation and 0 after erosion, with no caught exception reported.
  for (const auto & c : wide)
  {
    SCOPED_TRACE(c.entry);
    TempDir run;
    WriteVolume(BinaryInput(), run / "in.mha");
    const SingleRun r = RunSingle(run, Stage::Segmentation, c.entry, "20\n255\n");
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.result.err.find("Exception caught"), std::string::npos) << r.result.err;
    ASSERT_TRUE(r.output);
    const Volume::Pointer uniform = MakeVolume(16, 16, 8, [&](int, int, int) { return c.everywhere; });
    EXPECT_EQ(MaxDifference(r.output, uniform), 0.0);
  }

  // A radius whose (2r + 1)^3 elements no machine holds is refused with the largest that fits here.
  TempDir run;
  const Volume::Pointer input = BinaryInput();
  WriteVolume(input, run / "in.mha");
  // A radius of 100000 would need 200001^3 kernel elements.
  const SingleRun r = RunSingle(run, Stage::Segmentation, kDilate, "100000\n255\n");
  EXPECT_EQ(r.result.status, 0) << r.result.err;
  // The upper bound the program reports must equal the one computed here from this machine's
  // memory.
  const std::string largest = std::to_string(LargestBallRadiusHere());
  EXPECT_NE(r.result.err.find("The value 100000 of DilationRadius is out of range: it must be a whole number from 0 "
                              "to " + largest + "."),
            std::string::npos)
    << r.result.err;
  ASSERT_TRUE(r.output);
  // Even though the radius is refused, the run still writes an output, and that output equals the
  // input.
  EXPECT_EQ(MaxDifference(r.output, input), 0.0);
}

TEST(MorphologyOperation, AcceptedOfferLoadsTheSavedResultInstead)
{
  TempDir run;
  WriteVolume(BinaryInput(), run / "in.mha");
  const Volume::Pointer saved = MakeVolume(16, 16, 8, [](int x, int, int z) { return static_cast<float>(x + z); });
  // The saved volume is written under the name a radius 1, value 255 dilation would generate, so
  // the program finds it as an earlier result.
  WriteVolume(saved, run / "inR1SD1_255_.hdr");
  // The two trailing answers reply to the prompts that follow the offer to reuse the earlier
  // result.
  const SingleRun r = RunSingle(run, Stage::Segmentation, kDilate, "1\n255\n1\n1\n");
  EXPECT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(CountOf(r.result.out, "It appears you have done this operation on this source file before.\n"), 1);
  ASSERT_TRUE(r.output);
  // The output is the saved x + z ramp, not a dilation of the ball, which shows the file was
  // loaded and not recomputed.
  EXPECT_EQ(MaxDifference(r.output, saved), 0.0);
}
