// The thin-plate-spline registration, through the built program, against the toolkit's
// kernel transform and resampling applied directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include "Harness.h"
#include "RegistrationSession.h"
#include "itkImageFileReader.h"
#include "itkImageRegionConstIteratorWithIndex.h"
#include "itkResampleImageFilter.h"
#include "itkThinPlateSplineKernelTransform.h"
#include "itkTranslationTransform.h"

using namespace testkit;
using namespace regsession;

namespace
{
using FieldType = itk::Image<itk::Vector<float, 3>, 3>;
using TransformType = itk::ThinPlateSplineKernelTransform<double, 3>;

// The generated name of the spline's result for fixed.mha and moving.mha. The step follows it, for
// example "…TPS8_", and the field file adds "DF.mha".
const std::string kStem = "fxfixedR1mvmovingR1RgTPS";
const std::string kLandmarkPrompt = "Enter the name of the landmark file\n";

// Six numbers per pair: source x y z, target x y z.
using Pairs = std::vector<std::vector<double>>;

std::string
LandmarkText(const Pairs & pairs)
{
  std::ostringstream text;
  // The count line comes first, then one line of six numbers per pair, the count read from the
  // size of the vector.
  text << pairs.size() << "\n";
  for (const std::vector<double> & pair : pairs)
  {
    for (double value : pair)
    {
      text << value << " ";
    }
    text << "\n";
  }
  return text.str();
}

// The corners of a box, each carried by shift.
Pairs
ShiftedCorners(double dx, double dy, double dz)
{
  // The eight corners of the box [2, 20] x [3, 19] x [1, 10] are not in one plane, and all move by
  // one shift.
  Pairs pairs;
  for (double x : { 2.0, 20.0 })
    for (double y : { 3.0, 19.0 })
      for (double z : { 1.0, 10.0 })
        pairs.push_back({ x, y, z, x + dx, y + dy, z + dz });
  return pairs;
}

// Pairs that bend the space: no affine map carries them.
const Pairs kBending = { { 2, 2, 1, 3, 2.5, 1 },     { 20, 3, 1, 19, 4, 2 },  { 4, 21, 2, 4, 19.5, 2 },
                         { 21, 20, 8, 22, 21, 7.5 }, { 11, 12, 5, 13, 11, 5 } };

TransformType::Pointer
Spline(const Pairs & pairs)
{
  TransformType::Pointer transform = TransformType::New();
  // Points are inserted into the landmark containers under the same index k, so source k pairs
  // with target k.
  TransformType::PointsContainer * sources = transform->GetModifiableSourceLandmarks()->GetPoints();
  TransformType::PointsContainer * targets = transform->GetModifiableTargetLandmarks()->GetPoints();
  for (std::size_t k = 0; k < pairs.size(); ++k)
  {
    TransformType::InputPointType source;
    TransformType::InputPointType target;
    for (unsigned int i = 0; i < 3; ++i)
    {
      source[i] = pairs[k][i];
      target[i] = pairs[k][i + 3];
    }
    sources->InsertElement(k, source);
    targets->InsertElement(k, target);
  }
  // This solves the spline. It must follow every insertion and precede any TransformPoint.
  transform->ComputeWMatrix();
  return transform;
}

// The moving image resampled through transform onto the fixed image's size, origin and
// spacing, 0 outside, with the filter's default linear interpolation.
template <typename TTransform>
Volume::Pointer
Resampled(const Volume * moving, const Volume * fixed, TTransform * transform)
{
  using ResampleType = itk::ResampleImageFilter<Volume, Volume, double>;
  ResampleType::Pointer resample = ResampleType::New();
  // The transform carries each point of the fixed grid into the moving image, where the value is
  // interpolated.
  resample->SetTransform(transform);
  resample->SetInput(moving);
  resample->SetSize(fixed->GetLargestPossibleRegion().GetSize());
  resample->SetOutputOrigin(fixed->GetOrigin());
  resample->SetOutputSpacing(fixed->GetSpacing());
  // Points that fall outside the moving image get 0.
  resample->SetDefaultPixelValue(0);
  resample->Update();
  return resample->GetOutput();
}

// The sample lines of the transform every step voxels over size, z fastest, at index times spacing.
std::string
SampleLines(TransformType * transform, const Volume * fixed, long step)
{
  const Volume::SizeType size = fixed->GetLargestPossibleRegion().GetSize();
  std::ostringstream lines;
  for (long x = 0; x < static_cast<long>(size[0]); x += step)
    for (long y = 0; y < static_cast<long>(size[1]); y += step)
      for (long z = 0; z < static_cast<long>(size[2]); z += step)
      {
        TransformType::InputPointType p;
        // The point is the index times the spacing, with no origin, matching the program's
        // samples.
        p[0] = x * fixed->GetSpacing()[0];
        p[1] = y * fixed->GetSpacing()[1];
        p[2] = z * fixed->GetSpacing()[2];
        const TransformType::OutputPointType q = transform->TransformPoint(p);
        // Each line reads "[x, y, z]: [dx  dy  dz  ]", two spaces after each float displacement q
        // - p, with z varying fastest.
        lines << "[" << x << ", " << y << ", " << z << "]: [";
        for (unsigned int i = 0; i < 3; ++i)
        {
          lines << static_cast<float>(q[i] - p[i]) << "  ";
        }
        lines << "]\n";
      }
  return lines.str();
}

// The output between "Deformation Field Generation...\n" and the end of the run or its first write.
std::string
PrintedSamples(const std::string & out, int occurrence = 0)
{
  const std::string key = "Deformation Field Generation...\n";
  std::string::size_type at = std::string::npos;
  // occurrence counts from 0. Each search restarts one past the last match, and fewer matches give
  // "<no samples>".
  for (int i = 0; i <= occurrence; ++i)
  {
    at = out.find(key, at == std::string::npos ? 0 : at + 1);
    if (at == std::string::npos)
    {
      return "<no samples>";
    }
  }
  const std::string::size_type start = at + key.size();
  const std::string::size_type end =
    std::min(out.find("Operation Complete!\n\n", start), out.find("Writing file ", start));
  return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

FieldType::Pointer
ReadField(const std::string & path)
{
  using ReaderType = itk::ImageFileReader<FieldType>;
  ReaderType::Pointer reader = ReaderType::New();
  reader->SetFileName(path);
  reader->Update();
  return reader->GetOutput();
}

// A bright ellipsoid on a dim background around (cx, cy, cz).
Volume::Pointer
Blob(unsigned int sx, unsigned int sy, unsigned int sz, double cx, double cy, double cz)
{
  return MakeVolume(sx, sy, sz, [=](int x, int y, int z) {
    // The divisors give semi-axes of 4, 3 and 2 voxels; values run from 10 on the background to
    // 160 at the centre.
    const double r2 = (x - cx) * (x - cx) / 16.0 + (y - cy) * (y - cy) / 9.0 + (z - cz) * (z - cz) / 4.0;
    return static_cast<float>(10.0 + 150.0 * std::exp(-r2));
  });
}

// The thin-plate-spline entry from the registration menu: ranged answer and the value(s).
std::string
SplineAnswers(bool ranged, const std::string & values)
{
  return std::string("13\n") + (ranged ? "1\n" : "2\n") + values;
}

class ThinPlateSpline : public ::testing::Test
{
protected:
  // Must precede Run, which loads fixed.mha and moving.mha from dir. The pointers keep the images
  // for comparison with the outputs.
  void UseImages(const Volume * fixedImage, const Volume * movingImage)
  {
    // const_cast only lets the const pointers be stored in the fixture's smart pointers.
    fixed = const_cast<Volume *>(fixedImage);
    moving = const_cast<Volume *>(movingImage);
    WriteVolume(fixed, dir / "fixed.mha");
    WriteVolume(moving, dir / "moving.mha");
  }
  void WriteLandmarks(const std::string & name, const std::string & text)
  {
    std::ofstream file(dir / name);
    file << text;
  }
  RunResult Run(const std::string & answers)
  {
    // Every run loads both images first and exits at the end, so answers hold only the steps
    // between.
    return RunVoxelmere(dir.Path(), TwoImageAnswers("fixed.mha", "moving.mha") + answers + ExitAnswers());
  }
  // Each test gets its own fixture, so each gets a fresh directory.
  TempDir dir;
  Volume::Pointer fixed;
  Volume::Pointer moving;
};
} // namespace

TEST_F(ThinPlateSpline, LandmarksOfAKnownShiftMoveTheImageByIt)
{
  // The moving blob lies (2, -1, 1) from the fixed one; landmarks carry fixed points onto it.
  UseImages(Blob(24, 24, 12, 11, 12, 5), Blob(24, 24, 12, 13, 11, 6));
  WriteLandmarks("shift.txt", LandmarkText(ShiftedCorners(2, -1, 1)));
  const RunResult r = Run(SplineAnswers(false, "8\nshift.txt\n") + kInfo + WriteOutAs("out.mha"));
  ASSERT_EQ(r.status, 0) << r.err;
  // VectorFieldSpacing is asked before the landmark file, and the samples follow the landmark
  // prompt.
  EXPECT_NE(r.out.find("This operation requires the following parameters:\n"
                       "VectorFieldSpacing usually has value equal to 10\nVectorFieldSpacing: \n" +
                       kLandmarkPrompt + "Deformation Field Generation...\n[0, 0, 0]: ["),
            std::string::npos)
    << r.out;
  EXPECT_NE(r.err.find("reading landmark positions...\n"), std::string::npos);
  EXPECT_EQ(AutogenName(r.out), kStem + "8_");

  using ShiftType = itk::TranslationTransform<double, 3>;
  ShiftType::Pointer shift = ShiftType::New();
  ShiftType::OutputVectorType offset;
  offset[0] = 2;
  offset[1] = -1;
  offset[2] = 1;
  shift->Translate(offset);
  const Volume::Pointer result = ReadVolume(dir / "out.mha");
  // The translation carries each fixed point p to p + (2, -1, 1), where the moving blob lies; the
  // program's result must match that resampling.
  EXPECT_LT(MaxDifference(result, Resampled(moving.GetPointer(), fixed, shift.GetPointer())), 1e-3);
  // Inside, the shifted moving image is the fixed image again.
  EXPECT_NEAR(result->GetPixel({ { 11, 12, 5 } }), fixed->GetPixel({ { 11, 12, 5 } }), 1e-3);

  // Every sample is the shift; the field holds it at multiples of 8 and zero elsewhere.
  const FieldType::Pointer field = ReadField(dir / (kStem + "8_DF.mha"));
  itk::ImageRegionConstIteratorWithIndex<FieldType> it(field, field->GetLargestPossibleRegion());
  int samples = 0;
  for (; !it.IsAtEnd(); ++it)
  {
    const FieldType::IndexType i = it.GetIndex();
    // Sample points lie where every index is a multiple of the step 8.
    if (i[0] % 8 == 0 && i[1] % 8 == 0 && i[2] % 8 == 0)
    {
      ++samples;
      EXPECT_NEAR(it.Get()[0], 2.0, 1e-4);
      EXPECT_NEAR(it.Get()[1], -1.0, 1e-4);
      EXPECT_NEAR(it.Get()[2], 1.0, 1e-4);
    }
    else
    {
      EXPECT_EQ(it.Get(), FieldType::PixelType(0.0f)) << i;
    }
  }
  // On 24 x 24 x 12, x and y take 0, 8 and 16, and z takes 0 and 8: 3 x 3 x 2 = 18 samples.
  EXPECT_EQ(samples, 3 * 3 * 2);
  // One printed line per sample in the field.
  EXPECT_EQ(CountOf(PrintedSamples(r.out), "\n"), samples);
}

TEST_F(ThinPlateSpline, SamplesAreTakenAtIndexTimesSpacingAndPrintedInOrder)
{
  // Fixed: 25 x 25 x 5 with spacing (0.5, 0.5, 2) and origin (100, 0, 0); the field ignores both.
  Volume::Pointer fixedImage = Blob(25, 25, 5, 12, 12, 2);
  const double spacing[] = { 0.5, 0.5, 2.0 };
  const double origin[] = { 100.0, 0.0, 0.0 };
  fixedImage->SetSpacing(spacing);
  fixedImage->SetOrigin(origin);
  UseImages(fixedImage, Blob(24, 24, 12, 13, 11, 6));
  WriteLandmarks("bend.txt", LandmarkText(kBending));
  const RunResult r = Run(SplineAnswers(false, "10\nbend.txt\n") + kInfo + WriteOutAs("out.mha"));
  ASSERT_EQ(r.status, 0) << r.err;

  const TransformType::Pointer spline = Spline(kBending);
  // With spacing (0.5, 0.5, 2), index (10, 0, 0) becomes the point (5, 0, 0). Size 5 along z
  // leaves only z = 0, so there are 3 x 3 = 9 lines.
  const std::string expected = SampleLines(spline, fixed, 10);
  EXPECT_EQ(PrintedSamples(r.out), expected);
  std::istringstream lines(expected);
  std::string line;
  std::vector<std::string> indices;
  while (std::getline(lines, line))
  {
    indices.push_back(line.substr(0, line.find(':')));
  }
  EXPECT_EQ(indices, (std::vector<std::string>{ "[0, 0, 0]", "[0, 10, 0]", "[0, 20, 0]", "[10, 0, 0]", "[10, 10, 0]",
                                                "[10, 20, 0]", "[20, 0, 0]", "[20, 10, 0]", "[20, 20, 0]" }));

  const FieldType::Pointer field = ReadField(dir / (kStem + "10_DF.mha"));
  EXPECT_EQ(field->GetLargestPossibleRegion().GetSize(), fixed->GetLargestPossibleRegion().GetSize());
  for (unsigned int axis = 0; axis < 3; ++axis)
  {
    // The field keeps unit spacing and zero origin, whatever the fixed image's.
    EXPECT_EQ(field->GetSpacing()[axis], 1.0);
    EXPECT_EQ(field->GetOrigin()[axis], 0.0);
  }
  int nonZero = 0;
  itk::ImageRegionConstIteratorWithIndex<FieldType> it(field, field->GetLargestPossibleRegion());
  for (; !it.IsAtEnd(); ++it)
  {
    nonZero += it.Get() != FieldType::PixelType(0.0f);
  }
  // The bending spline moves each of the nine sample points.
  EXPECT_EQ(nonZero, 9);

  // The result lies on the fixed grid and is the toolkit's resampling through the same spline.
  const Volume::Pointer result = ReadVolume(dir / "out.mha");
  EXPECT_LT(MaxDifference(result, Resampled(moving.GetPointer(), fixed, spline.GetPointer())), 1e-3);
  for (unsigned int axis = 0; axis < 3; ++axis)
  {
    EXPECT_EQ(result->GetSpacing()[axis], spacing[axis]);
    EXPECT_EQ(result->GetOrigin()[axis], origin[axis]);
  }
}

TEST_F(ThinPlateSpline, CountsOfZeroAndRecordsAfterTheCountAndTruncatedSteps)
{
  UseImages(Blob(12, 12, 6, 6, 6, 3), Blob(12, 12, 6, 7, 5, 3));
  // No pairs: the identity, so every sample is zero and the result is the moving image.
  WriteLandmarks("none.txt", "0\n");
  // Four pairs read; the fifth record lies after the count.
  const Pairs four = { { 1, 2, 3, 4, 6, 8 }, { 9, 2, 3, 11, 5, 7 }, { 1, 9, 3, 2, 10, 4 }, { 1, 2, 9, 3, 3, 10 } };
  WriteLandmarks("one.txt", LandmarkText(four));
  WriteLandmarks("one-more.txt", LandmarkText(four) + "9 9 9 0 0 0\n");
  // Three spline runs in one session: step 6.9 on none.txt, then step 2 on one.txt and on
  // one-more.txt.
  const RunResult r = Run(SplineAnswers(false, "6.9\nnone.txt\n") + kInfo + WriteOutAs("identity.mha") +
                          SplineAnswers(false, "2\none.txt\n") + WriteOutAs("one.mha") +
                          SplineAnswers(false, "2\none-more.txt\n") + WriteOutAs("one-more.mha"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string identity;
  for (int x : { 0, 6 })
    for (int y : { 0, 6 })
      identity += "[" + std::to_string(x) + ", " + std::to_string(y) + ", 0]: [0  0  0  ]\n";
  EXPECT_EQ(PrintedSamples(r.out, 0), identity);
  // The name keeps the step as typed, 6.9, not the 6 used.
  EXPECT_EQ(AutogenName(r.out), kStem + "6.9_");
  EXPECT_EQ(MaxDifference(ReadVolume(dir / "identity.mha"), moving), 0.0);

  // The second run (VectorFieldSpacing 2) was offered nothing: no file has its candidate name.
  EXPECT_EQ(PrintedSamples(r.out, 1), PrintedSamples(r.out, 2));
  // The four pairs alone determine the field, so the record after the count changes nothing.
  EXPECT_EQ(PrintedSamples(r.out, 1), SampleLines(Spline(four), fixed, 2));
  EXPECT_EQ(MaxDifference(ReadVolume(dir / "one.mha"), ReadVolume(dir / "one-more.mha")), 0.0);
}

TEST_F(ThinPlateSpline, StepsBelowOneAreRefusedBeforeTheLandmarkFileIsAsked)
{
  UseImages(Blob(12, 12, 6, 6, 6, 3), Blob(12, 12, 6, 7, 5, 3));
  // 0.9 is refused as well as 0 and negatives: the bound is 1, not positivity.
  for (const char * value : { "0", "0.9", "-3", "-0.5" })
  {
    const RunResult r = Run(SplineAnswers(false, std::string(value) + "\n") + kInfo);
    ASSERT_EQ(r.status, 0) << value << r.err;
    EXPECT_NE(r.err.find(std::string("Exception caught ! Please try again\nThe value ") + value +
                         " of VectorFieldSpacing is out of range: the field is sampled every VectorFieldSpacing "
                         "voxels, so it must be at least 1.\n"),
              std::string::npos)
      << value << r.err;
    EXPECT_EQ(r.out.find(kLandmarkPrompt), std::string::npos) << value;
    EXPECT_EQ(r.err.find("reading landmark positions..."), std::string::npos) << value;
    // The history keeps the moving image's name as loaded.
    EXPECT_EQ(AutogenName(r.out), "movingR1");
  }
}

TEST_F(ThinPlateSpline, UnreadableLandmarkFilesAreRefused)
{
  UseImages(Blob(12, 12, 6, 6, 6, 3), Blob(12, 12, 6, 7, 5, 3));
  struct Case
  {
    const char * name;
    const char * text; // nullptr: no such file
    const char * why;  // the line after "Error reading file.", after the file's name
  };
  // Empty files, words, negatives and 2147483648, one past the largest int, all get this message.
  const std::string noCount = "does not begin with the number of its landmark pairs (a whole number from 0 to "
                              "2147483647; then six numbers a pair: source x y z, target x y z, in the images' "
                              "physical coordinates).";
  const std::string pairs = " (six numbers a pair: source x y z, target x y z).";
  const std::string announces3 = "announces 3 landmark pairs but holds 2" + pairs;
  const std::string announces2 = "announces 2 landmark pairs but holds 1" + pairs;
  // The count 2147483647 itself is accepted; the refusal is that only one pair follows.
  const std::string announcesAll = "announces 2147483647 landmark pairs but holds 1" + pairs;
  // A letter, or a line cut short, ends the reading at that pair, so only the pairs before it
  // count.
  const Case cases[] = {
    { "missing.txt", nullptr, "cannot be opened: No such file or directory." },
    { "words.txt", "two\n1 2 3 4 5 6\n", noCount.c_str() },
    { "negative.txt", "-1\n1 2 3 4 5 6\n", noCount.c_str() },
    { "short.txt", "3\n1 2 3 4 5 6\n7 8 9 10 11 12\n", announces3.c_str() },
    { "cut.txt", "2\n1 2 3 4 5 6\n7 8 9 10 11\n", announces2.c_str() },
    { "letter.txt", "2\n1 2 3 4 5 6\n7 8 x 10 11 12\n", announces2.c_str() },
    { "huge.txt", "2147483647\n1 2 3 4 5 6\n", announcesAll.c_str() },
    { "beyond.txt", "2147483648\n1 2 3 4 5 6\n", noCount.c_str() },
    { "empty.txt", "", noCount.c_str() },
  };
  for (const Case & c : cases)
  {
    if (c.text != nullptr)
    {
      WriteLandmarks(c.name, c.text);
    }
    const RunResult r = Run(SplineAnswers(false, "4\n") + c.name + "\n" + kInfo);
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    // stderr must hold the whole sequence in this order: read attempt, reason, error block,
    // closing line.
    EXPECT_NE(r.err.find("reading landmark positions...\nError reading file.\nThe landmark file \"" +
                         std::string(c.name) + "\" " + c.why + "\nException caught ! Please try again\n" +
                         "Error reading landmark file.\n"),
              std::string::npos)
      << c.name << r.err;
    EXPECT_EQ(r.out.find("Deformation Field Generation..."), std::string::npos) << c.name;
    // A refused file writes no field.
    EXPECT_FALSE(FileExists(dir / (kStem + "4_DF.mha"))) << c.name;
    EXPECT_EQ(AutogenName(r.out), "movingR1") << c.name;
  }
}

TEST_F(ThinPlateSpline, SweepAsksTheLandmarkFilePerCombinationAndWritesThreeFilesEach)
{
  UseImages(Blob(16, 16, 8, 8, 8, 4), Blob(16, 16, 8, 9, 7, 4));
  WriteLandmarks("bend.txt", LandmarkText(kBending));
  // The range 5 to 15 by 5 gives 5, 10 and 15. The landmark file is asked once per combination, so
  // it is named three times.
  const RunResult r =
    Run(SplineAnswers(true, "5\n15\n5\nbend.txt\nbend.txt\nbend.txt\n") + kInfo + WriteOutAs("out.mha"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountOf(r.out, kLandmarkPrompt), 3);
  // The history ends at the sweep's last combination, 15.
  EXPECT_EQ(AutogenName(r.out), kStem + "15_");
  for (const char * value : { "5_", "10_", "15_" })
  {
    const std::string name = kStem + value;
    EXPECT_TRUE(FileExists(dir / (name + "DF.mha"))) << name;
    EXPECT_TRUE(FileExists(dir / (name + ".hdr"))) << name;
    EXPECT_TRUE(FileExists(dir / (name + ".hdr.jpg"))) << name;
    EXPECT_NE(r.out.find("Writing file " + name + ".hdr\n"), std::string::npos) << name;
  }
  // The step enters only the field: the three results are alike.
  EXPECT_EQ(MaxDifference(ReadVolume(dir / (kStem + "5_.hdr")), ReadVolume(dir / (kStem + "15_.hdr"))), 0.0);
  // The third printed samples belong to step 15: on 16 x 16 x 8 that gives x and y at 0 and 15,
  // and z at 0.
  EXPECT_EQ(PrintedSamples(r.out, 2), SampleLines(Spline(kBending), fixed, 15));
}

TEST_F(ThinPlateSpline, AcceptedSavedResultAsksNoLandmarkFile)
{
  UseImages(Blob(12, 12, 6, 6, 6, 3), Blob(12, 12, 6, 7, 5, 3));
  // A file under the step-10 result's generated name exists before the run, so the program offers
  // to load it.
  WriteVolume(fixed, dir / (kStem + "10_.hdr"));
  // The answers after the step take the saved file, so no landmark file may be asked.
  const RunResult r = Run(SplineAnswers(false, "10\n") + "1\n1\n" + kInfo);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Load the saved file instead of applying the operation?"), std::string::npos);
  EXPECT_EQ(r.out.find(kLandmarkPrompt), std::string::npos);
  EXPECT_EQ(r.out.find("Deformation Field Generation..."), std::string::npos);
  EXPECT_FALSE(FileExists(dir / (kStem + "10_DF.mha")));
}

TEST_F(ThinPlateSpline, CoordinatesBeyondTheRangeAreRefusedBeforeTheSplineIsSolved)
{
  UseImages(Blob(12, 12, 6, 6, 6, 3), Blob(12, 12, 6, 7, 5, 3));
  // Distances between such points overflow the spline's matrix.
  WriteLandmarks("far.txt", "2\n1e300 0 0 0 0 0\n5 5 5 1 2 3\n");
  const RunResult r = Run(SplineAnswers(false, "4\nfar.txt\n") + kInfo);
  ASSERT_EQ(r.status, 0) << r.err;
  // Coordinates are checked as they are read, before any sample or field.
  EXPECT_NE(r.err.find("reading landmark positions...\nException caught ! Please try again\nThe landmark coordinate "
                       "1e+300 is out of range: landmark coordinates must lie from -1e+12 to 1e+12.\n"),
            std::string::npos)
    << r.err;
  EXPECT_EQ(r.out.find("Deformation Field Generation..."), std::string::npos);
  EXPECT_FALSE(FileExists(dir / (kStem + "4_DF.mha")));
}

TEST_F(ThinPlateSpline, SetsThatTheSplineSolvesRunHoweverSmallOrThin)
{
  // A shift of (1, 1, 1) through five points spread 1e-9, and points within 1e-9 of one plane:
  // the toolkit solves both soundly, so both run and match the spline solved here.
  UseImages(Blob(12, 12, 6, 6, 6, 3), Blob(12, 12, 6, 7, 5, 3));
  const Pairs small = { { 0, 0, 0, 1, 1, 1 },          { 1e-9, 0, 0, 1 + 1e-9, 1, 1 },     { 0, 1e-9, 0, 1, 1 + 1e-9, 1 },
                        { 0, 0, 1e-9, 1, 1, 1 + 1e-9 }, { 3e-10, 4e-10, 2e-10, 1 + 3e-10, 1 + 4e-10, 1 + 2e-10 } };
  const Pairs thin = { { 0, 0, 0, 1, 1, 1 },          { 10, 0, 0, 11, 1, 1 },       { 0, 10, 0, 1, 11, 1 },
                       { 0, 0, 1e-9, 1, 1, 1 + 1e-9 }, { 5, 5, 0, 6.5, 6, 1 } };
  WriteLandmarks("small.txt", LandmarkText(small));
  WriteLandmarks("thin.txt", LandmarkText(thin));
  // Two runs in one session, step 3 on small.txt and step 4 on thin.txt; PrintedSamples tells them
  // apart by occurrence.
  const RunResult r = Run(SplineAnswers(false, "3\nsmall.txt\n") + SplineAnswers(false, "4\nthin.txt\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Exception caught"), std::string::npos) << r.err;
  EXPECT_EQ(PrintedSamples(r.out, 0), SampleLines(Spline(small), fixed, 3));
  EXPECT_EQ(PrintedSamples(r.out, 1), SampleLines(Spline(thin), fixed, 4));
}

TEST_F(ThinPlateSpline, OnASliceThePointsMustSpanTheSlice)
{
  // A one-slice picture: the spline's values in the slice's plane are unique (the bare toolkit
  // changes them by at most 2.2e-13 when the origin moves) for three or more source points in
  // the plane not on one line; collinear points, or a plane that is not the slice's, leave
  // them free (they change by 3 to 9 when the origin moves).
  UseImages(Blob(24, 24, 1, 11, 12, 0), Blob(24, 24, 1, 13, 11, 0));
  struct Case
  {
    const char * name;
    Pairs pairs;
    const char * refusal; // nullptr: the spline runs
  };
  // "two" is refused as collinear, since any two points lie on one line. "solid" runs because its
  // fourth point, at z = 5, lifts the set out of one plane.
  const Case cases[] = {
    { "three.txt", { { 2, 2, 0, 3, 2.5, 0 }, { 20, 3, 0, 19, 4, 0 }, { 4, 21, 0, 4, 19.5, 0 } }, nullptr },
    { "nine.txt",
      { { 2, 2, 0, 3, 2, 0 }, { 11, 2, 0, 11, 3, 0 }, { 20, 2, 0, 19, 2, 0 }, { 2, 11, 0, 3, 12, 0 },
        { 11, 11, 0, 13, 11, 0 }, { 20, 11, 0, 20, 10, 0 }, { 2, 20, 0, 2, 21, 0 }, { 11, 20, 0, 11, 18, 0 },
        { 20, 20, 0, 21, 20, 0 } },
      nullptr },
    { "solid.txt", { { 2, 2, 0, 3, 2, 0 }, { 20, 3, 0, 19, 4, 0 }, { 4, 21, 0, 4, 19, 0 }, { 10, 10, 5, 11, 10, 5 } },
      nullptr },
    { "line.txt", { { 2, 2, 0, 3, 2, 0 }, { 10, 10, 0, 11, 10, 0 }, { 20, 20, 0, 20, 21, 0 } },
      "The source points of the 3 landmark pairs of \"line.txt\" lie on one line: on a one-slice image the spline "
      "needs at least 3 source points in the slice that do not lie on one line (or 4 that do not lie in one "
      "plane)." },
    { "two.txt", { { 2, 2, 0, 3, 2, 0 }, { 20, 20, 0, 20, 21, 0 } }, "lie on one line" },
    { "across.txt", { { 10, 2, 0, 11, 2, 0 }, { 0, 12, 10, 1, 12, 10 }, { 10, 20, 0, 11, 20, 0 }, { 5, 8, 5, 6, 8, 5 } },
      "lie in one plane that is not the slice's" },
    { "above.txt", { { 2, 2, 5, 3, 2, 5 }, { 20, 3, 5, 19, 4, 5 }, { 4, 21, 5, 4, 19, 5 } },
      "lie in one plane that is not the slice's" },
  };
  for (const Case & c : cases)
  {
    WriteLandmarks(c.name, LandmarkText(c.pairs));
    // Each case reuses the one-slice images set above and samples every 8 voxels.
    const RunResult r = Run(SplineAnswers(false, "8\n") + c.name + "\n" + kInfo);
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    if (c.refusal == nullptr)
    {
      EXPECT_EQ(r.err.find("Exception caught"), std::string::npos) << c.name << r.err;
      EXPECT_EQ(PrintedSamples(r.out), SampleLines(Spline(c.pairs), fixed, 8)) << c.name;
      EXPECT_EQ(AutogenName(r.out), kStem + "8_") << c.name;
    }
    else
    {
      EXPECT_NE(r.err.find(c.refusal), std::string::npos) << c.name << r.err;
      EXPECT_EQ(r.out.find("Deformation Field Generation..."), std::string::npos) << c.name;
      // A refused set leaves the history at the moving image's name.
      EXPECT_EQ(AutogenName(r.out), "movingR1") << c.name;
    }
  }
  // A volume still needs four source points not in one plane.
  UseImages(Blob(12, 12, 6, 6, 6, 3), Blob(12, 12, 6, 7, 5, 3));
  const RunResult r = Run(SplineAnswers(false, "4\nthree.txt\n") + kInfo);
  // Three points always lie in one plane, so on a volume they are refused.
  EXPECT_NE(r.err.find("The source points of the 3 landmark pairs of \"three.txt\" lie in one plane: the spline "
                       "needs at least 4 source points that do not."),
            std::string::npos)
    << r.err;
}
