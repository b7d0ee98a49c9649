// The filter stage's operations driven through the built program and checked against the
// toolkit's own filters.
#include <gtest/gtest.h>

#include "OperationRuns.h"
#include "itkImageFileWriter.h"
#include "itkImageRegionIteratorWithIndex.h"
#include "itkMultiplyImageFilter.h"

using namespace testkit;
using namespace opruns;

namespace
{
using MaskType = itk::Image<unsigned char, 3>;
using MultiplyType = itk::MultiplyImageFilter<Volume, MaskType, Volume>;

// The prompt text is matched byte for byte as a substring and counted in the output, so these
// tests can check whether it was printed once or not at all.
const char * const kMaskPrompt = "Enter the name of the mask file (pixel type: unsigned char)\n";

// Builds an unsigned char volume of sx by sy by sz with the default origin and spacing, setting
// each voxel to value(x, y, z) of its index; a 16 by 16 by 8 mask calls value 2048 times.
MaskType::Pointer
MakeMask(unsigned int sx, unsigned int sy, unsigned int sz, const std::function<unsigned char(int, int, int)> & value)
{
  MaskType::Pointer mask = MaskType::New();
  MaskType::SizeType size = { { sx, sy, sz } };
  mask->SetRegions(MaskType::RegionType(size));
  mask->Allocate();
  // The index iterator is used because the value callback needs each voxel's coordinates; it
  // visits the whole largest region, so no voxel is left with whatever Allocate gave it.
  itk::ImageRegionIteratorWithIndex<MaskType> it(mask, mask->GetLargestPossibleRegion());
  for (it.GoToBegin(); !it.IsAtEnd(); ++it)
  {
    const MaskType::IndexType i = it.GetIndex();
    it.Set(value(static_cast<int>(i[0]), static_cast<int>(i[1]), static_cast<int>(i[2])));
  }
  return mask;
}

// Writes mask under path; the toolkit picks the file format from the ending, which is ".mha" in
// these tests.
void
WriteMask(const MaskType * mask, const std::string & path)
{
  using WriterType = itk::ImageFileWriter<MaskType>;
  WriterType::Pointer writer = WriterType::New();
  writer->SetInput(mask);
  writer->SetFileName(path);
  writer->Update();
}

// Computes the expected result of the mask entry directly with the toolkit: each output voxel is
// the input voxel times the mask voxel, so 3.5 under a mask of 255 becomes 892.5 and anything
// under 0 becomes 0.
Volume::Pointer
Masked(const Volume * input, const MaskType * mask)
{
  MultiplyType::Pointer multiply = MultiplyType::New();
  multiply->SetInput1(input);
  multiply->SetInput2(mask);
  multiply->Update();
  Volume::Pointer output = multiply->GetOutput();
  // Disconnecting lets the returned image outlive the filter, whose smart pointer is released on
  // return, without staying tied to its pipeline.
  output->DisconnectPipeline();
  return output;
}

// Each test gets a fresh temporary directory with the input from MakeInput already written there
// as in.mha.
class FilterOperation : public ::testing::Test
{
protected:
  // SetUp runs after the members are initialized, so input exists here; tests that need another
  // input overwrite in.mha themselves.
  void SetUp() override { WriteVolume(input, dir / "in.mha"); }
  TempDir dir;
  Volume::Pointer input = MakeInput();
};
} // namespace

TEST_F(FilterOperation, SingleRunsMatchTheToolkitFilters)
{
  // entry picks the operation in the filter stage, answers are the replies to its parameter
  // prompts in order, and generatedName is the file the run must leave behind.
  struct Case
  {
    const char * label;
    int entry;
    const char * answers;
    const char * generatedName;
    std::function<Volume::Pointer(const Volume *)> expected;
  };
  // The expected names carry each parameter followed by an underscore as it was typed, with "3.0"
  // shortened to 3: the Gaussian case keeps 32.7 in the name while the expected filter gets 32.
  const Case cases[] = {
    { "diffusion with the hints as values", 1, "5\n0.0625\n3.0\n", "inR1FCA5_0.0625_3_.hdr",
      [](const Volume * in) { return Diffused(in, 5, 0.0625, 3.0); } },
    { "diffusion, other settings", 1, "2\n0.04\n1.5\n", "inR1FCA2_0.04_1.5_.hdr",
      [](const Volume * in) { return Diffused(in, 2, 0.04, 1.5); } },
    { "diffusion with 0 iterations", 1, "0\n0.0625\n3\n", "inR1FCA0_0.0625_3_.hdr",
      [](const Volume * in) { return Diffused(in, 0, 0.0625, 3.0); } },
    { "Gaussian, maxKernelWidth 32.7 reaches the filter as 32", 2, "2\n32.7\n", "inR1FGa2_32.7_.hdr",
      [](const Volume * in) { return Smoothed(in, 2.0, 32); } },
    { "Gaussian with a kernel cut short", 2, "4\n3\n", "inR1FGa4_3_.hdr",
      [](const Volume * in) { return Smoothed(in, 4.0, 3); } },
  };
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.label);
    // Each case uses its own directory rather than the fixture's, so a file generated by one case
    // cannot satisfy the FileExists check of a later one.
    TempDir run;
    WriteVolume(input, run / "in.mha");
    const SingleRun r = RunSingle(run, Stage::Filter, c.entry, c.answers);
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    ASSERT_TRUE(r.output) << r.result.out;
    // The check is exact equality, so the run must give the same voxels as the toolkit filter with
    // the same settings, not merely close ones.
    EXPECT_EQ(MaxDifference(r.output, c.expected(input)), 0.0);
    // Exactly one completion message shows the operation ran once.
    EXPECT_EQ(CountOf(r.result.out, "Operation Complete!\n\n"), 1);
    EXPECT_TRUE(FileExists(run / c.generatedName)) << r.result.out;
  }
}

TEST_F(FilterOperation, GaussianSmoothsAllThreeAxesAlike)
{
  // A single bright voxel spreads the same distance along x, y and z.
  const Volume::Pointer dot = MakeVolume(9, 9, 9, [](int x, int y, int z) { return x == 4 && y == 4 && z == 4 ? 1000.0f : 0.0f; });
  WriteVolume(dot, dir / "in.mha");
  // Entry 2 with the answers 2 and 32, the same settings as the Smoothed reference below.
  const SingleRun r = RunSingle(dir, Stage::Filter, 2, "2\n32\n");
  ASSERT_TRUE(r.output) << r.result.out;
  // at reads an output voxel; the dot is at (4,4,4), so (5,4,4), (4,5,4) and (4,4,5) are one step
  // away on each axis, and (6,4,4) and (4,4,6) are two steps.
  const auto at = [&](long x, long y, long z) { return r.output->GetPixel({ { x, y, z } }); };
  // Requiring a positive value first keeps the equality checks from passing when nothing spread at
  // all.
  EXPECT_GT(at(5, 4, 4), 0.0f);
  EXPECT_NEAR(at(5, 4, 4), at(4, 5, 4), 1e-4);
  EXPECT_NEAR(at(5, 4, 4), at(4, 4, 5), 1e-4);
  EXPECT_NEAR(at(6, 4, 4), at(4, 4, 6), 1e-4);
  EXPECT_EQ(MaxDifference(r.output, Smoothed(dot, 2.0, 32)), 0.0);
}

TEST_F(FilterOperation, MaskMultipliesVoxelByVoxel)
{
  struct Case
  {
    const char * label;
    // The value for each voxel index, handed to MakeMask over a 16 by 16 by 8 grid.
    std::function<unsigned char(int, int, int)> mask;
  };
  const Case cases[] = {
    { "0 and 1 keeps the voxels under 1", [](int x, int, int z) -> unsigned char { return x < 8 && z > 2 ? 1 : 0; } },
    { "0 and 255 multiplies by 255", [](int, int y, int) -> unsigned char { return y % 3 == 0 ? 255 : 0; } },
    { "1 everywhere leaves the image unchanged", [](int, int, int) -> unsigned char { return 1; } },
    { "0 everywhere gives zeros", [](int, int, int) -> unsigned char { return 0; } },
  };
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.label);
    TempDir run;
    WriteVolume(input, run / "in.mha");
    const MaskType::Pointer mask = MakeMask(16, 16, 8, c.mask);
    WriteMask(mask, run / "mask.mha");
    // Entry 3 takes no parameters, so its only answer is the mask file name.
    const SingleRun r = RunSingle(run, Stage::Filter, 3, "mask.mha\n");
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    ASSERT_TRUE(r.output) << r.result.out;
    EXPECT_EQ(MaxDifference(r.output, Masked(input, mask)), 0.0);
    // No parameters: the generated name is the history and the code alone.
    EXPECT_NE(r.result.out.find("Oops... it turns out that no parameters are required\n"
                                "This operation requires the following parameters:\n" +
                                std::string(kMaskPrompt)),
              std::string::npos)
      << r.result.out;
    // With no parameter fields the name ends in "FBM" with no trailing underscore, unlike the
    // diffusion and Gaussian names.
    EXPECT_TRUE(FileExists(run / "inR1FBM.hdr"));
  }
  // The two plain cases, checked without the toolkit as well.
  TempDir ones;
  // Compared with the input itself rather than with Masked, so this case does not rely on the
  // multiply filter.
  WriteVolume(input, ones / "in.mha");
  WriteMask(MakeMask(16, 16, 8, [](int, int, int) -> unsigned char { return 1; }), ones / "mask.mha");
  const SingleRun r = RunSingle(ones, Stage::Filter, 3, "mask.mha\n");
  ASSERT_TRUE(r.output);
  EXPECT_EQ(MaxDifference(r.output, input), 0.0);
}

TEST_F(FilterOperation, RangedMaskRunsOnceWritesOnceAndOffersNothing)
{
  // A file under the generated name already exists: a ranged run must not offer it.
  WriteVolume(MakeVolume(16, 16, 8, [](int, int, int) { return 7.0f; }), dir / "inR1FBM.hdr");
  // x % 2 alternates 0 and 1 along x, so half the columns are kept and half are zeroed.
  const MaskType::Pointer mask = MakeMask(16, 16, 8, [](int x, int, int) -> unsigned char { return x % 2; });
  WriteMask(mask, dir / "mask.mha");
  // A full session: load in.mha, choose entry 3 of the filter stage, give the mask name, then
  // exit.
  const RunResult r =
    RunVoxelmere(dir.Path(), LoadAnswers("in.mha") + Choose(Stage::Filter, 3, true) + "mask.mha\n" + ExitAnswers());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountOf(r.out, "It appears you have done this operation"), 0);
  EXPECT_EQ(CountOf(r.out, kMaskPrompt), 1);
  // One mask prompt and one "Writing file" line show the run multiplied once and wrote once, even
  // though a file already had the generated name.
  EXPECT_EQ(CountOf(r.out, "Writing file "), 1);
  EXPECT_NE(r.out.find("Writing file inR1FBM.hdr\n"), std::string::npos) << r.out;
  // The write also leaves a .jpg next to the .hdr.
  EXPECT_TRUE(FileExists(dir / "inR1FBM.hdr.jpg"));
  // The file must now hold the masked input after RescaledForSweep rather than the all-7 volume
  // written before, so the old file was overwritten.
  EXPECT_EQ(MaxDifference(ReadVolume(dir / "inR1FBM.hdr"), RescaledForSweep(Masked(input, mask))), 0.0);
}

TEST_F(FilterOperation, MaskIsAskedOnlyAfterTheOfferOfASavedResult)
{
  const Volume::Pointer saved = MakeVolume(16, 16, 8, [](int x, int y, int) { return static_cast<float>(x * y); });
  const MaskType::Pointer mask = MakeMask(16, 16, 8, [](int, int y, int) -> unsigned char { return y < 5 ? 1 : 0; });
  // This offer line is counted, and its position is compared with the mask prompt's.
  const char * const offer = "It appears you have done this operation on this source file before.\n";
  {
    SCOPED_TRACE("offer accepted: no mask is asked, the saved file is the result");
    TempDir run;
    WriteVolume(input, run / "in.mha");
    WriteVolume(saved, run / "inR1FBM.hdr");
    // The answers accept the offer and give no mask name; if the mask prompt were shown, the count
    // below would catch it.
    const SingleRun r = RunSingle(run, Stage::Filter, 3, "1\n1\n");
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(CountOf(r.result.out, offer), 1);
    EXPECT_EQ(CountOf(r.result.out, kMaskPrompt), 0);
    ASSERT_TRUE(r.output);
    EXPECT_EQ(MaxDifference(r.output, saved), 0.0);
  }
  {
    SCOPED_TRACE("offer declined: the mask is asked after it");
    TempDir run;
    WriteVolume(input, run / "in.mha");
    WriteVolume(saved, run / "inR1FBM.hdr");
    WriteMask(mask, run / "mask.mha");
    // "2" declines the offer, and only then is the mask name given.
    const SingleRun r = RunSingle(run, Stage::Filter, 3, "2\nmask.mha\n");
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    const auto offerAt = r.result.out.find(offer);
    const auto promptAt = r.result.out.find(kMaskPrompt);
    ASSERT_NE(offerAt, std::string::npos);
    ASSERT_NE(promptAt, std::string::npos);
    // The offer must come before the mask prompt in the output.
    EXPECT_LT(offerAt, promptAt);
    ASSERT_TRUE(r.output);
    EXPECT_EQ(MaxDifference(r.output, Masked(input, mask)), 0.0);
  }
}

TEST_F(FilterOperation, UnusableMasksAreReportedAndChangeNothing)
{
  struct Case
  {
    const char * label;
    MaskType::Pointer mask; // null: no mask file at all
    const char * reported;
  };
  // Same grid and values as a good mask, but with x spacing 2.0, so only the physical space
  // differs from the input.
  MaskType::Pointer spaced = MakeMask(16, 16, 8, [](int, int, int) -> unsigned char { return 1; });
  const double spacing[3] = { 2.0, 1.0, 1.0 };
  spaced->SetSpacing(spacing);
  // reported is the text the refusal must contain: the missing file's name, the mask's own size
  // written x by y by z, or the toolkit's message.
  const Case cases[] = {
    { "missing file", nullptr, "mask.mha" },
    { "smaller grid", MakeMask(8, 16, 8, [](int, int, int) -> unsigned char { return 1; }), "8 x 16 x 8" },
    { "larger grid", MakeMask(16, 16, 9, [](int, int, int) -> unsigned char { return 1; }), "16 x 16 x 9" },
    { "other spacing", spaced, "Inputs do not occupy the same physical space" },
  };
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.label);
    TempDir run;
    WriteVolume(input, run / "in.mha");
    // The missing-file case writes nothing, so mask.mha does not exist.
    if (c.mask)
    {
      WriteMask(c.mask, run / "mask.mha");
    }
    const SingleRun r = RunSingle(run, Stage::Filter, 3, "mask.mha\n");
    ExpectRefused(r, c.reported, input);
    // Nothing was multiplied, so the history is as before the entry: no "FBM" in the name.
    EXPECT_TRUE(FileExists(run / "inR1.hdr"));
  }
}

TEST_F(FilterOperation, OutOfRangeCountsAreRefusedBeforeAnyFilterRuns)
{
  struct Case
  {
    int entry;
    const char * answers;
    const char * name;
  };
  // -1 is negative; 4294967296 is 2 to the 32nd, one past the largest 32-bit unsigned value; 1e300
  // is far beyond that; 3e9 exceeds the largest 32-bit signed value; and -2147483649 is one below
  // the smallest.
  const Case cases[] = {
    { 1, "-1\n0.0625\n3\n", "numberOfIterations" },
    { 1, "4294967296\n0.0625\n3\n", "numberOfIterations" },
    { 1, "1e300\n0.0625\n3\n", "numberOfIterations" },
    { 2, "2\n3e9\n", "maxKernelWidth" },
    { 2, "2\n-2147483649\n", "maxKernelWidth" },
  };
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.answers);
    TempDir run;
    WriteVolume(input, run / "in.mha");
    const SingleRun r = RunSingle(run, Stage::Filter, c.entry, c.answers);
    ExpectRefused(r, c.name, input);
    // The range error is reported on stderr, not on the standard output.
    EXPECT_NE(r.result.err.find("out of range"), std::string::npos) << r.result.err;
  }
}
