// Float voxels into unsigned short and unsigned char, at load and at write: values beyond the
// type's range become its nearer end (NaN 0) with one line that counts them; values within
// keep the cast's value; float output stays as it was. Rescaled output maps the finite voxels'
// range as the toolkit's rescale filter maps a volume's, infinities to the ends and NaN to 0,
// counted. Written files are read with nibabel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "Harness.h"
#include "base/Saturate.h"
#include "files/NiftiNonFinite.h"
#include "itkRescaleIntensityImageFilter.h"

using namespace testkit;

namespace
{
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Values around both types' ends, the infinities and NaN.
const std::vector<float> kEdges = { -kInf, -1e30f, -100.0f, -1.0f,    -0.5f,    0.0f,   3.7f, 254.5f, 255.0f,
                                    255.9f, 256.0f, 400.0f, 65535.0f, 65535.5f, 65536.0f, 1e30f, kInf,  kNaN };
const std::vector<float> kEdgesAsChar = { 0, 0, 0, 0, 0, 0, 3, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0 };
const std::vector<float> kEdgesAsShort = { 0,   0,   0,     0,     0,     0,     3,     254,   255,
                                           255, 256, 400, 65535, 65535, 65535, 65535, 65535, 0 };
// A range of 255: rescaled to either type, every value lands on a whole number.
const std::vector<float> kSpan = { -55.0f, 0.0f, 45.0f, 200.0f };

// -10 to 1000 with one +Inf: the finite voxels' range is rescaled, the infinity goes to the top.
const std::vector<float> kWithInfinity = { -10.0f, 0.0f, 495.0f, 1000.0f, kInf };

const std::string kWriteAdvice = "choose rescaling or float to keep them";
const std::string kLoadAdvice = "load as float to keep them";
const std::string kRescaleAdvice = "write as float without rescaling to keep them";

struct SaturationCase
{
  const char * what;
  std::vector<float> source; // the voxels of the float MetaImage loaded, along x (the toolkit's NIfTI
                             // reader reads infinities and NaN as 0)
  int loadType;              // 1 float, 2 unsigned short, 3 unsigned char
  int writeType;
  bool rescale;
  const char * dtype;        // as nibabel reads the written file
  std::vector<float> written;
  std::vector<std::string> lines; // the lines that tell the saturated voxels, in order
  double tolerance = 0.0;         // relative, for float rescaled
};

const std::vector<SaturationCase> kCases = {
  { "written as unsigned char", kEdges, 1, 3, false, "uint8", kEdgesAsChar,
    { "4 voxels below 0 were written as 0, 7 above 255 as 255 and 1 of NaN as 0; " + kWriteAdvice } },
  { "written as unsigned short", kEdges, 1, 2, false, "uint16", kEdgesAsShort,
    { "4 voxels below 0 were written as 0, 3 above 65535 as 65535 and 1 of NaN as 0; " + kWriteAdvice } },
  { "written as float", kEdges, 1, 1, false, "float32", kEdges, {} },
  { "loaded as unsigned char", kEdges, 3, 1, false, "float32", kEdgesAsChar,
    { "4 voxels below 0 were read as 0, 7 above 255 as 255 and 1 of NaN as 0; " + kLoadAdvice } },
  { "loaded as unsigned short", kEdges, 2, 1, false, "float32", kEdgesAsShort,
    { "4 voxels below 0 were read as 0, 3 above 65535 as 65535 and 1 of NaN as 0; " + kLoadAdvice } },
  { "loaded as unsigned short and written as unsigned char", kEdges, 2, 3, false, "uint8", kEdgesAsChar,
    { "4 voxels below 0 were read as 0, 3 above 65535 as 65535 and 1 of NaN as 0; " + kLoadAdvice,
      "7 voxels above 255 were written as 255; " + kWriteAdvice } },
  { "rescaled to unsigned char", kSpan, 1, 3, true, "uint8", { 0, 55, 100, 255 }, {} },
  { "rescaled to unsigned short", kSpan, 1, 2, true, "uint16", { 0, 14135, 25700, 65535 }, {} },
  { "rescaled with an infinity to unsigned short", kWithInfinity, 1, 2, true, "uint16", { 0, 648, 32767, 65535, 65535 },
    { "1 voxel of +Inf was written as 65535; " + kRescaleAdvice } },
  { "rescaled with an infinity to unsigned char", kWithInfinity, 1, 3, true, "uint8", { 0, 2, 127, 255, 255 },
    { "1 voxel of +Inf was written as 255; " + kRescaleAdvice } },
  { "rescaled with an infinity to float", kWithInfinity, 1, 1, true, "float32",
    { 1.17549435e-38f, 3.3691321e36f, 1.70141173e38f, 3.40282347e38f, 3.40282347e38f },
    { "1 voxel of +Inf was written as 3.40282e+38; " + kRescaleAdvice }, 1e-6 },
  { "rescaled with both infinities and NaN to unsigned char", { -10.0f, 1000.0f, -kInf, kInf, kNaN }, 1, 3, true, "uint8",
    { 0, 255, 0, 255, 0 }, { "1 voxel of -Inf was written as 0, 1 of +Inf as 255 and 1 of NaN as 0; " + kRescaleAdvice } },
  { "in range as unsigned char", { 0.0f, 1.0f, 128.0f, 255.0f }, 3, 3, false, "uint8", { 0, 1, 128, 255 }, {} },
};

// The data type and the voxels (x fastest) of a file as nibabel reads it.
std::vector<float>
NibabelVoxels(const TempDir & dir, const std::string & name, std::string & dtype)
{
  WriteText(dir / ".read.py", "import nibabel as nib, numpy as np\n"
                              "image = nib.load('" + name + "')\n"
                              "a = np.asanyarray(image.dataobj).ravel(order='F')\n"
                              "print(image.get_data_dtype())\n"
                              "for v in a: print(repr(float(v)))\n");
  const int status = std::system(("cd '" + dir.Path() + "' && /usr/bin/python3 .read.py > .voxels.txt").c_str());
  EXPECT_EQ(status, 0) << name;
  std::istringstream lines(ReadText(dir / ".voxels.txt"));
  std::getline(lines, dtype);
  std::vector<float> voxels;
  for (std::string line; std::getline(lines, line);)
  {
    voxels.push_back(std::strtof(line.c_str(), nullptr));
  }
  return voxels;
}

std::string
Shown(const std::vector<float> & values)
{
  std::ostringstream text;
  for (float value : values)
  {
    text << value << " ";
  }
  return text.str();
}

class Saturation : public ::testing::TestWithParam<std::size_t>
{};
} // namespace

TEST_P(Saturation, ClampsIntoTheTypeAndSaysHowMany)
{
  const SaturationCase & row = kCases[GetParam()];
  TempDir dir;
  const std::vector<float> & source = row.source;
  WriteVolume(MakeVolume(static_cast<unsigned>(source.size()), 1, 1, [&source](int x, int, int) { return source[x]; }),
              dir / "in.mha");
  // Configuration: keep .hdr, ask the pixel type and the rescaling at each write.
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("in.mha", row.loadType) + "10\n.hdr\n2\n2\n2\n" +
                                                 "4\n2\nout.nii\n" + std::to_string(row.writeType) + "\n" +
                                                 (row.rescale ? "1\n" : "2\n") + ExitAnswers());
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(CountOf(r.out, "Image Written"), 1) << r.out << r.err;
  std::string::size_type from = 0;
  for (const std::string & line : row.lines)
  {
    const std::string::size_type at = r.out.find("\n" + line + "\n", from);
    EXPECT_NE(at, std::string::npos) << line << "\n" << r.out;
    from = at == std::string::npos ? from : at + 1;
  }
  EXPECT_EQ(CountOf(r.out, " to keep them\n"), static_cast<int>(row.lines.size())) << r.out;
  std::string dtype;
  const std::vector<float> written = NibabelVoxels(dir, "out.nii", dtype);
  EXPECT_EQ(dtype, row.dtype);
  ASSERT_EQ(written.size(), row.written.size()) << Shown(written);
  for (std::size_t k = 0; k < written.size(); ++k)
  {
    const bool same = std::isnan(row.written[k])
                        ? std::isnan(written[k])
                        : written[k] == row.written[k] ||
                            std::fabs(written[k] - row.written[k]) <= row.tolerance * std::fabs(row.written[k]);
    EXPECT_TRUE(same) << "voxel " << k << " (" << source[k] << "): " << written[k] << ", not " << row.written[k];
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Saturation, ::testing::Range<std::size_t>(0, kCases.size()),
                         [](const ::testing::TestParamInfo<std::size_t> & info) { return RowName(kCases[info.param].what); });

TEST(SaturatedLine, CountsEachEndInOneSentence)
{
  const auto voxels = [](std::size_t below, std::size_t above, std::size_t notNumber) {
    SaturatedVoxels counted;
    counted.below = below;
    counted.above = above;
    counted.notNumber = notNumber;
    return counted;
  };
  const struct
  {
    std::string line;
    std::string expected;
  } cases[] = {
    { SaturatedLine<unsigned char>(voxels(312, 0, 0), "written", "advice"), "312 voxels below 0 were written as 0; advice" },
    { SaturatedLine<unsigned char>(voxels(1, 0, 0), "written", "advice"), "1 voxel below 0 was written as 0; advice" },
    { SaturatedLine<unsigned short>(voxels(0, 1, 0), "read", "advice"), "1 voxel above 65535 was read as 65535; advice" },
    { SaturatedLine<unsigned char>(voxels(0, 0, 4), "read", "advice"), "4 voxels of NaN were read as 0; advice" },
    { SaturatedLine<unsigned char>(voxels(0, 2, 1), "written", "advice"),
      "2 voxels above 255 were written as 255 and 1 of NaN as 0; advice" },
  };
  for (const auto & row : cases)
  {
    EXPECT_EQ(row.line, row.expected);
  }
  EXPECT_FALSE(voxels(0, 0, 0).Any());
}

// Finite volumes rescale voxel for voxel as the toolkit's own filter rescales them: spread,
// constant (0, positive, negative), a range of a few ulps, one near the float range's ends.
template <typename TPixel>
void
ExpectRescaledAsTheToolkit(const std::vector<float> & values, TPixel minimum, TPixel maximum)
{
  const ImageType::Pointer image = ImageType::New();
  image->SetRegions(ImageType::SizeType{ { values.size(), 1, 1 } });
  image->Allocate();
  std::copy(values.begin(), values.end(), image->GetBufferPointer());
  using FilterType = itk::RescaleIntensityImageFilter<ImageType, itk::Image<TPixel, 3>>;
  const typename FilterType::Pointer filter = FilterType::New();
  filter->SetOutputMinimum(minimum);
  filter->SetOutputMaximum(maximum);
  filter->SetInput(image);
  filter->Update();
  std::vector<TPixel> ours(values.size());
  const SaturatedVoxels counted = RescaleInto<TPixel>(values.data(), ours.data(), values.size(), minimum, maximum);
  EXPECT_FALSE(counted.Any());
  for (std::size_t k = 0; k < values.size(); ++k)
  {
    EXPECT_EQ(+ours[k], +filter->GetOutput()->GetBufferPointer()[k]) << "voxel " << k << " of " << Shown(values);
  }
}

TEST(RescaleInto, FiniteVolumesGoAsTheToolkitsFilterTakesThem)
{
  std::vector<float> spread;
  for (int k = 0; k < 1000; ++k)
  {
    spread.push_back(static_cast<float>(std::sin(k * 0.37) * 1234.5 + k * 0.01));
  }
  const std::vector<std::vector<float>> volumes = {
    spread,
    { 0.0f, 0.0f, 0.0f },
    { 5.0f, 5.0f },
    { -3.0f, -3.0f, -3.0f },
    { 1.0f, std::nextafter(1.0f, 2.0f), std::nextafter(std::nextafter(1.0f, 2.0f), 2.0f) },
    { -3.0e38f, 0.0f, 1.0e-40f, 3.0e38f },
    { 1.0e-45f, 2.0e-45f, 7.0f },
  };
  for (const std::vector<float> & values : volumes)
  {
    ExpectRescaledAsTheToolkit<unsigned char>(values, 0, 255);
    ExpectRescaledAsTheToolkit<unsigned short>(values, 0, 65535);
    ExpectRescaledAsTheToolkit<float>(values, 1.17549435e-38f, 3.40282347e+38f);
  }
}

// A format that holds no float is offered what it holds and one that holds float.
TEST(SaturatedWrite, AdviceForAFormatWithoutFloatNamesOneWithIt)
{
  TempDir dir;
  const std::vector<float> source = { -5.0f, 7.0f, 300.0f };
  WriteVolume(MakeVolume(3, 1, 1, [&source](int x, int, int) { return source[x]; }), dir / "in.mha");
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("in.mha", 1) + "10\n.hdr\n2\n2\n2\n" +
                                                 "4\n2\nout.dcm\n3\n2\n" + ExitAnswers());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountOf(r.out, "Image Written"), 1) << r.out << r.err;
  EXPECT_NE(r.out.find("\n1 voxel below 0 was written as 0 and 1 above 255 as 255; choose rescaling, or float in a "
                       "format that holds it (.nii, .mha, .nrrd), to keep them\n"),
            std::string::npos)
    << r.out;
  EXPECT_TRUE(FileExists(dir / "out.dcm"));
}

// NaN and infinities in float NIfTI files from nibabel: the toolkit's NIfTI library reads them
// as 0 (scaled: as the intercept), and the load counts them; an integer load saturates the rest.
TEST(NiftiNonFinite, AreCountedAtLoad)
{
  struct Case
  {
    const char * what;
    const char * save;  // nibabel's lines that save the image a as name
    const char * name;
    int loadType;
    std::vector<std::string> lines;
    std::vector<float> loaded;
  };
  const std::string nonFinite = "1 voxel of -Inf was read as 0, 1 of +Inf as 0 and 1 of NaN as 0; the toolkit's NIfTI "
                                "library reads no NaN or infinity (.mha and .nrrd files keep them)";
  const std::vector<float> asFloat = { 0, 1, 0, 0, 300, -5 };
  const Case cases[] = {
    { "single file", "nib.save(nib.Nifti1Image(a, np.eye(4)), 'in.nii')", "in.nii", 1, { nonFinite }, asFloat },
    { "gzipped", "nib.save(nib.Nifti1Image(a, np.eye(4)), 'in.nii.gz')", "in.nii.gz", 1, { nonFinite }, asFloat },
    { "pair", "nib.save(nib.Nifti1Pair(a, np.eye(4)), 'in.img')", "in.hdr", 1, { nonFinite }, asFloat },
    { "other byte order",
      "i = nib.Nifti1Image(a, np.eye(4)); i.set_data_dtype('>f4'); nib.save(i, 'in.nii')", "in.nii", 1, { nonFinite },
      asFloat },
    { "double", "nib.save(nib.Nifti1Image(a.astype(np.float64), np.eye(4)), 'in.nii')", "in.nii", 1, { nonFinite },
      asFloat },
    { "scaled",
      "nib.save(nib.Nifti1Image(a, np.eye(4)), 'in.nii'); import struct; f = open('in.nii', 'r+b'); f.seek(112); "
      "f.write(struct.pack('<ff', 2, 10)); f.close()",
      "in.nii", 1,
      { "1 voxel of -Inf was read as 10, 1 of +Inf as 10 and 1 of NaN as 10; the toolkit's NIfTI library reads no NaN "
        "or infinity (.mha and .nrrd files keep them)" },
      { 10, 12, 10, 10, 610, 0 } },
    { "as unsigned char", "nib.save(nib.Nifti1Image(a, np.eye(4)), 'in.nii')", "in.nii", 3,
      { nonFinite, "1 voxel below 0 was read as 0 and 1 above 255 as 255; " + kLoadAdvice }, { 0, 1, 0, 0, 255, 0 } },
  };
  for (const Case & c : cases)
  {
    TempDir dir;
    WriteText(dir / ".make.py", std::string("import nibabel as nib, numpy as np\n"
                                            "a = np.array([-np.inf, 1, np.inf, np.nan, 300, -5], "
                                            "dtype=np.float32).reshape(6, 1, 1)\n") +
                                  c.save + "\n");
    ASSERT_EQ(std::system(("cd '" + dir.Path() + "' && /usr/bin/python3 .make.py").c_str()), 0) << c.what;
    const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers(c.name, c.loadType) + "4\n2\nout.nii\n" + ExitAnswers());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (const std::string & line : c.lines)
    {
      expected += line + "\n";
    }
    EXPECT_NE(r.out.find("\n" + expected + "Reading file " + c.name + "\nImage Loaded into Scratch"), std::string::npos)
      << c.what << "\n" << r.out;
    std::string dtype;
    const std::vector<float> written = NibabelVoxels(dir, "out.nii", dtype);
    EXPECT_EQ(Shown(written), Shown(c.loaded)) << c.what;
  }
}

// The count reads the file again after the toolkit did: an image file that became a FIFO
// since is not waited on, and a data file longer than the voxels read is read no further.
TEST(NiftiNonFinite, TakesOnlyARegularFileAndNoMoreThanTheVoxelsRead)
{
  TempDir dir;
  WriteText(dir / ".make.py", "import nibabel as nib, numpy as np\n"
                              "a = np.array([np.inf, 1, np.nan, 2], dtype=np.float32).reshape(4, 1, 1)\n"
                              "nib.save(nib.Nifti1Pair(a, np.eye(4)), 'in.img')\n");
  ASSERT_EQ(std::system(("cd '" + dir.Path() + "' && /usr/bin/python3 .make.py").c_str()), 0);
  const SaturatedVoxels all = NonFiniteOnDisk(dir / "in.hdr", 4);
  EXPECT_EQ(all.above, 1u);
  EXPECT_EQ(all.notNumber, 1u);
  EXPECT_EQ(NonFiniteOnDisk(dir / "in.hdr", 1).notNumber, 0u);
  ASSERT_EQ(std::system(("cd '" + dir.Path() + "' && rm in.img && mkfifo in.img").c_str()), 0);
  EXPECT_FALSE(NonFiniteOnDisk(dir / "in.hdr", 4).Any());
}
