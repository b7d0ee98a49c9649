// Volumes in the formats the toolkit reads and writes, through the program.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <zlib.h>

#include "Harness.h"
#include "itkRGBPixel.h"
#include "itkImageFileWriter.h"
#include "itkImageRegionIteratorWithIndex.h"

using namespace testkit;

// Each of the six formats serves in turn as input, and one run then saves the loaded volume in
// every format, so every pair of input and output format is crossed. A maximal difference of
// exactly 0 demands a lossless round trip: the voxel values x + 7y + 50z are whole numbers from 0
// at the origin to 5 + 28 + 150 = 183 at (5, 4, 3).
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
      // The same three replies are appended for each output format, e.g. "4", "2" and
      // "out.nii.gz", after the replies that load the input file.
      answers += std::string("4\n2\nout") + out + "\n";
    }
    const RunResult r = RunVoxelmere(dir.Path(), answers + ExitAnswers());
    EXPECT_EQ(r.status, 0) << name << r.err;
    for (const char * out : formats)
    {
      const std::string written = dir / (std::string("out") + out);
      // ASSERT ends the test at the first missing output instead of going on to read it.
      ASSERT_TRUE(FileExists(written)) << name << " -> " << written;
      // Beside every written volume the program must also leave a file of the same name plus
      // ".jpg".
      EXPECT_TRUE(FileExists(written + ".jpg"));
      EXPECT_EQ(MaxDifference(ReadVolume(written), source), 0.0) << name << " -> " << written;
    }
  }
}

// Column x of each 9 x 7 picture holds 20 * x, at most 160, so it fits in unsigned char. Loaded,
// the picture must become a volume one slice deep in which voxel (4, 3, 0) reads 20 * 4 = 80.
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

namespace
{
// A PNG chunk: length, type, data and the CRC of type and data.
std::string
PngChunk(const std::string & type, const std::string & data)
{
  // putNumber appends value as four bytes, most significant first, as PNG requires; a 13-byte IHDR
  // body gets the length bytes 0, 0, 0, 13. The CRC is zlib's crc32, started from 0 over type and
  // data together, not over the length.
  std::string chunk;
  const auto putNumber = [&chunk](unsigned long value) {
    for (int shift = 24; shift >= 0; shift -= 8)
    {
      chunk += static_cast<char>((value >> shift) & 0xFF);
    }
  };
  putNumber(data.size());
  const std::string body = type + data;
  chunk += body;
  putNumber(crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size())));
  return chunk;
}

// An 8-bit palette PNG of width x height whose pixel (x, y) takes palette entry index(x, y).
void
WritePalettePng(const std::string & path, unsigned width, unsigned height, const std::string & palette,
                const std::function<int(unsigned, unsigned)> & index)
{
  // IHDR data is 13 bytes: width and height as four big-endian bytes each, then the five bytes
  // below.
  std::string header;
  for (unsigned value : { width, height })
  {
    for (int shift = 24; shift >= 0; shift -= 8)
    {
      header += static_cast<char>((value >> shift) & 0xFF);
    }
  }
  header += std::string("\x08\x03\x00\x00\x00", 5); // 8 bits, palette, no interlace
  std::string rows;
  // Every row starts with its filter byte, followed by one palette index byte per pixel, so an 8 x
  // 6 picture gives 6 * (1 + 8) = 54 bytes before compression.
  for (unsigned y = 0; y < height; ++y)
  {
    rows += '\0'; // no filter
    for (unsigned x = 0; x < width; ++x)
    {
      rows += static_cast<char>(index(x, y));
    }
  }
  // compressBound gives the largest size compress can need. compress lowers packedSize to the
  // bytes it wrote, and the string is trimmed to that zlib stream, which IDAT carries.
  std::string packed(compressBound(static_cast<uLong>(rows.size())), '\0');
  uLongf packedSize = static_cast<uLongf>(packed.size());
  compress(reinterpret_cast<Bytef *>(&packed[0]), &packedSize, reinterpret_cast<const Bytef *>(rows.data()),
           static_cast<uLong>(rows.size()));
  packed.resize(packedSize);
  // The chunks follow the signature in the order IHDR, PLTE, IDAT and an empty IEND; for a palette
  // image PLTE must come before IDAT.
  std::ofstream(path, std::ios::binary) << "\x89PNG\r\n\x1a\n" << PngChunk("IHDR", header)
                                        << PngChunk("PLTE", palette) << PngChunk("IDAT", packed)
                                        << PngChunk("IEND", "");
}

// The toolkit's luminance of a colour.
double
Luminance(double red, double green, double blue)
{
  // The weights sum to 10000, so grey values keep their level. Pure red gives 2125 * 255 / 10000 =
  // 54.1875 and pure blue 721 * 255 / 10000 = 18.3855.
  return (2125.0 * red + 7154.0 * green + 721.0 * blue) / 10000.0;
}
} // namespace

// A palette or RGB picture loads as its luminance, as the toolkit's plain read gives it.
TEST(Formats, ColourPicturesLoadAsTheirLuminance)
{
  TempDir dir;
  // Red on the left, blue on the right.
  WritePalettePng(dir / "palette.png", 8, 6, std::string("\xff\x00\x00\x00\x00\xff", 6),
                  [](unsigned x, unsigned) { return x < 4 ? 0 : 1; });
  using Colour = itk::RGBPixel<unsigned char>;
  using ColourPicture = itk::Image<Colour, 2>;
  // A 16 x 16 RGB picture, red in columns 0 to 7 and blue in columns 8 to 15, saved as JPEG.
  ColourPicture::Pointer picture = ColourPicture::New();
  ColourPicture::SizeType size = { { 16, 16 } };
  picture->SetRegions(ColourPicture::RegionType(size));
  picture->Allocate();
  itk::ImageRegionIteratorWithIndex<ColourPicture> it(picture, picture->GetLargestPossibleRegion());
  for (; !it.IsAtEnd(); ++it)
  {
    Colour colour;
    colour[0] = it.GetIndex()[0] < 8 ? 255 : 0;
    colour[1] = 0;
    colour[2] = it.GetIndex()[0] < 8 ? 0 : 255;
    it.Set(colour);
  }
  using Writer = itk::ImageFileWriter<ColourPicture>;
  Writer::Pointer writer = Writer::New();
  writer->SetInput(picture);
  writer->SetFileName(dir / "colour.jpg");
  writer->Update();

  const struct
  {
    const char * name;
    unsigned right;   // first column of the blue half
    double tolerance; // the JPEG is lossy
  } pictures[] = { { "palette.png", 4, 0.5 }, { "colour.jpg", 8, 4.0 } };
  for (const auto & p : pictures)
  {
    const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers(p.name) + "4\n2\ngrey.mha\n" + ExitAnswers());
    EXPECT_EQ(r.status, 0) << p.name << r.err;
    // Status 0 alone does not rule out a failure the program caught and reported, so standard
    // error is searched too.
    EXPECT_EQ(r.err.find("Exception caught"), std::string::npos) << p.name << r.err;
    Volume::Pointer grey = ReadVolume(dir / "grey.mha");
    const Volume::IndexType left = { { 1, 2, 0 } };
    // Samples sit two columns inside each half, at column 1 and at column right + 2 (6 or 10), on
    // row 2, clear of the colour edge that JPEG compression smears.
    const Volume::IndexType right = { { static_cast<long>(p.right) + 2, 2, 0 } };
    EXPECT_NEAR(grey->GetPixel(left), Luminance(255, 0, 0), p.tolerance) << p.name;
    EXPECT_NEAR(grey->GetPixel(right), Luminance(0, 0, 255), p.tolerance) << p.name;
  }
}
