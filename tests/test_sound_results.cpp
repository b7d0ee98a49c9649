// Results that must be sound: sweeps that reach their maximum, names that record only what
// ran, limits measured against the bare toolkit on the real brain, RGBA pictures read as
// float, and toolkit failures told in plain words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>

#include "OperationRuns.h"
#include "RegistrationSession.h"
#include "itkExtractImageFilter.h"
#include "itkImageFileWriter.h"
#include "itkRGBAPixel.h"
#include "itk_zlib.h"
#include "shell/NameHistory.h"

using namespace testkit;
using namespace opruns;

namespace
{
// Answers that end a run at the filter stage with the information display, whose "Autogen
// filename" line LastAutogenName then reads.
const char kInfoAtFilter[] = "7\n\n";
// The program prints this to standard output after it catches a failure; the error-block tests
// expect it at least once.
const char kNote[] = "Note: The file naming history may have been corrupted because of this error\n";
// RealBrain checks this path before reading it, so a missing file fails the test with a hint
// instead of an exception from the reader.
const char kBrain[] = "/usr/share/mricron/templates/ch2.nii.gz";

// The history shown by the last information display.
std::string
LastAutogenName(const std::string & out)
{
  const std::string key = "Autogen filename: ";
  // rfind makes the last display win, so the history after all the run's steps is the one
  // compared.
  const std::string::size_type at = out.rfind(key);
  if (at == std::string::npos)
  {
    // A readable value that never matches an expected name, so the EXPECT_EQ fails and shows it
    // instead of throwing.
    return "<no display>";
  }
  const std::string::size_type start = at + key.size();
  // If the key ends the output with no newline, find returns npos and npos - start is still huge,
  // so substr takes the rest. For "…Autogen filename: inR1\n" the result is "inR1".
  return out.substr(start, out.find('\n', start) - start);
}

// The brain of Debian's mricron-data, which scripts/setup.sh installs.
Volume::Pointer
RealBrain()
{
  if (!FileExists(kBrain))
  {
    // ADD_FAILURE is non-fatal, so the helper can still return; callers stop with ASSERT_TRUE on
    // the null pointer.
    ADD_FAILURE() << kBrain << " is missing: install mricron-data (scripts/setup.sh does).";
    return nullptr;
  }
  return ReadVolume(kBrain);
}

// Summary of one float image's finite voxels; non-finite voxels are only counted.
struct Statistics
{
  long nonFinite = 0;
  double mean = 0.0;
  // Minimum and maximum start at the opposite infinities so the first finite voxel replaces both.
  // If every voxel is non-finite they stay infinite and the mean stays 0.
  double minimum = std::numeric_limits<double>::infinity();
  double maximum = -std::numeric_limits<double>::infinity();
};

// Walks the image's buffer as count consecutive floats, count being the largest possible region's
// pixel count.
Statistics
Measure(const Volume * image)
{
  Statistics s;
  const float * voxel = image->GetBufferPointer();
  const std::size_t count = image->GetLargestPossibleRegion().GetNumberOfPixels();
  double sum = 0.0;
  for (std::size_t k = 0; k < count; ++k)
  {
    if (!std::isfinite(voxel[k]))
    {
      ++s.nonFinite;
      continue;
    }
    sum += voxel[k];
    s.minimum = std::min<double>(s.minimum, voxel[k]);
    s.maximum = std::max<double>(s.maximum, voxel[k]);
  }
  // The mean is over finite voxels only, and the guard avoids 0 / 0 when none are finite. For 4
  // voxels, one NaN, and the others summing to 6, the mean is 6 / 3 = 2.
  s.mean = s.nonFinite < static_cast<long>(count) ? sum / static_cast<double>(count - s.nonFinite) : 0.0;
  return s;
}

// Whether the program accepts the answers for the entry on a small input of that spacing.
bool
Accepted(Stage stage, int entry, const std::string & answers, const double spacing[3])
{
  TempDir run;
  Volume::Pointer input = MakeInput();
  // Only the spacing changes, so a step bound that depends on spacing is tested on the same voxel
  // values.
  input->SetSpacing(spacing);
  WriteVolume(input, run / "in.mha");
  const SingleRun r = RunSingle(run, stage, entry, answers);
  // The program catches toolkit failures and carries on, so even a refused entry must exit with
  // status 0.
  EXPECT_EQ(r.result.status, 0) << r.result.err;
  // Acceptance means the error block never ran for these answers.
  return r.result.err.find("Exception caught") == std::string::npos;
}
} // namespace

// --- Sweeps reach their maximum ----------------------------------------------------------

TEST(SoundResults, ASweepWritesItsMaximumThoughTheSumLiesARoundingAboveIt)
{
  struct Case
  {
    // In doubles 0.1 + 0.1 + 0.1 is 0.30000000000000004 and 0.2 + 0.2 + 0.2 is 0.6000000000000001,
    // each a rounding above its maximum. The expected lists still end at the maximum.
    const char * range; // minimum, maximum, step of gaussianVariance
    std::vector<const char *> values;
  };
  const Case cases[] = {
    { "0.1\n0.3\n0.1\n", { "0.1", "0.2", "0.3" } },
    { "0.2\n0.6\n0.2\n", { "0.2", "0.4", "0.6" } },
    { "0\n1\n0.1\n", { "0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1" } },
  };
  for (const Case & c : cases)
  {
    TempDir run;
    WriteVolume(MakeInput(), run / "in.mha");
    const RunResult r = RunVoxelmere(run.Path(), LoadAnswers("in.mha") + Choose(Stage::Filter, 2, true) + c.range +
                                                   "5\n5\n" + kInfoAtFilter + ExitAnswers());
    ASSERT_EQ(r.status, 0) << r.err;
    // One "Writing file" line per expected value: no combination is lost or added at the top of
    // the range.
    EXPECT_EQ(CountOf(r.out, "Writing file "), static_cast<int>(c.values.size())) << c.range;
    for (const char * value : c.values)
    {
      EXPECT_TRUE(FileExists(run / (std::string("inR1FGa") + value + "_5_.hdr"))) << c.range << value;
    }
    // After the sweep, the history names its last combination, which carries the maximum.
    EXPECT_EQ(LastAutogenName(r.out), std::string("inR1FGa") + c.values.back() + "_5_");
  }
}

// --- Names record only what ran ----------------------------------------------------------

TEST(SoundResults, AnEntryThatEndsInTheErrorBlockLeavesTheHistoryAsBefore)
{
  struct Case
  {
    const char * label;
    // They end with kInfoAtFilter so that LastAutogenName has a display to read.
    std::string answers; // after the load, ending at an information display
    const char * history;
    std::vector<const char *> written; // files the run leaves
  };
  // A valid Gaussian run, whose name part is FGa1_5_. It follows a failed step so that the failure
  // is shown to leave no trace in the name.
  const std::string gaussian = Choose(Stage::Filter, 2, false) + "1\n5\n";
  // In the sweep case the first two combinations' files stay on disk, yet the history keeps
  // "inR1", as the whole entry ended in the error block.
  const Case cases[] = {
    { "refused variance, then a Gaussian", Choose(Stage::Filter, 2, false) + "-1\n5\n" + gaussian + kInfoAtFilter,
      "inR1FGa1_5_", {} },
    { "missing mask, then a Gaussian", Choose(Stage::Filter, 3, false) + "nomask.mha\n" + gaussian + kInfoAtFilter,
      "inR1FGa1_5_", {} },
    { "failed extraction", "6\n2\n-1\n-1\n-1\n0\n-1\n-1\n" + std::string(kInfoAtFilter), "inR1", {} },
    { "sweep failing at its third combination",
      "6\n1\n-1\n-1\n-1\n-1\n0\n8\n4\n-1\n-1\n-1\n-1\n4\n4\n" + std::string(kInfoAtFilter), "inR1",
      { "inR1FEx-1_-1_0_-1_-1_4_.hdr", "inR1FEx-1_-1_0_-1_-1_4_.hdr.jpg", "inR1FEx-1_-1_4_-1_-1_4_.hdr",
        "inR1FEx-1_-1_4_-1_-1_4_.hdr.jpg" } },
    { "missing initial model", Choose(Stage::Segmentation, 14, false) + "1\n127.5\n0.02\n5\nnomodel.mha\n18\n\n",
      "inR1", {} },
  };
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.label);
    TempDir run;
    Volume::Pointer input = MakeInput();
    WriteVolume(input, run / "in.mha");
    const RunResult r =
      RunVoxelmere(run.Path(), LoadAnswers("in.mha") + c.answers + "\n" + "0\n1\n"); // exit from the menu
    ASSERT_EQ(r.status, 0) << r.err;
    // Each case must reach the error block at least once, or it would not test what the history
    // keeps after a failure.
    EXPECT_GE(CountOf(r.err, "Exception caught ! Please try again\n"), 1) << r.err;
    EXPECT_GE(CountOf(r.out, kNote), 1);
    // Only steps that finished appear in the history.
    EXPECT_EQ(LastAutogenName(r.out), c.history);
    for (const char * name : c.written)
    {
      EXPECT_TRUE(FileExists(run / name)) << name;
    }
    // The scratch image is the one the history names: the input, or the Gaussian of it.
    EXPECT_NE(r.out.find("Size of the image:\nX: 16\nY: 16\nZ: 8\n"), std::string::npos);
  }
}

TEST(SoundResults, AMistypedMaskIsNotTakenForTheMaskLater)
{
  // A mask file mistyped, then a Gaussian written under its generated name; later the mask
  // applied, then the same Gaussian: the first file is not offered as its result.
  TempDir run;
  WriteVolume(MakeInput(), run / "in.mha");
  const std::string gaussian = Choose(Stage::Filter, 2, false) + "1\n5\n";
  // mask.mha does not exist yet, so the mask step fails and the Gaussian written here gets a name
  // without the mask.
  RunResult r = RunVoxelmere(run.Path(), LoadAnswers("in.mha") + Choose(Stage::Filter, 3, false) + "mask.mha\n" +
                                           gaussian + WriteOutGenerated(Stage::Filter) + ExitAnswers());
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(FileExists(run / "inR1FGa1_5_.hdr"));
  // The mask is written only now; it is 1 where x < 8 and 0 elsewhere, on the same 16 x 16 x 8
  // grid.
  WriteVolume(MakeVolume(16, 16, 8, [](int x, int, int) { return x < 8 ? 1.0f : 0.0f; }), run / "mask.mha");
  r = RunVoxelmere(run.Path(), LoadAnswers("in.mha") + Choose(Stage::Filter, 3, false) + "mask.mha\n" + gaussian +
                                 kInfoAtFilter + ExitAnswers());
  ASSERT_EQ(r.status, 0) << r.err;
  // The file from the first run carries the name without the mask. It would only be offered as
  // done before if the failed mask had entered that run's history.
  EXPECT_EQ(r.out.find("It appears you have done this operation on this source file before."), std::string::npos);
  // The mask's part, FBM, now precedes the Gaussian's in the name.
  EXPECT_EQ(LastAutogenName(r.out), "inR1FBMFGa1_5_");
}

// --- Limits measured on the brain with the bare toolkit ----------------------------------

TEST(SoundResults, GradientSigmaIsAcceptedWhereTheToolkitsResultStaysConsistent)
{
  // The recursive Gaussian's gradient magnitude of the brain (1 mm): as the sigma grows it
  // must fall; the table is the bare toolkit's outcome, measured here again.
  enum class Outcome
  {
    AllNaN,
    Unsmoothed, // the plain gradient magnitude, largest 112.73
    Falling,    // finite, its mean below the previous row's
    Rising,     // finite, its mean above the previous row's
    Beyond,     // finite, larger than the unsmoothed gradient anywhere
  };
  struct Row
  {
    double sigma;
    Outcome outcome;
    bool accepted;
  };
  // Rows rise in sigma because Falling and Rising compare each row with the previous finite row's
  // mean. Acceptance holds from 0.001934 to 5000 and stops before 5400, although 5400 still falls.
  const Row rows[] = {
    { 0.0019, Outcome::AllNaN, false }, { 0.001934, Outcome::Unsmoothed, true }, { 1, Outcome::Falling, true },
    { 100, Outcome::Falling, true },    { 1000, Outcome::Falling, true },        { 5000, Outcome::Falling, true },
    { 5400, Outcome::Falling, false },  { 5600, Outcome::Rising, false },        { 15000, Outcome::AllNaN, false },
    { 1e8, Outcome::Beyond, false },    { 1e9, Outcome::AllNaN, false },
  };
  Volume::Pointer brain = RealBrain();
  ASSERT_TRUE(brain);
  // AllNaN rows require every one of these voxels to be non-finite.
  const std::size_t voxels = brain->GetLargestPossibleRegion().GetNumberOfPixels();
  // Set by the Unsmoothed row, which precedes the Beyond row that compares against it.
  double unsmoothedMaximum = 0.0;
  // Infinity lets the first Falling row pass with any finite mean.
  double previousMean = std::numeric_limits<double>::infinity();
  const double unit[3] = { 1, 1, 1 };
  for (const Row & row : rows)
  {
    SCOPED_TRACE(row.sigma);
    const Statistics s = Measure(GradientMagnitude(brain.GetPointer(), row.sigma));
    switch (row.outcome)
    {
      case Outcome::AllNaN:
        EXPECT_EQ(s.nonFinite, static_cast<long>(voxels));
        break;
      case Outcome::Unsmoothed:
        EXPECT_EQ(s.nonFinite, 0);
        EXPECT_NEAR(s.maximum, 112.73, 0.01);
        unsmoothedMaximum = s.maximum;
        break;
      case Outcome::Falling:
        EXPECT_EQ(s.nonFinite, 0);
        EXPECT_LT(s.mean, previousMean);
        break;
      case Outcome::Rising:
        EXPECT_EQ(s.nonFinite, 0);
        EXPECT_GT(s.mean, previousMean);
        break;
      case Outcome::Beyond:
        EXPECT_EQ(s.nonFinite, 0);
        EXPECT_GT(s.minimum, unsmoothedMaximum);
        break;
    }
    // AllNaN rows leave the previous mean alone, so 5600 is compared with 5400's mean.
    if (s.nonFinite == 0)
    {
      previousMean = s.mean;
    }
    const std::string sigma = FormatValue(row.sigma) + "\n";
    // Acceptance is checked on the small input at unit spacing, while the outcome above was
    // measured on the brain.
    EXPECT_EQ(Accepted(Stage::Segmentation, 5, sigma, unit), row.accepted);
  }
}

TEST(SoundResults, DiffusionStepIsAcceptedUpToTheBoundThatKeepsTheResultInTheInputsRange)
{
  // 100 iterations of curvature diffusion (conductance 3) on 64 x 64 x 32 voxels of the brain
  // in the corner where the whole brain undershoots first (at voxel 169, 194, 5), relabelled to
  // each spacing: within the input's range, or undershooting it.
  struct Row
  {
    double spacing[3];
    double step;
    bool withinRange; // the bare toolkit's outcome
    // For spacing (1, 0.5, 1.5): 1 + 2 + 0.667 = 3.667, times 16 is 58.67, and 3 / 58.67 = 0.0511.
    // For (1, 1, 1) it is 3 / 48 = 0.0625. For (1, 1, 3) it is 3 / 37.33 = 0.0803.
    bool accepted;    // bound 3 / (16 (1/h1 + 1/h2 + 1/h3))
  };
  const Row rows[] = {
    { { 1, 0.5, 1.5 }, 0.047, true, true },   { { 1, 0.5, 1.5 }, 0.0511, true, true },
    { { 1, 0.5, 1.5 }, 0.055, false, false }, { { 1, 0.5, 1.5 }, 0.0625, false, false },
    { { 1, 1, 1 }, 0.0625, true, true },      { { 1, 1, 3 }, 0.0803, true, true },
    { { 1, 1, 3 }, 0.09, false, false },
  };
  Volume::Pointer brain = RealBrain();
  ASSERT_TRUE(brain);
  using ExtractType = itk::ExtractImageFilter<Volume, Volume>;
  Volume::RegionType middle;
  // The region from (117, 142, 0) spans 64 x 64 x 32, so voxel (169, 194, 5) lies inside it, at
  // (52, 52, 5).
  const Volume::IndexType corner = { { 117, 142, 0 } };
  const Volume::SizeType size = { { 64, 64, 32 } };
  middle.SetIndex(corner);
  middle.SetSize(size);
  ExtractType::Pointer extract = ExtractType::New();
  extract->SetExtractionRegion(middle);
  Volume::Pointer part = Apply(extract.GetPointer(), brain.GetPointer());
  // Measured once, since changing the spacing later leaves the voxel values, and so the input's
  // range, as they are.
  const Statistics input = Measure(part.GetPointer());
  // This switch is global and stays off for the rest of the process.
  itk::Object::GlobalWarningDisplayOff(); // the toolkit warns above h / 16 along the finest axis
  for (const Row & row : rows)
  {
    SCOPED_TRACE(std::to_string(row.spacing[1]) + " " + std::to_string(row.spacing[2]) + " " + FormatValue(row.step));
    // The same extracted part is relabelled in place for each row.
    part->SetSpacing(row.spacing);
    const Statistics s = Measure(Diffused(part.GetPointer(), 100, row.step, 3.0));
    // Within range means the result's minimum and maximum both stay inside the input's.
    EXPECT_EQ(s.minimum >= input.minimum && s.maximum <= input.maximum, row.withinRange)
      << s.minimum << " " << s.maximum;
    EXPECT_EQ(Accepted(Stage::Filter, 1, "5\n" + FormatValue(row.step) + "\n3\n", row.spacing), row.accepted);
  }
}

// --- Pictures ----------------------------------------------------------------------------

TEST(SoundResults, AnRGBAPictureReadAsFloatHasTheIntegerReadsScale)
{
  using PixelType = itk::RGBAPixel<unsigned char>;
  using PictureType = itk::Image<PixelType, 2>;
  PictureType::Pointer picture = PictureType::New();
  PictureType::SizeType size = { { 4, 1 } };
  picture->SetRegions(size);
  picture->Allocate();
  // Opaque red, white at alpha 128, opaque blue, and a grey with alpha 0.
  const unsigned char pixels[4][4] = { { 255, 0, 0, 255 }, { 255, 255, 255, 128 }, { 0, 0, 255, 255 }, { 9, 9, 9, 0 } };
  for (int x = 0; x < 4; ++x)
  {
    PixelType p;
    p.Set(pixels[x][0], pixels[x][1], pixels[x][2], pixels[x][3]);
    picture->SetPixel({ { x, 0 } }, p);
  }
  TempDir run;
  using WriterType = itk::ImageFileWriter<PictureType>;
  WriterType::Pointer writer = WriterType::New();
  writer->SetInput(picture);
  writer->SetFileName(run / "rgba.png");
  writer->Update();
  // The same PNG is loaded twice, once for float.mha and once for char.mha, so that the float read
  // can be compared with the unsigned char read.
  const RunResult r = RunVoxelmere(run.Path(), LoadAnswers("rgba.png", 1) + "4\n2\nfloat.mha\n" + "5\n16\n15\n1\n" +
                                                 LoadAnswers("rgba.png", 3) + "4\n2\nchar.mha\n" + ExitAnswers());
  ASSERT_EQ(r.status, 0) << r.err;
  const Volume::Pointer asFloat = ReadVolume(run / "float.mha");
  const Volume::Pointer asChar = ReadVolume(run / "char.mha");
  for (int x = 0; x < 4; ++x)
  {
    // Weights 0.2125, 0.7154 and 0.0721, kept as integers over 10000. Red gives 2125 x 255 / 10000
    // = 54.1875, white 255, and blue 18.3855.
    const double luminance = (2125.0 * pixels[x][0] + 7154.0 * pixels[x][1] + 721.0 * pixels[x][2]) / 10000.0;
    // Alpha scales the luminance over 255: white at 128 gives 255 x 128 / 255 = 128, and alpha 0
    // gives 0.
    const double expected = luminance * pixels[x][3] / 255.0;
    const float f = asFloat->GetPixel({ { x, 0, 0 } });
    EXPECT_NEAR(f, expected, 1e-3) << x;
    // The unsigned char read truncates, so 18.3855 becomes 18.
    EXPECT_EQ(asChar->GetPixel({ { x, 0, 0 } }), std::floor(expected)) << x;
  }
  // 13,817.8 is 54.1875 x 255, the value if alpha multiplied the luminance with no division by
  // 255.
  EXPECT_NEAR(asFloat->GetPixel({ { 0, 0, 0 } }), 54.1875, 1e-4); // opaque red, not 13,817.8
}

namespace
{
// A PNG chunk: length, type, data and the CRC of type and data.
void
AppendChunk(std::string & png, const char * type, const std::string & data)
{
  // The length counts only the data, not the type or CRC, and is written as four bytes, high byte
  // first.
  const std::uint32_t length = static_cast<std::uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8)
  {
    png += static_cast<char>((length >> shift) & 0xff);
  }
  // type must be a NUL-terminated string; std::string stops at its NUL.
  const std::string body = std::string(type) + data;
  png += body;
  // zlib's crc32 started from 0 over type and data only; the length is left out.
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size()));
  for (int shift = 24; shift >= 0; shift -= 8)
  {
    png += static_cast<char>((crc >> shift) & 0xff);
  }
}
} // namespace

TEST(SoundResults, ATransparentPalettePictureReadAsFloatHasTheIntegerReadsScale)
{
  // Three pixels of a palette picture with transparency: opaque red, half-transparent white,
  // transparent blue. Read as float they are luminance x alpha / 255, as read as unsigned char.
  std::string png = "\x89PNG\r\n\x1a\n";
  AppendChunk(png, "IHDR", std::string("\0\0\0\x03\0\0\0\x01\x08\x03\0\0\0", 13));
  AppendChunk(png, "PLTE", std::string("\xff\0\0\xff\xff\xff\0\0\xff", 9));
  AppendChunk(png, "tRNS", std::string("\xff\x80\0", 3));
  const std::string row("\0\0\x01\x02", 4); // filter 0, then the palette indices
  // compressBound gives room for the worst case. compress then sets packedSize to the real length,
  // and resize trims the string to it.
  uLongf packedSize = compressBound(row.size());
  std::string packed(packedSize, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef *>(&packed[0]), &packedSize, reinterpret_cast<const Bytef *>(row.data()),
                     row.size()),
            Z_OK);
  packed.resize(packedSize);
  AppendChunk(png, "IDAT", packed);
  // Even with no data the chunk gets its length and CRC.
  AppendChunk(png, "IEND", "");
  TempDir run;
  {
    // Binary mode keeps the bytes as written. The inner scope closes, and so flushes, the file
    // before the program reads it.
    std::ofstream file(run / "palette.png", std::ios::binary);
    file << png;
  }
  const RunResult r = RunVoxelmere(run.Path(), LoadAnswers("palette.png", 1) + "4\n2\nfloat.mha\n" +
                                                 "5\n16\n15\n1\n" + LoadAnswers("palette.png", 3) +
                                                 "4\n2\nchar.mha\n" + ExitAnswers());
  ASSERT_EQ(r.status, 0) << r.err;
  const Volume::Pointer asFloat = ReadVolume(run / "float.mha");
  const Volume::Pointer asChar = ReadVolume(run / "char.mha");
  // Red 0.2125 x 255 = 54.1875, white 255 x 128 / 255 = 128, and blue transparent 0.
  const double expected[3] = { 0.2125 * 255.0, 255.0 * 128.0 / 255.0, 0.0 };
  for (int x = 0; x < 3; ++x)
  {
    EXPECT_NEAR(asFloat->GetPixel({ { x, 0, 0 } }), expected[x], 1e-3) << x;
    // The 1e-9 keeps floor from dropping a whole number that floating point computed just below
    // itself.
    EXPECT_EQ(asChar->GetPixel({ { x, 0, 0 } }), std::floor(expected[x] + 1e-9)) << x;
  }
}

// --- Toolkit failures in plain words ------------------------------------------------------

TEST(SoundResults, ToolkitFailuresAreToldByTheirDescriptionAlone)
{
  struct Case
  {
    const char * label;
    std::string answers;
    // Text expected in standard error, checked as a substring.
    const char * told;
  };
  const Case cases[] = {
    { "extraction of size 0", "6\n2\n-1\n-1\n-1\n0\n-1\n-1\n",
      "Exception caught ! Please try again\nExtractImageFilter: The number of zero sized dimensions" },
    { "extraction outside the image", "6\n2\n-1\n-1\n20\n-1\n-1\n4\n",
      "Exception caught ! Please try again\nRequested region is (at least partially) outside the largest possible "
      "region.\n" },
    { "a mask of another spacing", Choose(Stage::Filter, 3, false) + "spaced.mha\n",
      "Inputs do not occupy the same physical space!" },
    { "a file of no image format", "5\n16\n15\n1\nnotes.txt\n1\n" + LoadAnswers("in.mha"),
      "Exception caught ! Please try again\nCannot read \"notes.txt\": none of the toolkit's image formats "
      "recognises it.\nIt reads " },
  };
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.label);
    TempDir run;
    WriteVolume(MakeInput(), run / "in.mha");
    // spaced.mha has spacing 2 along x, so masking with it must fail on physical space.
    Volume::Pointer spaced = MakeInput();
    const double spacing[3] = { 2, 1, 1 };
    spaced->SetSpacing(spacing);
    WriteVolume(spaced, run / "spaced.mha");
    {
      // notes.txt holds plain text that no image reader recognises.
      std::ofstream notes(run / "notes.txt");
      notes << "not an image\n";
    }
    const RunResult r = RunVoxelmere(run.Path(), LoadAnswers("in.mha") + c.answers + "0\n1\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
    // None of the parts of a toolkit exception's full dump may reach the user: location, header
    // path, line, address, namespace or the Description label.
    for (const char * dump : { "Location:", "File: /usr/include", "Line:", "(0x", "itk::", "Description:" })
    {
      EXPECT_EQ(r.err.find(dump), std::string::npos) << dump << "\n" << r.err;
    }
    EXPECT_NE(r.out.find(kNote), std::string::npos);
  }
}

TEST(SoundResults, TheGeneralFrameworkRefusesAThinMovingImageBeforeTheRun)
{
  using namespace regsession;
  TempDir run;
  WriteVolume(MakeInput(), run / "volume.mha");
  // A one-slice moving image, thinner than the 4 voxels per axis the refusal asks for.
  WriteVolume(MakeVolume(16, 16, 1, [](int x, int y, int) { return static_cast<float>(x * y); }), run / "slice.mha");
  // 3 slices is still below 4 and is refused too.
  WriteVolume(MakeVolume(16, 16, 3, [](int x, int y, int) { return static_cast<float>(x + y); }), run / "three.mha");
  const std::string setUp = "3\n1\n4\n1\n5\n1\n7\n0 0 0\n" + OptimizerAnswers("1", "0.01", "3") + "9\n";
  struct Case
  {
    const char * fixed;
    const char * moving;
    const char * refusal; // nullptr: it runs
  };
  // Only the moving image is checked: a thin fixed image with the volume as moving image runs.
  const Case cases[] = {
    { "volume.mha", "slice.mha",
      "Exception caught ! Please try again\nThe general registration framework cannot register the moving image "
      "sliceR1 (16 x 16 x 1 voxels): its metric needs at least 4 voxels along every axis.\nRegister pictures with the "
      "Demons registration (entry 12) or with landmarks (entry 13).\n" },
    { "three.mha", "three.mha", "cannot register the moving image threeR1 (16 x 16 x 3 voxels)" },
    { "slice.mha", "volume.mha", nullptr },
  };
  for (const Case & c : cases)
  {
    SCOPED_TRACE(std::string(c.fixed) + " " + c.moving);
    const RunResult r = RunVoxelmere(run.Path(), TwoImageAnswers(c.fixed, c.moving) + setUp + kInfo + ExitAnswers());
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.refusal != nullptr)
    {
      EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
      // The refusal must come before the registration starts.
      EXPECT_EQ(r.out.find("Performing registration"), std::string::npos);
    }
    else
    {
      EXPECT_EQ(r.err.find("Exception caught"), std::string::npos) << r.err;
      EXPECT_NE(r.out.find("Performing registration"), std::string::npos);
    }
  }
}
