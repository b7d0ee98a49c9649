// Write-out, region extraction, snapshots, the result cache and sweeps through the program.
#include <gtest/gtest.h>

#include <algorithm>

#include "Harness.h"
#include "itkImageFileReader.h"
#include "itkMinimumMaximumImageCalculator.h"

using namespace testkit;

namespace
{
// Each test gets a fresh folder holding brain.mha, 8 x 6 x 30, so the largest voxel is 7 + 50 +
// 2900 = 2957.
class ShellOperations : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Voxel values tell where they came from: x + 10 y + 100 z.
    WriteVolume(MakeVolume(8, 6, 30, [](int x, int y, int z) { return static_cast<float>(x + 10 * y + 100 * z); }),
                dir / "brain.mha");
  }
  TempDir dir;
};

std::string
Extract(const std::string & values)
{
  return "6\n2\n" + values; // filter menu: extract region, single values
}

// Six -1 replies: each start and size is kept from the image.
const std::string kAllOriginal = "-1\n-1\n-1\n-1\n-1\n-1\n";

// Filter menu: write out under a typed name with the default configuration.
std::string
WriteAs(const std::string & name)
{
  return "4\n2\n" + name + "\n";
}

// Returns the smallest and largest voxel of the whole image; Compute must run before the two
// getters.
template <typename TImage>
std::pair<double, double>
Range(const TImage * image)
{
  using Calculator = itk::MinimumMaximumImageCalculator<TImage>;
  typename Calculator::Pointer calculator = Calculator::New();
  calculator->SetImage(image);
  calculator->Compute();
  return { calculator->GetMinimum(), calculator->GetMaximum() };
}
} // namespace

TEST_F(ShellOperations, WriteOutWithTheDefaultsWritesTheHistoryAsFloat)
{
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + "4\n1\n" + ExitAnswers());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Use auto-generated file name?\n\n1) Yes\n2) No\n"
                       "Using default file extension set in global configuration: .hdr\n"
                       "Using default pixel type: Float\n"
                       "It has been preset in global configuration not to rescale output intensities.\n"
                       "Writing file brainR1.hdr\nImage Written\n\n"),
            std::string::npos)
    << r.out;
  // An .hdr write also leaves its .img data file beside the header, and the preview takes the full
  // name plus ".jpg".
  ASSERT_TRUE(FileExists(dir / "brainR1.img"));
  ASSERT_TRUE(FileExists(dir / "brainR1.hdr.jpg"));
  // A difference of 0: the float output keeps every value of the source.
  EXPECT_EQ(MaxDifference(ReadVolume(dir / "brainR1.hdr"), ReadVolume(dir / "brain.mha")), 0.0);
}

TEST_F(ShellOperations, WriteOutAsEachPixelTypeWithAndWithoutRescaling)
{
  // Configuration: keep .hdr, ask the extension, ask the pixel type, ask rescaling.
  const std::string configure = "10\n.hdr\n2\n2\n2\n";
  // Rescaled outputs span their type's full range, 0 to 255 for code 3 and 0 to 65535 for code 2;
  // code 2 without rescaling keeps the source's 0 to 2957. Rescaled float runs from the smallest
  // normal float to the largest.
  const struct
  {
    const char * answers; // pixel type, rescale
    const char * name;
    double minimum, maximum;
  } cases[] = { { "3\n1\n", "c.mha", 0.0, 255.0 },
                { "2\n1\n", "s.mha", 0.0, 65535.0 },
                { "2\n2\n", "t.mha", 0.0, 2957.0 },
                { "1\n1\n", "f.mha", 1.17549435e-38, 3.40282347e+38 } };
  for (const auto & c : cases)
  {
    const RunResult r =
      RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + configure + WriteAs(c.name) + c.answers + ExitAnswers());
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(FileExists(dir / c.name)) << c.name;
    EXPECT_TRUE(FileExists(dir / (std::string(c.name) + ".jpg")));
    const std::pair<double, double> range = Range(ReadVolume(dir / c.name).GetPointer());
    EXPECT_FLOAT_EQ(range.first, c.minimum) << c.name;
    EXPECT_FLOAT_EQ(range.second, c.maximum) << c.name;
  }
  // With the extension asked, it is taken as typed.
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + configure + "4\n1\n.nrrd\n1\n2\n" + ExitAnswers());
  EXPECT_NE(r.out.find("File extension?\n"), std::string::npos);
  EXPECT_TRUE(FileExists(dir / "brainR1.nrrd"));
}

TEST_F(ShellOperations, PreviewShowsTheMiddleSliceOfTheRegion)
{
  // Each slice z has a bright column at x == z % 8: the preview tells which slice it shows.
  WriteVolume(MakeVolume(8, 4, 10, [](int x, int, int z) { return x == z % 8 ? 200.0f : 10.0f; }), dir / "cols.mha");
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("cols.mha") + WriteAs("whole.mha") +
                                                 Extract("-1\n-1\n3\n-1\n-1\n4\n") + WriteAs("part.mha") + ExitAnswers());
  EXPECT_EQ(r.status, 0) << r.err;
  using Preview = itk::Image<unsigned char, 2>;
  // Reads the 2D preview and returns the x of its brightest pixel in row 2; a tie keeps the lower
  // x, since only a strictly greater value replaces best.
  const auto brightColumn = [](const std::string & path) {
    using Reader = itk::ImageFileReader<Preview>;
    Reader::Pointer reader = Reader::New();
    reader->SetFileName(path);
    reader->Update();
    Preview::IndexType index = { { 0, 2 } };
    int brightest = -1;
    int best = -1;
    for (int x = 0; x < 8; ++x)
    {
      index[0] = x;
      if (reader->GetOutput()->GetPixel(index) > best)
      {
        best = reader->GetOutput()->GetPixel(index);
        brightest = x;
      }
    }
    return brightest;
  };
  EXPECT_EQ(brightColumn(dir / "whole.mha.jpg"), 5); // slice 0 + 10 / 2
  EXPECT_EQ(brightColumn(dir / "part.mha.jpg"), 5);  // slice 3 + 4 / 2
}

TEST_F(ShellOperations, RegionExtractionKeepsTheRegionsIndexSpace)
{
  const std::string info = "7\n\n";
  const RunResult r = RunVoxelmere(
    dir.Path(), LoadAnswers("brain.mha") + Extract("-1\n-1\n10\n-1\n-1\n4\n") + info +
                  Extract("-1\n-1\n0\n-1\n-1\n2\n") + info + "9\n" + Extract("-1\n-1\n11\n-1\n-1\n2\n") + info +
                  WriteAs("kept.mha") + ExitAnswers());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Note: The effect of changing the dimension of the image to 2D is undesirable.\n"
                       "Do not assign size to be 0\nThis operation requires the following parameters:\n"
                       "startX usually has value equal to -1 means use original value from image\nstartX: \n"),
            std::string::npos);
  // The first extraction, startZ 10 and sizeZ 4, keeps index z 10 and gives an 8 x 6 x 4 image.
  EXPECT_NE(r.out.find("Autogen filename: brainR1FEx-1_-1_10_-1_-1_4_\nBeginning of index:\nX: 0\nY: 0\nZ: 10\n"
                       "Size of the image:\nX: 8\nY: 6\nZ: 4\n"),
            std::string::npos)
    << r.out;
  // startZ 0 lies outside the extracted slices: reported, and the history is as before it.
  EXPECT_EQ(CountOf(r.err, "Exception caught ! Please try again"), 1);
  // Two displays with this name and start, before and after the refused extraction.
  EXPECT_EQ(CountOf(r.out, "Autogen filename: brainR1FEx-1_-1_10_-1_-1_4_\nBeginning of index:\nX: 0\nY: 0\nZ: 10\n"), 2);
  // After reverting, a fresh extraction of slices 11 and 12.
  Volume::Pointer kept = ReadVolume(dir / "kept.mha");
  ASSERT_EQ(kept->GetLargestPossibleRegion().GetSize(2), 2u);
  Volume::IndexType corner = kept->GetLargestPossibleRegion().GetIndex();
  // The corner (0, 0, 11) holds 100 x 11 = 1100, so the pixels came from the original slices 11
  // and 12.
  EXPECT_FLOAT_EQ(kept->GetPixel(corner), 1100.0f);
}

TEST_F(ShellOperations, RegionExtractionEdgeValues)
{
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + Extract(kAllOriginal) + "7\n\n" +
                                                 Extract("-1\n-1\n-1\n0\n-1\n-1\n") +
                                                 Extract("-1.5\n-0.5\n-1\n-1\n-1\n-2\n") + ExitAnswers());
  EXPECT_EQ(r.status, 0) << r.err;
  // All -1 replies still add the extraction to the history.
  EXPECT_NE(r.out.find("Autogen filename: brainR1FEx-1_-1_-1_-1_-1_-1_\n"), std::string::npos);
  // A size of 0 and a negative size other than -1 are both refused.
  EXPECT_EQ(CountOf(r.err, "Exception caught ! Please try again"), 2);
  EXPECT_NE(r.err.find("sizeZ"), std::string::npos);
}

TEST_F(ShellOperations, SnapshotAndRevertRestoreImageAndHistory)
{
  const RunResult r =
    RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + Extract("2\n-1\n-1\n3\n-1\n-1\n") + "8\n" +
                               Extract("-1\n-1\n-1\n-1\n-1\n5\n") + "9\n7\n\n" + WriteAs("snap.mha") + ExitAnswers());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Autogen filename: brainR1FEx2_-1_-1_3_-1_-1_\n"), std::string::npos);
  // After the revert the image is 3 wide and all 30 slices deep again.
  EXPECT_EQ(ReadVolume(dir / "snap.mha")->GetLargestPossibleRegion().GetSize(0), 3u);
  EXPECT_EQ(ReadVolume(dir / "snap.mha")->GetLargestPossibleRegion().GetSize(2), 30u);
}

TEST_F(ShellOperations, SavedResultIsOfferedForASingleRunOnly)
{
  // Write the extraction's result under its generated name, revert, and extract again.
  const std::string first = LoadAnswers("brain.mha") + Extract("-1\n-1\n-1\n-1\n-1\n5\n") + "4\n1\n9\n";
  const std::string offer = "It appears you have done this operation on this source file before.\n"
                            "Load the saved file instead of applying the operation?\n\n1) Yes\n2) No\n";
  RunResult r = RunVoxelmere(dir.Path(), first + Extract("-1\n-1\n-1\n-1\n-1\n5\n") + "1\n1\n7\n\n" + ExitAnswers());
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(FileExists(dir / "brainR1FEx-1_-1_-1_-1_-1_5_.hdr"));
  EXPECT_EQ(CountOf(r.out, offer), 1);
  EXPECT_NE(r.out.find("Reading file brainR1FEx-1_-1_-1_-1_-1_5_.hdr\n"), std::string::npos);
  // The saved file loaded by the offer brings its history with it.
  EXPECT_NE(r.out.find("Autogen filename: brainR1FEx-1_-1_-1_-1_-1_5_\n"), std::string::npos);

  // Declined: the operation runs; a sweep never asks.
  r = RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + Extract("-1\n-1\n-1\n-1\n-1\n5\n") + "2\n" + "6\n1\n" +
                                 "-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n5\n5\n" + ExitAnswers());
  EXPECT_EQ(r.status, 0) << r.err;
  // The offer appears once, for the declined run; the sweep (6, 1) asks nothing, and only the
  // first load reads a file.
  EXPECT_EQ(CountOf(r.out, offer), 1);
  EXPECT_EQ(CountOf(r.out, "Reading file"), 1);
}

TEST_F(ShellOperations, RangedExtractionWritesEveryCombinationFromTheSameInput)
{
  // startZ from 2 to 6 by 2, sizeZ 3: three volumes, each with its own start and preview.
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + "6\n1\n" + "-1\n-1\n" + "-1\n-1\n" +
                                                 "2\n6\n2\n" + "-1\n-1\n" + "-1\n-1\n" + "3\n3\n" + "7\n\n" +
                                                 ExitAnswers());
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char * z : { "2", "4", "6" })
  {
    // Each name carries its startZ and sizeZ 3; the other starts and sizes stay -1.
    const std::string name = std::string("brainR1FEx-1_-1_") + z + "_-1_-1_3_.hdr";
    ASSERT_TRUE(FileExists(dir / name)) << name;
    EXPECT_TRUE(FileExists(dir / (name + ".jpg")));
    EXPECT_NE(r.out.find("Writing file " + name + "\n"), std::string::npos);
    Volume::Pointer part = ReadVolume(dir / name);
    EXPECT_EQ(part->GetLargestPossibleRegion().GetSize(2), 3u);
  }
  // After the sweep the display shows the last combination, startZ 6.
  EXPECT_NE(r.out.find("Autogen filename: brainR1FEx-1_-1_6_-1_-1_3_\nBeginning of index:\nX: 0\nY: 0\nZ: 6\n"),
            std::string::npos);
}
