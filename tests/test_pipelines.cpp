// The operations' pipelines called directly with an image and typed values, and their
// results checked for what they mean on a volume of known spheres: the voxels of a sphere,
// kept means, arrival distances, a registration that brings the images together.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <sstream>

#include "Harness.h"
#include "registration/Deformable.h"
#include "stages/FilterOps.h"
#include "stages/IntensityOps.h"
#include "stages/LevelSetOps.h"
#include "stages/MorphologyOps.h"
#include "stages/SeededOps.h"

using namespace testkit;

namespace
{
// A closed ball of voxels. Holds compares integer squared distances, so a voxel exactly radius
// away counts as inside: for kBright, (15, 12, 8) is inside and (16, 12, 8) is not.
struct Sphere
{
  int x, y, z, radius;
  float value;
  bool Holds(int px, int py, int pz) const
  {
    return (px - x) * (px - x) + (py - y) * (py - y) + (pz - z) * (pz - z) <= radius * radius;
  }
};

// 32 x 32 x 16 voxels of 20 with two spheres that do not touch.
const Sphere kBright = { 10, 12, 8, 5, 200.0f };
// The centres are sqrt(12*12 + 9*9 + 0) = 15 voxels apart, more than the radii's sum of 9. Both
// balls lie wholly inside the grid, even when shifted by one in x, so VoxelsOf matches what
// Spheres draws.
const Sphere kDim = { 22, 21, 8, 4, 140.0f };
// The value of every voxel outside both spheres.
constexpr float kBackground = 20.0f;

// shiftX moves both spheres by +shiftX in x, because membership is tested at x - shiftX. The
// bright sphere is tested first, so it would win where the two overlapped.
Volume::Pointer
Spheres(int shiftX = 0)
{
  return MakeVolume(32, 32, 16, [shiftX](int x, int y, int z) {
    if (kBright.Holds(x - shiftX, y, z))
    {
      return kBright.value;
    }
    return kDim.Holds(x - shiftX, y, z) ? kDim.value : kBackground;
  });
}

// Counts by brute force over the same 32 x 32 x 16 grid that Spheres fills. For an unshifted
// sphere this equals the number of voxels Spheres gives its value.
long
VoxelsOf(const Sphere & sphere)
{
  long count = 0;
  for (int z = 0; z < 16; ++z)
  {
    for (int y = 0; y < 32; ++y)
    {
      for (int x = 0; x < 32; ++x)
      {
        count += sphere.Holds(x, y, z) ? 1 : 0;
      }
    }
  }
  return count;
}

// Uses exact float equality. It suits outputs whose voxels are set to exact marks such as 0, 100
// or 255, not smoothed values.
long
CountOfValue(const Volume * image, float value)
{
  const float * voxel = image->GetBufferPointer();
  const float * end = voxel + image->GetBufferedRegion().GetNumberOfPixels();
  long count = 0;
  for (; voxel != end; ++voxel)
  {
    count += *voxel == value ? 1 : 0;
  }
  return count;
}

// Sums in double over the whole buffered region, so rounding over 16384 voxels stays far below the
// 1e-3 relative tolerances used.
double
Mean(const Volume * image)
{
  const float * voxel = image->GetBufferPointer();
  const std::size_t n = image->GetBufferedRegion().GetNumberOfPixels();
  double sum = 0.0;
  for (std::size_t k = 0; k < n; ++k)
  {
    sum += voxel[k];
  }
  return sum / static_cast<double>(n);
}

float
At(const Volume * image, int x, int y, int z)
{
  Volume::IndexType index = { { x, y, z } };
  return image->GetPixel(index);
}

// Pairs voxels by buffer offset and takes the count from a alone, so both images must share the
// same grid and layout.
double
MeanAbsoluteDifference(const Volume * a, const Volume * b)
{
  const std::size_t n = a->GetBufferedRegion().GetNumberOfPixels();
  double sum = 0.0;
  for (std::size_t k = 0; k < n; ++k)
  {
    sum += std::fabs(a->GetBufferPointer()[k] - b->GetBufferPointer()[k]);
  }
  return sum / static_cast<double>(n);
}

SeedList
SeedsAt(std::vector<SeedPoint> points)
{
  return SeedList(std::move(points));
}

// Keeps what a pipeline prints out of the test's output.
class QuietOutput
{
public:
  // m_Text is declared before m_Old, so it is constructed first and its buffer exists when cout is
  // pointed at it. The old buffer is kept for the destructor.
  QuietOutput() : m_Old(std::cout.rdbuf(m_Text.rdbuf())) {}
  // Restores cout when the object goes out of scope. The object must therefore live past every
  // call whose printing a test reads.
  ~QuietOutput() { std::cout.rdbuf(m_Old); }
  // Returns everything printed since construction, not only the latest call's output.
  std::string Text() const { return m_Text.str(); }

private:
  std::ostringstream m_Text;
  std::streambuf * m_Old;
};
} // namespace

// 150 falls between the dim value 140 and the bright value 200. The test therefore expects the
// bright voxels at 255 and every other voxel, dim sphere included, at 0.
TEST(Pipelines, ThresholdKeepsTheBrightSphereAndNothingElse)
{
  const Volume::Pointer input = Spheres();
  const Volume::Pointer out =
    threshold::Threshold(input, ParameterValues(threshold::kParameters, { 150, 255, 0, 255 }, input));
  EXPECT_EQ(CountOfValue(out, 255.0f), VoxelsOf(kBright));
  // 32 * 32 * 16 = 16384 voxels in all.
  EXPECT_EQ(CountOfValue(out, 0.0f), 32 * 32 * 16 - VoxelsOf(kBright));
  EXPECT_EQ(At(out, kBright.x, kBright.y, kBright.z), 255.0f);
}

TEST(Pipelines, SmoothingAndDiffusionKeepTheMean)
{
  const Volume::Pointer input = Spheres();
  // A blur only spreads intensity around, so the mean must stay within 0.1 %.
  const Volume::Pointer smoothed = gaussian::Smooth(input, ParameterValues(gaussian::kParameters, { 2, 32 }, input));
  EXPECT_NEAR(Mean(smoothed), Mean(input), 1e-3 * Mean(input));
  // (15, 12, 8) is the bright sphere's outermost voxel on the x axis. Blurring mixes in background
  // there, so it falls below 200.
  EXPECT_LT(At(smoothed, kBright.x + kBright.radius, kBright.y, kBright.z), kBright.value);
  const Volume::Pointer diffused =
    diffusion::Diffuse(input, ParameterValues(diffusion::kParameters, { 5, 0.0625, 3 }, input));
  // The tolerance is looser than for the blur, at 1 %.
  EXPECT_NEAR(Mean(diffused), Mean(input), 1e-2 * Mean(input));
  // Edges are kept: the sphere's centre stays bright.
  EXPECT_NEAR(At(diffused, kBright.x, kBright.y, kBright.z), kBright.value, 1.0);
}

TEST(Pipelines, RescaleSigmoidAndGradientMapTheKnownValues)
{
  const Volume::Pointer input = Spheres();
  const Volume::Pointer rescaled = rescale::Rescale(input, ParameterValues(rescale::kParameters, { 0, 255 }, input));
  // The input spans 20 to 200, so the maximum 200 must land on 255. The corner voxel is background
  // (the minimum) and must land on 0.
  EXPECT_EQ(At(rescaled, kBright.x, kBright.y, kBright.z), 255.0f);
  EXPECT_EQ(At(rescaled, 0, 0, 0), 0.0f);
  const Volume::Pointer sigmoid =
    sigmoid::Sigmoid(input, ParameterValues(sigmoid::kParameters, { 0, 1, 10, 100 }, input));
  // The test expects the curve near 1 at 200 and near 0 at 20, the two values seen at the centre
  // and the corner.
  EXPECT_NEAR(At(sigmoid, kBright.x, kBright.y, kBright.z), 1.0, 1e-3);
  EXPECT_NEAR(At(sigmoid, 0, 0, 0), 0.0, 1e-3);
  const Volume::Pointer gradient = gradient::Magnitude(input, ParameterValues(gradient::kParameters, { 1 }, input));
  // Inside the bright sphere the image is flat at 200, so the gradient is near zero. At its
  // surface the step to 20 gives a magnitude above 20.
  EXPECT_LT(At(gradient, kBright.x, kBright.y, kBright.z), 1.0f);
  EXPECT_GT(At(gradient, kBright.x + kBright.radius, kBright.y, kBright.z), 20.0f);
}

TEST(Pipelines, DilationGrowsAndErosionShrinksTheSphereToZero)
{
  const Volume::Pointer input = Spheres();
  const Volume::Pointer mask =
    threshold::Threshold(input, ParameterValues(threshold::kParameters, { 150, 255, 0, 255 }, input));
  // The input is the 255/0 mask of the bright sphere, so growing and shrinking are measured by
  // counting 255s.
  const Volume::Pointer dilated = dilate::Dilate(mask, ParameterValues(dilate::kParameters, { 1, 255 }, mask));
  const Volume::Pointer eroded = erode::Erode(mask, ParameterValues(erode::kParameters, { 1, 255 }, mask));
  EXPECT_GT(CountOfValue(dilated, 255.0f), VoxelsOf(kBright));
  EXPECT_LT(CountOfValue(eroded, 255.0f), VoxelsOf(kBright));
  // A radius-5 ball survives one step of erosion, so some 255s must remain.
  EXPECT_GT(CountOfValue(eroded, 255.0f), 0);
  // Eroded voxels become 0.
  EXPECT_EQ(CountOfValue(eroded, 255.0f) + CountOfValue(eroded, 0.0f), 32 * 32 * 16);
}

TEST(Pipelines, MaskMultipliesVoxelByVoxel)
{
  const Volume::Pointer input = Spheres();
  mask::MaskImageType::Pointer maskImage = mask::MaskImageType::New();
  maskImage->SetRegions(input->GetLargestPossibleRegion());
  maskImage->Allocate();
  // An all-zero mask with one voxel set to 1. Every other output voxel becomes 0, background
  // included, and the centre keeps 200.
  maskImage->FillBuffer(0);
  mask::MaskImageType::IndexType centre = { { kBright.x, kBright.y, kBright.z } };
  maskImage->SetPixel(centre, 1);
  const Volume::Pointer out = mask::Apply(input, maskImage);
  EXPECT_EQ(CountOfValue(out, 0.0f), 32 * 32 * 16 - 1);
  EXPECT_EQ(At(out, kBright.x, kBright.y, kBright.z), kBright.value);
}

TEST(Pipelines, RegionGrowersTakeTheSeedsSphere)
{
  const Volume::Pointer input = Spheres();
  const SeedList bright = SeedsAt({ SeedPoint(kBright.x, kBright.y, kBright.z) });
  const Volume::Pointer confident =
    confidence::Grow(input, ParameterValues(confidence::kParameters, { 2.5, 5, 100 }, input), bright);
  // The grown region is exactly the bright sphere, marked with 100.
  EXPECT_EQ(CountOfValue(confident, 100.0f), VoxelsOf(kBright));
  // Connected threshold marks its region 255.
  const Volume::Pointer connected =
    connectedThreshold::Grow(input, ParameterValues(connectedThreshold::kParameters, { 100, 255 }, input), bright);
  EXPECT_EQ(CountOfValue(connected, 255.0f), VoxelsOf(kBright));
  const Volume::Pointer neighbours = neighbourhood::Grow(
    input, ParameterValues(neighbourhood::kParameters, { 1, 1, 1, 100, 255, 255 }, input), bright);
  EXPECT_GT(CountOfValue(neighbours, 255.0f), 0);
  // The test expects fewer voxels than the sphere holds, as its surface voxels have neighbours in
  // the background.
  EXPECT_LT(CountOfValue(neighbours, 255.0f), VoxelsOf(kBright));
  // The dim sphere is another region.
  EXPECT_EQ(At(connected, kDim.x, kDim.y, kDim.z), 0.0f);
}

TEST(Pipelines, FastMarchingArrivesAtTheDistanceOnUnitSpeed)
{
  // With speed 1 everywhere, arrival time should equal straight-line distance from the seed. Along
  // an axis from (0, 0, 0) that is the coordinate itself.
  const Volume::Pointer speed = MakeVolume(32, 32, 16, [](int, int, int) { return 1.0f; });
  const SeedList origin = SeedsAt({ SeedPoint(0, 0, 0) });
  const Volume::Pointer times =
    fastMarching::March(speed, ParameterValues(fastMarching::kParameters, { 100 }, speed), origin);
  EXPECT_EQ(At(times, 0, 0, 0), 0.0f);
  // Within half a voxel of the exact 10, allowing for the discrete march.
  EXPECT_NEAR(At(times, 10, 0, 0), 10.0, 0.5);
  EXPECT_NEAR(At(times, 0, 20, 0), 20.0, 0.5);
}

TEST(Pipelines, DemonsBringsTheMovingImageOntoTheFixedOne)
{
  const Volume::Pointer fixed = Spheres();
  // The moving image is the same volume shifted one voxel in +x.
  const Volume::Pointer moving = Spheres(1);
  DeformationFieldType::Pointer field;
  const Volume::Pointer warped =
    demons::Register(fixed, moving, ParameterValues(demons::kParameters, { 256, 7, 20, 1 }, nullptr), field);
  ASSERT_TRUE(field);
  // Registration must at least halve the voxel-wise disagreement with the fixed image.
  EXPECT_LT(MeanAbsoluteDifference(warped, fixed), 0.5 * MeanAbsoluteDifference(moving, fixed));
}

TEST(Pipelines, ThinPlateSplineThroughFixedLandmarksKeepsTheImage)
{
  const Volume::Pointer fixed = Spheres();
  const Volume::Pointer moving = Spheres(1);
  thinPlateSpline::TransformType::Pointer transform = thinPlateSpline::TransformType::New();
  // Five landmarks, not all in one plane, spread over the grid.
  const double points[5][3] = { { 1, 1, 1 }, { 30, 2, 3 }, { 4, 29, 5 }, { 6, 7, 14 }, { 20, 20, 8 } };
  auto * sources = transform->GetModifiableSourceLandmarks()->GetPoints();
  auto * targets = transform->GetModifiableTargetLandmarks()->GetPoints();
  for (unsigned int k = 0; k < 5; ++k)
  {
    thinPlateSpline::TransformType::InputPointType p;
    for (unsigned int i = 0; i < 3; ++i)
    {
      p[i] = points[k][i];
    }
    sources->InsertElement(k, p);
    // Each source equals its target, so the spline maps every point onto itself.
    targets->InsertElement(k, p);
  }
  // The spline's weights are computed from the landmarks just inserted, before the transform is
  // used.
  transform->ComputeWMatrix();
  DeformationFieldType::Pointer field;
  // Declared before Resample so that what Resample prints is captured.
  const QuietOutput quiet;
  const Volume::Pointer out = thinPlateSpline::Resample(
    fixed, moving, ParameterValues(thinPlateSpline::kParameters, { 4 }, nullptr), transform, field);
  // An identity transform leaves the moving image unchanged, so the output is compared with
  // moving, not fixed.
  EXPECT_LT(MaxDifference(out, moving), 1e-3);
  ASSERT_TRUE(field);
  DeformationFieldType::IndexType sampled = { { 8, 8, 8 } };
  EXPECT_LT(field->GetPixel(sampled).GetNorm(), 1e-6);
  // Sampled every 4 voxels: (8, 8, 8) is printed, (9, 8, 8) is not.
  EXPECT_NE(quiet.Text().find("[8, 8, 8]"), std::string::npos);
  // Only voxels whose coordinates are multiples of the sampling step 4 are printed, so (9, 8, 8)
  // must be absent.
  EXPECT_EQ(quiet.Text().find("[9, 8, 8]"), std::string::npos);
}

// Dice overlap with the sphere of the voxels that inside marks.
double
Overlap(const Volume * image, const std::function<bool(float)> & inside, const Sphere & sphere)
{
  long both = 0;
  long marked = 0;
  for (int z = 0; z < 16; ++z)
  {
    for (int y = 0; y < 32; ++y)
    {
      for (int x = 0; x < 32; ++x)
      {
        const bool in = inside(At(image, x, y, z));
        marked += in ? 1 : 0;
        both += in && sphere.Holds(x, y, z) ? 1 : 0;
      }
    }
  }
  // Dice is 2|A and B| / (|A| + |B|). For example, 500 marked voxels with 480 inside a 515-voxel
  // sphere give 960 / 1015, about 0.95.
  return 2.0 * static_cast<double>(both) / static_cast<double>(marked + VoxelsOf(sphere));
}

TEST(Pipelines, LevelSetsFindTheSeedsSphere)
{
  const Volume::Pointer input = Spheres();
  const SeedList bright = SeedsAt({ SeedPoint(kBright.x, kBright.y, kBright.z) });
  // Placed before the three segmentations so that each one's printed statistics are captured.
  const QuietOutput quiet;
  // The contour runs out from the seed and stops at the sphere's edge (0.86 measured).
  const Volume::Pointer contour = geodesic::Segment(
    input, ParameterValues(geodesic::kParameters, { 3, 1, -5, 20, 1, 0.02 }, input), bright);
  EXPECT_GT(Overlap(contour, [](float v) { return v == 255.0f; }, kBright), 0.8);
  EXPECT_EQ(At(contour, kDim.x, kDim.y, kDim.z), 0.0f);
  // The fuzzy object of the seed, refined by the Canny level set: positive inside (0.91 measured).
  const Volume::Pointer refined = hybrid::Segment(
    input, ParameterValues(hybrid::kParameters, { 200, 100, 1, 1, 0, 1, 1, 127.5, 5 }, input), bright);
  EXPECT_GT(Overlap(refined, [](float v) { return v > 0.0f; }, kBright), 0.85);
  // The Laplacian level set from a model inside the sphere keeps to it on the flat interior.
  const Sphere inner = { kBright.x, kBright.y, kBright.z, 3, 1.0f };
  const Volume::Pointer model =
    MakeVolume(32, 32, 16, [&inner](int x, int y, int z) { return inner.Holds(x, y, z) ? 1.0f : 0.0f; });
  ImageType::ConstPointer speed;
  const Volume::Pointer levelSet = laplacian::Segment(
    input, ParameterValues(laplacian::kParameters, { 1, 0.5, 0.02, 10 }, input), model, speed);
  EXPECT_EQ(At(levelSet, kBright.x, kBright.y, kBright.z), 255.0f);
  EXPECT_EQ(At(levelSet, 0, 0, 0), 0.0f);
  EXPECT_GT(Overlap(levelSet, [](float v) { return v == 255.0f; }, inner), 0.9);
  // The speed image is handed back through the last argument, so the pointer must be set after the
  // call.
  EXPECT_TRUE(speed);
  // Every run prints its statistics, with the contour's fixed 800 iterations.
  EXPECT_NE(quiet.Text().find("Max. no. iterations: 800\n"), std::string::npos);
}
