// Volumes in the formats the toolkit reads and writes, through the program.
#include <gtest/gtest.h>

#include "Harness.h"
#include "itkImageFileWriter.h"
#include "itkImageRegionIteratorWithIndex.h"

using namespace testkit;

TEST(Formats, ReadsAndWritesEveryCommonVolumeFormat)
{
  TempDir dir;
  Volume::Pointer source = MakeVolume(6, 5, 4, [](int x, int y, int z) { return static_cast<float>(x + 7 * y + 50 * z); });
  const char * const formats[] = { ".hdr", ".mha", ".mhd", ".nii", ".nii.gz", ".nrrd" };
  for (const char * in : formats)
  {
    const std::string name = std::string("in") + in;
    WriteVolume(source, dir / name);
    std::string answers = LoadAnswers(name);
    for (const char * out : formats)
    {
      answers += std::string("4\n2\nout") + out + "\n";
    }
    const RunResult r = RunVoxelmere(dir.Path(), answers + ExitAnswers());
    EXPECT_EQ(r.status, 0) << name << r.err;
    for (const char * out : formats)
    {
      const std::string written = dir / (std::string("out") + out);
      ASSERT_TRUE(FileExists(written)) << name << " -> " << written;
      EXPECT_TRUE(FileExists(written + ".jpg"));
      EXPECT_EQ(MaxDifference(ReadVolume(written), source), 0.0) << name << " -> " << written;
    }
  }
}

TEST(Formats, TwoDimensionalPicturesLoadAsOneSliceVolumes)
{
  TempDir dir;
  using Picture = itk::Image<unsigned char, 2>;
  Picture::Pointer picture = Picture::New();
  Picture::SizeType size = { { 9, 7 } };
  picture->SetRegions(Picture::RegionType(size));
  picture->Allocate();
  itk::ImageRegionIteratorWithIndex<Picture> it(picture, picture->GetLargestPossibleRegion());
  for (; !it.IsAtEnd(); ++it)
  {
    it.Set(static_cast<unsigned char>(20 * it.GetIndex()[0]));
  }
  for (const char * name : { "p.png", "p.tif", "p.bmp" })
  {
    using Writer = itk::ImageFileWriter<Picture>;
    Writer::Pointer writer = Writer::New();
    writer->SetInput(picture);
    writer->SetFileName(dir / name);
    writer->Update();
    const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers(name, 3) + "4\n2\nslice.mha\n" + ExitAnswers());
    EXPECT_EQ(r.status, 0) << name << r.err;
    Volume::Pointer slice = ReadVolume(dir / "slice.mha");
    EXPECT_EQ(slice->GetLargestPossibleRegion().GetSize(2), 1u) << name;
    Volume::IndexType index = { { 4, 3, 0 } };
    EXPECT_FLOAT_EQ(slice->GetPixel(index), 80.0f) << name;
    EXPECT_TRUE(FileExists(dir / "slice.mha.jpg"));
  }
}
