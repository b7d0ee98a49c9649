// The Demons registration, through the built program, against the same toolkit pipeline.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sys/stat.h>

#include "Harness.h"
#include "RegistrationSession.h"
#include "itkDemonsRegistrationFilter.h"
#include "itkHistogramMatchingImageFilter.h"
#include "itkImageFileReader.h"
#include "itkImageRegionConstIterator.h"
#include "itkLinearInterpolateImageFunction.h"
#include "itkNearestNeighborInterpolateImageFunction.h"
#include "itkWarpImageFilter.h"

using namespace testkit;
using namespace regsession;

namespace
{
using FieldType = itk::Image<itk::Vector<float, 3>, 3>;

const std::string kStem = "fxfixedR1mvmovingR1RgD";

// A bright ellipsoid on a dim background, centred at (cx, cy, cz), on a 24 x 24 x 12 grid
// with spacing (1, 1, 2) and origin (5, -3, 2).
Volume::Pointer
Blob(double cx, double cy, double cz)
{
  // Gaussian falloff with radii of 5, 4 and 3 voxels along x, y and z: 200 at the centre, and at x
  // = cx + 5 on the centre line r2 is 1, giving 20 + 180 / e, about 86.2.
  Volume::Pointer image = MakeVolume(24, 24, 12, [=](int x, int y, int z) {
    const double r2 = (x - cx) * (x - cx) / 25.0 + (y - cy) * (y - cy) / 16.0 + (z - cz) * (z - cz) / 9.0;
    return static_cast<float>(20.0 + 180.0 * std::exp(-r2));
  });
  // Spacing and origin are set after filling, so the lambda's coordinates are voxel indices and
  // the blob is twice as long in millimetres along z.
  const double spacing[] = { 1.0, 1.0, 2.0 };
  const double origin[] = { 5.0, -3.0, 2.0 };
  image->SetSpacing(spacing);
  image->SetOrigin(origin);
  return image;
}

// The two outputs of Reference, compared with what the program writes.
struct DemonsResult
{
  // The unmatched moving image resampled through the field.
  Volume::Pointer warped;
  // The displacement field the Demons filter produced.
  FieldType::Pointer field;
};

// The matcher, the Demons filter and the warp with the operation's fixed settings typed here:
// matching thresholded at the mean intensity, the unmatched moving image warped linearly onto
// the fixed image's spacing and origin; every other setting the toolkit's default.
struct DemonsFixed
{
  // The defaults stand for the program's settings; the first test flips each one to show the
  // comparisons can tell them apart.
  bool thresholdAtMean = true;
  bool linear = true; // the warp's interpolator: linear, or nearest neighbour
};

// Histogram-matches the moving image to the fixed one, registers the fixed image against that
// matched image, then warps the original moving image with the resulting field.
DemonsResult
Reference(const Volume * fixed, const Volume * moving, unsigned int levels, unsigned int points,
          unsigned int iterations, double deviations, const DemonsFixed & settings = {})
{
  using MatcherType = itk::HistogramMatchingImageFilter<Volume, Volume>;
  MatcherType::Pointer matcher = MatcherType::New();
  matcher->SetInput(moving);
  matcher->SetReferenceImage(fixed);
  matcher->SetNumberOfHistogramLevels(levels);
  matcher->SetNumberOfMatchPoints(points);
  // Thresholding at the mean leaves voxels below the mean intensity out of the histograms being
  // matched.
  matcher->SetThresholdAtMeanIntensity(settings.thresholdAtMean);
  using DemonsType = itk::DemonsRegistrationFilter<Volume, Volume, FieldType>;
  DemonsType::Pointer demons = DemonsType::New();
  demons->SetFixedImage(fixed);
  // Demons sees the matched image, so the field accounts for intensity differences between the
  // inputs.
  demons->SetMovingImage(matcher->GetOutput());
  demons->SetNumberOfIterations(iterations);
  demons->SetStandardDeviations(deviations);
  // Pulls the whole pipeline, the matcher included, so the field exists before the warp takes it.
  demons->Update();
  using WarpType = itk::WarpImageFilter<Volume, Volume, FieldType>;
  WarpType::Pointer warp = WarpType::New();
  // The warp resamples the moving image as read, not the matched one; matching only shapes the
  // field.
  warp->SetInput(moving);
  if (settings.linear)
  {
    warp->SetInterpolator(itk::LinearInterpolateImageFunction<Volume, double>::New());
  }
  else
  {
    warp->SetInterpolator(itk::NearestNeighborInterpolateImageFunction<Volume, double>::New());
  }
  // The output takes the fixed image's spacing and origin, which ExpectFixedGeometry later checks
  // alongside the region.
  warp->SetOutputSpacing(fixed->GetSpacing());
  warp->SetOutputOrigin(fixed->GetOrigin());
  warp->SetDisplacementField(demons->GetOutput());
  warp->Update();
  DemonsResult result;
  result.warped = warp->GetOutput();
  result.field = demons->GetOutput();
  return result;
}

// Reads a three-component float vector image, the same type the reference field has, so the two
// compare component by component.
FieldType::Pointer
ReadField(const std::string & path)
{
  using ReaderType = itk::ImageFileReader<FieldType>;
  ReaderType::Pointer reader = ReaderType::New();
  reader->SetFileName(path);
  reader->Update();
  return reader->GetOutput();
}

// Largest absolute difference of any component at any voxel. Differing sizes give INFINITY, which
// fails every EXPECT_LT and passes every EXPECT_GT on it.
double
MaxFieldDifference(const FieldType * a, const FieldType * b)
{
  if (a->GetLargestPossibleRegion().GetSize() != b->GetLargestPossibleRegion().GetSize())
  {
    return INFINITY;
  }
  // Both iterators walk their regions in the same order, so equal sizes pair voxel with voxel;
  // spacing and origin are not compared here.
  itk::ImageRegionConstIterator<FieldType> ia(a, a->GetLargestPossibleRegion());
  itk::ImageRegionConstIterator<FieldType> ib(b, b->GetLargestPossibleRegion());
  double worst = 0.0;
  for (; !ia.IsAtEnd(); ++ia, ++ib)
  {
    for (unsigned int i = 0; i < 3; ++i)
    {
      worst = std::max(worst, static_cast<double>(std::fabs(ia.Get()[i] - ib.Get()[i])));
    }
  }
  return worst;
}

// Mean of squared voxel differences over a's region, walked in step with b; every call here passes
// two images of one size.
double
MeanSquaredDifference(const Volume * a, const Volume * b)
{
  itk::ImageRegionConstIterator<Volume> ia(a, a->GetLargestPossibleRegion());
  itk::ImageRegionConstIterator<Volume> ib(b, b->GetLargestPossibleRegion());
  double sum = 0.0;
  double count = 0.0;
  for (; !ia.IsAtEnd(); ++ia, ++ib)
  {
    sum += (ia.Get() - ib.Get()) * (ia.Get() - ib.Get());
    count += 1.0;
  }
  return sum / count;
}

// Compares region, spacing and origin axis by axis; the direction matrix is not compared.
template <typename TImage>
void
ExpectFixedGeometry(const TImage * image, const Volume * fixed)
{
  EXPECT_EQ(image->GetLargestPossibleRegion(), fixed->GetLargestPossibleRegion());
  for (unsigned int axis = 0; axis < 3; ++axis)
  {
    EXPECT_DOUBLE_EQ(image->GetSpacing()[axis], fixed->GetSpacing()[axis]) << axis;
    EXPECT_DOUBLE_EQ(image->GetOrigin()[axis], fixed->GetOrigin()[axis]) << axis;
  }
}

// Demons from the registration menu: the ranged answer, then the four values.
std::string
DemonsAnswers(bool ranged, const std::string & values)
{
  // "12" picks Demons from the registration menu, then "1" or "2" answers the ranged-parameters
  // question; DemonsAnswers(false, "64\n7\n5\n1\n") gives "12\n2\n64\n7\n5\n1\n".
  return std::string("12\n") + (ranged ? "1\n" : "2\n") + values;
}

// Each test gets its own folder holding the fixed blob at (12, 12, 6) and the moving one at (14,
// 11, 6): two voxels off in x and one in y.
class Demons : public ::testing::Test
{
protected:
  void SetUp() override
  {
    fixed = Blob(12, 12, 6);
    moving = Blob(14, 11, 6);
    WriteVolume(fixed, dir / "fixed.mha");
    WriteVolume(moving, dir / "moving.mha");
  }
  RunResult Run(const std::string & answers)
  {
    // Loads both images, gives the operation's answers, then leaves the program.
    return RunVoxelmere(dir.Path(), TwoImageAnswers("fixed.mha", "moving.mha") + answers + ExitAnswers());
  }
  TempDir dir;
  Volume::Pointer fixed;
  Volume::Pointer moving;
};
} // namespace

TEST_F(Demons, SingleRunWarpsTheMovingImageOntoTheFixedOneAndWritesItsField)
{
  // Values in the order the prompts ask: 1024 histogram levels, 7 match points, 50 iterations,
  // deviations of 1.5.
  const RunResult r = Run(DemonsAnswers(false, "1024\n7\n50\n1.5\n") + kInfo + WriteOutAs("out.mha"));
  ASSERT_EQ(r.status, 0) << r.err;
  // The full prompt sequence, defaults included, up to the completion line.
  EXPECT_NE(r.out.find("Use ranged parameters?\n\n1) Yes\n2) No\n"
                       "This operation requires the following parameters:\n"
                       "NumberOfHistogramLevels usually has value equal to 1024\nNumberOfHistogramLevels: \n"
                       "NumberOfMatchPoints usually has value equal to 7\nNumberOfMatchPoints: \n"
                       "DemonNumberofIterations usually has value equal to 150\nDemonNumberofIterations: \n"
                       "DemonStandardDeviations usually has value equal to 1.0\nDemonStandardDeviations: \n"
                       "Operation Complete!\n\n"),
            std::string::npos)
    << r.out;
  // The values as typed, each followed by an underscore, after the stem.
  EXPECT_EQ(AutogenName(r.out), kStem + "1024_7_50_1.5_");
  EXPECT_EQ(r.out.find("Writing file " + kStem), std::string::npos) << "a single run writes no result";

  // The same inputs through the toolkit pipeline directly, with the program's fixed settings.
  const DemonsResult expected = Reference(fixed, moving, 1024, 7, 50, 1.5);
  const Volume::Pointer warped = ReadVolume(dir / "out.mha");
  ExpectFixedGeometry(warped.GetPointer(), fixed);
  EXPECT_LT(MaxDifference(warped, expected.warped), 1e-3);
  // Registration must at least halve the mean squared difference from the fixed image compared
  // with the unregistered moving image.
  EXPECT_LT(MeanSquaredDifference(fixed, warped), 0.5 * MeanSquaredDifference(fixed, moving));

  // The field's name adds "DF.mha" to the generated name; unlike image results it gets no .jpg
  // preview.
  const std::string fieldName = kStem + "1024_7_50_1.5_DF.mha";
  ASSERT_TRUE(FileExists(dir / fieldName)) << r.out;
  EXPECT_FALSE(FileExists(dir / (fieldName + ".jpg")));
  const FieldType::Pointer field = ReadField(dir / fieldName);
  ExpectFixedGeometry(field.GetPointer(), fixed);
  EXPECT_LT(MaxFieldDifference(field, expected.field), 1e-4);

  // Either fixed setting changed shows beyond the tolerances above.
  DemonsFixed unthresholded;
  unthresholded.thresholdAtMean = false;
  const DemonsResult other = Reference(fixed, moving, 1024, 7, 50, 1.5, unthresholded);
  EXPECT_GT(MaxFieldDifference(field, other.field), 1e-4);
  EXPECT_GT(MaxDifference(warped, other.warped), 1e-3);
  DemonsFixed nearest;
  nearest.linear = false;
  EXPECT_GT(MaxDifference(warped, Reference(fixed, moving, 1024, 7, 50, 1.5, nearest).warped), 1e-3);
}

// The ranged values read as pairs, with a step for the iterations: levels 256 to 256, points 7 to
// 7, iterations 10 to 20 by 10, deviations 1 to 1, which makes the two combinations checked below.
TEST_F(Demons, SweepWritesFieldResultAndPreviewPerCombinationWithHdrWhateverTheExtension)
{
  // Default extension ".mha" first; the sweep's results still take ".hdr".
  const RunResult r = Run("20\n.mha\n1\n1\n1\n1\n" + DemonsAnswers(true, "256\n256\n7\n7\n10\n20\n10\n1\n1\n") +
                          kInfo + WriteOutAs("out.mha"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Note that the parameterized output of the image would be stored with names that are "
                       "autogenerated\n"),
            std::string::npos);
  // After a sweep the history names the last combination.
  EXPECT_EQ(AutogenName(r.out), kStem + "256_7_20_1_");
  // Offset of the previous combination's write message; each must come no earlier, so combinations
  // are written in order of iterations.
  std::string::size_type previous = 0;
  for (const char * values : { "256_7_10_1_", "256_7_20_1_" })
  {
    const std::string name = kStem + values;
    EXPECT_TRUE(FileExists(dir / (name + "DF.mha"))) << name;
    EXPECT_TRUE(FileExists(dir / (name + ".hdr"))) << name;
    EXPECT_TRUE(FileExists(dir / (name + ".img"))) << name;
    EXPECT_TRUE(FileExists(dir / (name + ".hdr.jpg"))) << name;
    // No result takes the chosen .mha extension; only the field does.
    EXPECT_FALSE(FileExists(dir / (name + ".mha"))) << name;
    const std::string::size_type at = r.out.find("Writing file " + name + ".hdr\n");
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_GE(at, previous);
    previous = at;
  }
  // The scratch image is the last combination's result.
  EXPECT_LT(MaxDifference(ReadVolume(dir / "out.mha"), Reference(fixed, moving, 256, 7, 20, 1).warped), 1e-3);
}

// A ramp unlike any registration result stands at the generated .hdr name, so reuse shows as exact
// equality and no registration means no field file.
TEST_F(Demons, AcceptedSavedResultRegistersNothingAndWritesNoField)
{
  const Volume::Pointer saved = MakeVolume(4, 4, 4, [](int x, int, int) { return static_cast<float>(x); });
  WriteVolume(saved, dir / (kStem + "64_7_5_1_.hdr"));
  const RunResult r = Run(DemonsAnswers(false, "64\n7\n5\n1\n") + "1\n1\n" + WriteOutAs("out.mha"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("It appears you have done this operation on this source file before.\n"), std::string::npos);
  EXPECT_FALSE(FileExists(dir / (kStem + "64_7_5_1_DF.mha")));
  EXPECT_EQ(MaxDifference(ReadVolume(dir / "out.mha"), saved), 0.0);
}

TEST_F(Demons, RefusedValuesEndInTheErrorBlockWithoutAField)
{
  struct Case
  {
    const char * values;
    const char * text;
  };
  // Each case puts one value outside its range while the others stay valid; the deviation bounds
  // appear in the message as the program prints them.
  const Case cases[] = {
    { "-1\n7\n5\n1\n", "The value -1 of NumberOfHistogramLevels is out of range" },
    { "0\n7\n5\n1\n", "The value 0 of NumberOfHistogramLevels is out of range" },
    { "70000\n7\n5\n1\n", "The value 70000 of NumberOfHistogramLevels is out of range" },
    { "64\n-7\n5\n1\n", "The value -7 of NumberOfMatchPoints is out of range" },
    { "64\n7\n-5\n1\n", "The value -5 of DemonNumberofIterations is out of range" },
    { "64\n7\n5\n30\n",
      "The value 30 of DemonStandardDeviations is out of range: it must lie from -26.64 to 26.64." },
    { "64\n7\n5\n-26.7\n",
      "The value -26.7 of DemonStandardDeviations is out of range: it must lie from -26.64 to 26.64." },
  };
  // Each case runs in a fresh folder, so a field left by one case cannot satisfy or spoil the next
  // one's check.
  for (const Case & c : cases)
  {
    TempDir run;
    WriteVolume(fixed, run / "fixed.mha");
    WriteVolume(moving, run / "moving.mha");
    const RunResult r = RunVoxelmere(run.Path(), TwoImageAnswers("fixed.mha", "moving.mha") +
                                                   DemonsAnswers(false, c.values) + ExitAnswers());
    // A refused value is reported and recovered from; the program still exits normally.
    ASSERT_EQ(r.status, 0) << c.values << r.err;
    EXPECT_NE(r.err.find(std::string("Exception caught ! Please try again\n") + c.text), std::string::npos)
      << c.values << r.err;
    // Everything after the note belongs to the failed attempt, which must not reach completion.
    const std::string::size_type note =
      r.out.find("Note: The file naming history may have been corrupted because of this error\n");
    ASSERT_NE(note, std::string::npos) << c.values;
    EXPECT_EQ(r.out.find("Operation Complete!", note), std::string::npos) << c.values;
    EXPECT_FALSE(FileExists(run / (kStem + "64_7_5_1_DF.mha")));
  }
}

// Fixed and moving images share size and position in millimetres but not their grids: 24 voxels of
// 1 mm against 12 of 2 mm.
TEST_F(Demons, AMovingImageOnACoarserGridIsRegisteredOntoTheFixedGrid)
{
  // The same scene sampled at 1 mm and at 2 mm, the moving one shifted by 2 mm in x.
  const auto scene = [](double x, double y, double z, double shift) {
    // Coordinates here are millimetres; the centre sits at (12 + shift, 12, 12).
    const double r2 = (x - 12.0 - shift) * (x - 12.0 - shift) / 25.0 + (y - 12.0) * (y - 12.0) / 16.0 +
                      (z - 12.0) * (z - 12.0) / 16.0;
    return static_cast<float>(20.0 + 180.0 * std::exp(-r2));
  };
  const Volume::Pointer fine = MakeVolume(24, 24, 24, [&](int x, int y, int z) { return scene(x, y, z, 0.0); });
  const Volume::Pointer coarse =
    MakeVolume(12, 12, 12, [&](int x, int y, int z) { return scene(2.0 * x, 2.0 * y, 2.0 * z, 2.0); });
  const double spacing[] = { 2.0, 2.0, 2.0 };
  coarse->SetSpacing(spacing);
  WriteVolume(fine, dir / "fixed.mha");
  WriteVolume(coarse, dir / "moving.mha");
  const RunResult r = Run(DemonsAnswers(false, "64\n7\n20\n1\n") + kInfo + WriteOutAs("out.mha"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Exception caught"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Operation Complete!"), std::string::npos) << r.out;

  // The reference field and warp are on the fixed grid, so the coarse moving image is sampled at 1
  // mm.
  const DemonsResult expected = Reference(fine, coarse, 64, 7, 20, 1);
  const Volume::Pointer warped = ReadVolume(dir / "out.mha");
  ExpectFixedGeometry(warped.GetPointer(), fine);
  EXPECT_LT(MaxDifference(warped, expected.warped), 1e-3);
  const std::string fieldName = kStem + "64_7_20_1_DF.mha";
  ASSERT_TRUE(FileExists(dir / fieldName)) << r.out;
  const FieldType::Pointer field = ReadField(dir / fieldName);
  ExpectFixedGeometry(field.GetPointer(), fine);
  EXPECT_LT(MaxFieldDifference(field, expected.field), 1e-4);
}

TEST_F(Demons, AFailedFieldWriteKeepsTheFileThatStoodThere)
{
  // A folder in the way of the field's name: the write fails, the folder and its file stay.
  const std::string fieldName = kStem + "64_7_5_1_DF.mha";
  // A folder cannot be replaced by a file write, so writing the field under this name must fail.
  ASSERT_EQ(mkdir((dir / fieldName).c_str(), 0755), 0);
  {
    // Closed at the end of this block, so the bytes are on disk before the run.
    std::ofstream keep(dir / (fieldName + "/keep"));
    keep << "kept";
  }
  const RunResult r = Run(DemonsAnswers(false, "64\n7\n5\n1\n") + kInfo);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Exception caught ! Please try again"), std::string::npos) << r.err;
  // The folder's contents survive the failed write untouched.
  EXPECT_EQ(ReadText(dir / (fieldName + "/keep")), "kept");
  // The run ended in the error block: the history is as before the entry, with the image it names.
  EXPECT_EQ(AutogenName(r.out), "movingR1");
}
