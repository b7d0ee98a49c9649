// Running the general registration framework and applying its transform, through the built program.
#include <gtest/gtest.h>

#include <cmath>

#include "Harness.h"
#include "RegistrationSession.h"
#include "itkImageRegionConstIterator.h"
#include "itkNearestNeighborInterpolateImageFunction.h"
#include "itkResampleImageFilter.h"
#include "itkTranslationTransform.h"

using namespace testkit;
using namespace regsession;

namespace
{
// A smooth blob of height 100 around (cx, cy, cz) on a 24 x 24 x 16 grid.
Volume::Pointer
Blob(double cx, double cy, double cz)
{
  // A Gaussian of sigma 3 and peak 100 at (cx, cy, cz). The centre need not be a voxel, and the
  // blob has no flat region, so a metric has a slope everywhere.
  return MakeVolume(24, 24, 16, [=](int x, int y, int z) {
    const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz);
    return static_cast<float>(100.0 * std::exp(-r2 / (2.0 * 3.0 * 3.0)));
  });
}

// The moving image resampled by hand onto the fixed grid through a translation.
Volume::Pointer
Translated(const Volume * moving, const Volume * fixed, double dx, double dy, double dz)
{
  using TransformType = itk::TranslationTransform<double, 3>;
  // The offset is physical. The transform maps a point p of the fixed grid to p + offset in the
  // moving image.
  TransformType::Pointer transform = TransformType::New();
  TransformType::OutputVectorType offset;
  offset[0] = dx;
  offset[1] = dy;
  offset[2] = dz;
  transform->Translate(offset);
  using ResampleType = itk::ResampleImageFilter<Volume, Volume, double>;
  ResampleType::Pointer resample = ResampleType::New();
  // Nearest-neighbour interpolation copies voxel values exactly, which lets the tests require a
  // MaxDifference of 0.
  resample->SetInterpolator(itk::NearestNeighborInterpolateImageFunction<Volume, double>::New());
  resample->SetTransform(transform);
  resample->SetInput(moving);
  // The output takes its size, origin, spacing and direction from the fixed image.
  resample->SetOutputParametersFromImage(fixed);
  // Fixed points mapped outside the moving image take 255, the value the tests expect from the
  // program's own apply step.
  resample->SetDefaultPixelValue(255.0);
  resample->Update();
  return resample->GetOutput();
}

// Checks size, origin and spacing only; direction is not compared.
void
ExpectSameGrid(const Volume * result, const Volume * fixed)
{
  EXPECT_EQ(result->GetLargestPossibleRegion().GetSize(), fixed->GetLargestPossibleRegion().GetSize());
  for (unsigned int axis = 0; axis < 3; ++axis)
  {
    EXPECT_DOUBLE_EQ(result->GetOrigin()[axis], fixed->GetOrigin()[axis]) << axis;
    EXPECT_DOUBLE_EQ(result->GetSpacing()[axis], fixed->GetSpacing()[axis]) << axis;
  }
}

class RegistrationRun : public ::testing::Test
{
protected:
  // ExitAnswers is always appended, so every session ends by itself after the given answers.
  RunResult Run(const std::string & answers) { return RunVoxelmere(dir.Path(), answers + ExitAnswers()); }
  // A fresh directory per test, so files such as a saved movingR1.hdr never carry over between
  // tests.
  TempDir dir;
};
} // namespace

TEST_F(RegistrationRun, TranslatedCopyRegistersBackToItsTranslation)
{
  // The moving blob lies 3, -2 and 1 voxels from the fixed one: the transform maps fixed points onto it.
  Volume::Pointer fixed = Blob(11, 12, 8);
  // Blob centres differ by (3, -2, 1), the translation that maps fixed points onto the moving
  // blob.
  Volume::Pointer moving = Blob(14, 10, 9);
  WriteVolume(fixed, dir / "fixed.mha");
  WriteVolume(moving, dir / "moving.mha");
  const RunResult r = Run(TwoImageAnswers("fixed.mha", "moving.mha") + "7\n0 0 0\n" +
                          OptimizerAnswers("1", "0.001", "200") + "9\n" + kInfo + "10\n1\n" + WriteOutAs("out.mha") +
                          kInfo);
  ASSERT_EQ(r.status, 0) << r.err;
  // The initial parameters [0, 0, 0] are printed, with the first iteration line following straight
  // after.
  EXPECT_NE(r.out.find("Transform :Translation\n[0, 0, 0]\n0   "), std::string::npos);
  const std::vector<IterationLine> lines = IterationLines(r.out);
  ASSERT_GE(lines.size(), 2u);
  for (std::size_t i = 0; i < lines.size(); ++i)
  {
    // Iterations are numbered from 0 with no gaps.
    EXPECT_EQ(lines[i].iteration, i);
  }
  const std::vector<double> & last = lines.back().position;
  ASSERT_EQ(last.size(), 3u) << lines.back().text;
  EXPECT_NEAR(last[0], 3.0, 1.0);
  EXPECT_NEAR(last[1], -2.0, 1.0);
  EXPECT_NEAR(last[2], 1.0, 1.0);
  // The metric value must fall from the first iteration to the last.
  EXPECT_LT(lines.back().value, lines.front().value);
  EXPECT_EQ(AutogenName(r.out, 0), "movingR1RgILRgTTRRgMMSRgORSGD");

  // Applying the result brings the moving blob onto the fixed grid; outside the moving image, 255.
  Volume::Pointer out = ReadVolume(dir / "out.mha");
  ExpectSameGrid(out, fixed);
  // The program's applied result must match the hand resampling voxel for voxel at the expected
  // translation.
  EXPECT_EQ(MaxDifference(out, Translated(moving, fixed, 3, -2, 1)), 0.0);
  EXPECT_EQ(AutogenName(r.out, 1), "fixedR1RgTTR");
}

TEST_F(RegistrationRun, ApplyResamplesOntoTheFixedGridWith255Outside)
{
  Volume::Pointer fixed = MakeVolume(16, 16, 8, [](int, int, int) { return 0.0f; });
  const double fixedSpacing[3] = { 1.0, 1.0, 2.0 };
  const double fixedOrigin[3] = { 0.5, -1.0, 0.0 };
  fixed->SetSpacing(fixedSpacing);
  fixed->SetOrigin(fixedOrigin);
  // Moving voxels hold 1 + x + 20y + 100z, so a wrong voxel would almost always show as a
  // difference. Background 0 in the fixed image is never a moving value.
  Volume::Pointer moving =
    MakeVolume(20, 12, 6, [](int x, int y, int z) { return static_cast<float>(1 + x + 20 * y + 100 * z); });
  const double movingSpacing[3] = { 1.5, 1.0, 2.0 };
  const double movingOrigin[3] = { 2.0, -1.0, 1.0 };
  moving->SetSpacing(movingSpacing);
  moving->SetOrigin(movingOrigin);
  WriteVolume(fixed, dir / "fixed.mha");
  WriteVolume(moving, dir / "moving.mha");

  // Typed initial parameters alone leave the transform where it is; a run without iterations
  // hands them to the transform.
  const RunResult r = Run(TwoImageAnswers("fixed.mha", "moving.mha") + "7\n3 0 0\n" + "10\n1\n" +
                          WriteOutAs("before.mha") + OptimizerAnswers("1", "0.01", "0") + "9\n" + "10\n1\n" +
                          WriteOutAs("after.mha"));
  ASSERT_EQ(r.status, 0) << r.err;
  // A run of zero iterations prints no iteration lines.
  EXPECT_TRUE(IterationLines(r.out).empty());
  Volume::Pointer before = ReadVolume(dir / "before.mha");
  Volume::Pointer after = ReadVolume(dir / "after.mha");
  ExpectSameGrid(before, fixed);
  ExpectSameGrid(after, fixed);
  Volume::Pointer expected = Translated(moving, fixed, 3, 0, 0);
  EXPECT_EQ(MaxDifference(before, Translated(moving, fixed, 0, 0, 0)), 0.0);
  EXPECT_EQ(MaxDifference(after, expected), 0.0);
  // Fixed points whose image lies beyond the moving image's y range take 255.
  itk::ImageRegionConstIterator<Volume> it(after, after->GetLargestPossibleRegion());
  int outside = 0;
  for (; !it.IsAtEnd(); ++it)
  {
    outside += it.Get() == 255.0f ? 1 : 0;
  }
  // Fixed y spans physical -1 to 14 and moving y spans -1 to 10. The fixed rows at 11 to 14 map
  // outside the moving image: 4 rows * 16 * 8 = 512 voxels at least. Other voxels outside in z add
  // to that.
  EXPECT_GT(outside, 16 * 4 * 8);
  // Not every voxel may be 255; some must fall inside the moving image.
  EXPECT_LT(outside, 16 * 16 * 8);
}

TEST_F(RegistrationRun, ApplyAfterCentroidAlignmentMovesByIt)
{
  auto ball = [](int cx, int cy, int cz) {
    return MakeVolume(16, 16, 8, [=](int x, int y, int z) {
      const int dx = x - cx, dy = y - cy, dz = z - cz;
      // A ball of radius 2 (squared distance at most 4) of value 200.
      return dx * dx + dy * dy + dz * dz <= 4 ? 200.0f : 0.0f;
    });
  };
  Volume::Pointer fixed = ball(8, 8, 4);
  Volume::Pointer moving = ball(10, 7, 3);
  WriteVolume(fixed, dir / "fixed.mha");
  WriteVolume(moving, dir / "moving.mha");
  const RunResult r = Run(TwoImageAnswers("fixed.mha", "moving.mha") + "8\n2\n10\n1\n" + WriteOutAs("out.mha") + kInfo);
  ASSERT_EQ(r.status, 0) << r.err;
  Volume::Pointer out = ReadVolume(dir / "out.mha");
  // The centres differ by (2, -1, -1), and the applied result must equal that translation exactly.
  EXPECT_EQ(MaxDifference(out, Translated(moving, fixed, 2, -1, -1)), 0.0);
  EXPECT_EQ(AutogenName(r.out), "fixedR1RgTAf");
}

TEST_F(RegistrationRun, EveryObserverPrintsEveryIterationAndEveryRunStartsAfresh)
{
  WriteVolume(Blob(11, 12, 8), dir / "fixed.mha");
  WriteVolume(Blob(13, 12, 8), dir / "moving.mha");
  // Two set-ups, the last with 4.7 iterations (4); then the same run again.
  const RunResult r = Run(TwoImageAnswers("fixed.mha", "moving.mha") + "7\n1.5 -2 0\n" +
                          OptimizerAnswers("1", "0.01", "9") + OptimizerAnswers("0.5", "0.01", "4.7") + "9\n9\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountOf(r.out, "Transform :Translation\n[1.5, -2, 0]\n"), 2);
  const std::vector<IterationLine> lines = IterationLines(r.out);
  // 16 lines: two runs of 4 iterations, each printed twice, once per observer.
  ASSERT_EQ(lines.size(), 16u);
  for (std::size_t i = 0; i < lines.size(); ++i)
  {
    EXPECT_EQ(lines[i].iteration, (i / 2) % 4) << lines[i].text;
    EXPECT_EQ(lines[i].text, lines[i ^ 1].text);
    EXPECT_EQ(lines[i].text, lines[(i + 8) % 16].text);
  }
  // The last set-up's settings hold: the first move is one maximum step of 0.5.
  const double dx = lines[0].position[0] - 1.5, dy = lines[0].position[1] + 2.0, dz = lines[0].position[2];
  // From the start (1.5, -2, 0), the first move has length 0.5, the value given in the last
  // set-up, not 1 from the first.
  EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 0.5, 1e-4);
}

TEST_F(RegistrationRun, RunOffersTheSavedResultBeforeItsReport)
{
  WriteVolume(Blob(11, 12, 8), dir / "fixed.mha");
  WriteVolume(Blob(13, 12, 8), dir / "moving.mha");
  const std::string ready = TwoImageAnswers("fixed.mha", "moving.mha") + "14\n1\n" + "7\n0 0 0\n" +
                            OptimizerAnswers("1", "0.01", "3");
  // Accepted: the file is loaded, nothing runs, and the codes are appended all the same.
  RunResult r = Run(ready + "9\n1\n1\n" + kInfo);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(FileExists(dir / "movingR1.hdr"));
  EXPECT_NE(r.out.find("It appears you have done this operation on this source file before.\n"
                       "Load the saved file instead of applying the operation?\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("Reading file movingR1.hdr\nOperation Complete!\n\n"), std::string::npos) << r.out;
  EXPECT_EQ(CountOf(r.out, "Performing registration"), 0);
  EXPECT_TRUE(IterationLines(r.out).empty());
  EXPECT_EQ(AutogenName(r.out), "movingR1RgILRgTTRRgMMSRgORSGD");
  // Declined: the run goes on.
  r = Run(ready + "9\n2\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // When declined, the prompt still comes first, then the registration runs its 3 iterations.
  EXPECT_LT(r.out.find("Load the saved file instead"), r.out.find("Performing registration"));
  EXPECT_EQ(IterationLines(r.out).size(), 3u);
}

TEST_F(RegistrationRun, RunWithoutImagesIsReportedByTheStage)
{
  WriteVolume(Blob(11, 12, 8), dir / "fixed.mha");
  const RunResult r = Run(LoadAnswers("fixed.mha") + kToRegistration + "7\n0 0 0\n" +
                          OptimizerAnswers("1", "0.01", "3") + "9\n" + kInfo);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Transform :Translation\n[0, 0, 0]\n"), std::string::npos);
  // With only the fixed image loaded, the run raises exactly one exception, which names
  // FixedImage. The name stays fixedR1 with no codes added.
  EXPECT_EQ(CountOf(r.err, "Exception caught ! Please try again\n"), 1);
  EXPECT_NE(r.err.find("FixedImage"), std::string::npos) << r.err;
  EXPECT_EQ(AutogenName(r.out), "fixedR1");
}

TEST_F(RegistrationRun, TransformWithAnotherParameterCountRunsAfterTheFirst)
{
  WriteVolume(Blob(11, 12, 8), dir / "fixed.mha");
  WriteVolume(Blob(13, 12, 8), dir / "moving.mha");
  // A translation run, then an affine one in the same pass.
  const RunResult r = Run(TwoImageAnswers("fixed.mha", "moving.mha") + "7\n0 0 0\n" +
                          OptimizerAnswers("0.1", "0.001", "3") + "9\n3\n2\n7\n1 0 0 0 1 0 0 0 1 0 0 0 0 0 0\n9\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountOf(r.err, "Exception caught"), 0) << r.err;
  const std::vector<IterationLine> lines = IterationLines(r.out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2].position.size(), 3u);
  EXPECT_EQ(lines[3].position.size(), 15u);
}
