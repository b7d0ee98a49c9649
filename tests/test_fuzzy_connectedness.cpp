// The project's fuzzy-connectedness filter against a plain relaxation to the same fixed point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "FuzzyRelaxation.h"
#include "Harness.h"
#include "itkImageRegionConstIterator.h"
#include "itkImageRegionIteratorWithIndex.h"
#include "stages/SimpleFuzzyConnectednessImageFilter.h"

using namespace testkit;

namespace
{
using MaskType = itk::Image<unsigned char, 3>;
using FuzzyType = SimpleFuzzyConnectednessImageFilter<Volume, MaskType>;
using SceneType = FuzzyType::FuzzySceneType;

// One hand-built test volume: its sx × sy × sz size, the intensity of each voxel as a function of
// x, y and z, and the seed, mean, variance and threshold handed to the filter.
struct FuzzyCase
{
  const char * name;
  unsigned int sx, sy, sz;
  std::function<float(int, int, int)> value;
  Volume::IndexType seed; // relative to the region's start
  double mean;
  double variance;
  double threshold;
};

// Builds a fresh table on each call; every case aims at either ties between path strengths or a
// particular range of whole-number intensities.
std::vector<FuzzyCase>
Cases()
{
  std::vector<FuzzyCase> cases;
  // Few distinct values: many equal affinities and equal path strengths.
  cases.push_back({ "ties", 7, 6, 5,
                    [](int x, int y, int z) { return static_cast<float>((x * 7 + y * 3 + z * 5) % 4); },
                    { { 3, 2, 2 } }, 1.5, 2.0, 0.5 });
  // One constant value: every voxel but the seed gets that one affinity.
  cases.push_back({ "plateau", 6, 6, 4, [](int, int, int) { return 10.0f; }, { { 0, 0, 0 } }, 11.0, 3.0, 0.5 });
  // Two plateaus with a low wall between them that the strongest path must go around.
  cases.push_back({ "plateaus and a wall", 9, 7, 3,
                    [](int x, int y, int) {
                      // The wall covers y = 0 to 5 of the 7 rows, so the one gap is the row y = 6,
                      // and a path from the seed at x = 1 must climb to that row to reach the
                      // right plateau.
                      if (x == 4 && y < 6)
                      {
                        return 0.0f;
                      }
                      // The left plateau equals the mean of 100 exactly; the right one lies 10
                      // below it, so it gets a weaker affinity.
                      return x < 4 ? 100.0f : 90.0f;
                    },
                    { { 1, 1, 1 } }, 100.0, 50.0, 0.3 });
  // A line of voxels, the seed at its end.
  cases.push_back({ "line", 12, 1, 1, [](int x, int, int) { return static_cast<float>(x * x); }, { { 11, 0, 0 } },
                    100.0, 400.0, 0.4 });
  // A mean far from every value: no affinity at all, only the seed is in the object.
  cases.push_back({ "no affinity", 5, 5, 5, [](int x, int, int) { return static_cast<float>(x); }, { { 2, 2, 2 } },
                    1e6, 1.0, 0.5 });
  // Whole numbers below zero, and spans that need a second byte per voxel, that exceed
  // 65535, or values beyond 32 bits: each takes its own way to the affinities.
  cases.push_back({ "negative whole numbers", 6, 5, 4,
                    [](int x, int y, int z) { return static_cast<float>(-1000 - (x * 3 + y + z) % 7); },
                    { { 2, 2, 1 } }, -1003.0, 4.0, 0.5 });
  // Intensities 0, 300, 600 and 900: a span of 900.
  cases.push_back({ "span of two bytes", 7, 5, 4,
                    [](int x, int y, int z) { return static_cast<float>(300 * ((x + 2 * y + z) % 4)); },
                    { { 0, 0, 0 } }, 300.0, 90000.0, 0.5 });
  // Intensities 0, 40000 and 80000: a span of 80000.
  cases.push_back({ "span beyond the table", 7, 5, 4,
                    [](int x, int y, int z) { return static_cast<float>(40000 * ((x * y + z) % 3)); },
                    { { 1, 1, 1 } }, 40000.0, 2e9, 0.5 });
  // Intensities 3e9, 3e9 + 256 and 3e9 + 512 all exceed the signed 32-bit maximum of 2147483647,
  // and stay distinct in float because floats near 3e9 are 256 apart.
  cases.push_back({ "whole numbers beyond 32 bits", 7, 5, 4,
                    [](int x, int y, int) { return 3.0e9f + 256.0f * static_cast<float>((x + y) % 3); },
                    { { 3, 2, 1 } }, 3.0e9 + 256.0, 1e5, 0.5 });
  // Threshold 0 keeps every voxel with any connection.
  cases.push_back({ "threshold 0", 6, 5, 4, [](int x, int y, int z) { return static_cast<float>(x + y - z); },
                    { { 5, 4, 3 } }, 3.0, 2.0, 0.0 });
  return cases;
}

// Runs the filter once and compares every voxel of its fuzzy scene with the relaxation's result,
// and every voxel of its mask with that result cut at the threshold; `label` names the failing
// case.
void
ExpectMatchesReference(const Volume * image, const Volume::IndexType & seed, double mean, double variance,
                       double threshold, const std::string & label)
{
  FuzzyType::Pointer fuzzy = FuzzyType::New();
  fuzzy->SetInput(image);
  fuzzy->SetObjectSeed(seed);
  fuzzy->SetMean(mean);
  fuzzy->SetVariance(variance);
  fuzzy->SetThreshold(threshold);
  fuzzy->Update();

  // `expected[n]` is read in the region iterator's order, so the reference must lay out its values
  // x fastest, then y, then z.
  const std::vector<unsigned short> expected = fuzzyrelaxation::FifoScene(image, seed, mean, variance);
  const Volume::RegionType region = image->GetLargestPossibleRegion();
  // ASSERT returns at once, so the loop below never walks a mask whose buffer does not cover the
  // whole region.
  ASSERT_EQ(fuzzy->GetOutput()->GetBufferedRegion(), region) << label;
  itk::ImageRegionConstIterator<SceneType> scene(fuzzy->GetFuzzyScene(), region);
  itk::ImageRegionConstIterator<MaskType> mask(fuzzy->GetOutput(), region);
  int sceneMismatches = 0;
  int maskMismatches = 0;
  // The scene and mask iterators walk the same region, so they step together and stay on the same
  // voxel as `n`.
  for (std::size_t n = 0; !scene.IsAtEnd(); ++scene, ++mask, ++n)
  {
    sceneMismatches += scene.Get() != expected[n];
    // The cut is strict. Threshold 0.5 gives 32767.5, so a strength of 32768 is inside and 32767
    // is outside; threshold 0 keeps any strength above 0.
    const unsigned char inside = expected[n] > 65535.0 * threshold ? 255 : 0;
    maskMismatches += mask.Get() != inside;
  }
  EXPECT_EQ(sceneMismatches, 0) << label;
  EXPECT_EQ(maskMismatches, 0) << label;
}
} // namespace

TEST(FuzzyConnectedness, MatchesTheBruteForceRelaxation)
{
  for (const FuzzyCase & c : Cases())
  {
    Volume::Pointer image = MakeVolume(c.sx, c.sy, c.sz, c.value);
    ExpectMatchesReference(image, c.seed, c.mean, c.variance, c.threshold, c.name);
  }
}

TEST(FuzzyConnectedness, MatchesTheBruteForceRelaxationOnRandomVolumes)
{
  // A fixed seed makes every trial the same on each run, so a failing label can be rerun.
  std::mt19937 random(7);
  for (int trial = 0; trial < 25; ++trial)
  {
    // Sizes range from 2 to 8 in x, 1 to 6 in y and 1 to 5 in z.
    const unsigned int sx = 2 + random() % 7, sy = 1 + random() % 6, sz = 1 + random() % 5;
    // Half the volumes take few distinct values, for ties.
    const bool coarse = trial % 2 == 0;
    std::vector<float> values(sx * sy * sz);
    std::uniform_real_distribution<float> uniform(0.0f, 20.0f);
    for (float & v : values)
    {
      // Coarse volumes hold the whole numbers 0 to 4 around a mean of 2; the others hold values
      // from 0 to 20 around a mean of 10.
      v = coarse ? static_cast<float>(random() % 5) : uniform(random);
    }
    Volume::Pointer image =
      MakeVolume(sx, sy, sz, [&](int x, int y, int z) { return values[x + sx * (y + sy * static_cast<unsigned>(z))]; });
    Volume::IndexType seed = { { static_cast<long>(random() % sx), static_cast<long>(random() % sy),
                                 static_cast<long>(random() % sz) } };
    const double mean = coarse ? 2.0 : 10.0;
    // Variance ranges from 1 to 40.
    const double variance = 1.0 + (random() % 40);
    std::ostringstream label;
    label << "trial " << trial << " (" << sx << " x " << sy << " x " << sz << ")";
    ExpectMatchesReference(image, seed, mean, variance, 0.5, label.str());
  }
}

TEST(FuzzyConnectedness, OutputKeepsTheInputGeometryAndIndexSpace)
{
  Volume::Pointer image = MakeVolume(6, 5, 4, [](int x, int, int z) { return static_cast<float>(x + z); });
  Volume::RegionType region = image->GetLargestPossibleRegion();
  // With size 6 × 5 × 4, the region spans x 3 to 8, y −2 to 2 and z 10 to 13, so the seed (5, 0,
  // 12) is inside only in this shifted index space.
  Volume::IndexType start = { { 3, -2, 10 } };
  region.SetIndex(start);
  image->SetRegions(region);
  const double spacing[3] = { 0.5, 1.25, 3.0 };
  const double origin[3] = { -12.5, 4.0, 100.0 };
  image->SetSpacing(spacing);
  image->SetOrigin(origin);
  Volume::DirectionType direction;
  // Row and column swapped with one sign flipped: a 90-degree rotation about z.
  direction.Fill(0.0);
  direction[0][1] = 1.0;
  direction[1][0] = -1.0;
  direction[2][2] = 1.0;
  image->SetDirection(direction);

  // The seed is an index of the image's own index space.
  Volume::IndexType seed = { { 5, 0, 12 } };
  // Checks that both the filter and the reference work on a region that does not start at zero.
  ExpectMatchesReference(image, seed, 6.0, 4.0, 0.5, "shifted region");

  FuzzyType::Pointer fuzzy = FuzzyType::New();
  fuzzy->SetInput(image);
  fuzzy->SetObjectSeed(seed);
  fuzzy->SetMean(6.0);
  fuzzy->SetVariance(4.0);
  // The threshold is left unset here; only the seed's own mask and scene values are checked below.
  fuzzy->Update();
  const MaskType * out = fuzzy->GetOutput();
  EXPECT_EQ(out->GetLargestPossibleRegion(), image->GetLargestPossibleRegion());
  EXPECT_EQ(out->GetSpacing(), image->GetSpacing());
  EXPECT_EQ(out->GetOrigin(), image->GetOrigin());
  EXPECT_EQ(out->GetDirection(), image->GetDirection());
  EXPECT_EQ(out->GetPixel(seed), 255);
  // The seed always has full strength 65535.
  EXPECT_EQ(fuzzy->GetFuzzyScene()->GetPixel(seed), 65535);
}

TEST(FuzzyConnectedness, RefusesAVarianceOfZeroOrBelowAndASeedOutside)
{
  Volume::Pointer image = MakeVolume(4, 4, 4, [](int x, int, int) { return static_cast<float>(x); });
  struct Refused
  {
    double variance;
    Volume::IndexType seed;
    const char * text;
  };
  // NaN must be refused as well: any test of the form "greater than 0" is false for NaN. Seed (4,
  // 0, 0) lies one past the last x of 3, and (0, −1, 0) lies one before the first y.
  const Refused cases[] = {
    { 0.0, { { 1, 1, 1 } }, "variance of the fuzzy affinity must be greater than 0" },
    { -2.0, { { 1, 1, 1 } }, "variance of the fuzzy affinity must be greater than 0" },
    { std::numeric_limits<double>::quiet_NaN(), { { 1, 1, 1 } }, "variance of the fuzzy affinity must be greater than 0" },
    { 1.0, { { 4, 0, 0 } }, "lies outside the image region" },
    { 1.0, { { 0, -1, 0 } }, "lies outside the image region" },
  };
  for (const Refused & c : cases)
  {
    FuzzyType::Pointer fuzzy = FuzzyType::New();
    fuzzy->SetInput(image);
    fuzzy->SetObjectSeed(c.seed);
    fuzzy->SetVariance(c.variance);
    try
    {
      fuzzy->Update();
      // Reaching this line means `Update` did not throw.
      ADD_FAILURE() << "no failure for variance " << c.variance << " and seed " << c.seed;
    }
    catch (const itk::ExceptionObject & e)
    {
      // Only a substring of the description is matched.
      EXPECT_NE(std::string(e.GetDescription()).find(c.text), std::string::npos) << e.GetDescription();
    }
  }
}

TEST(FuzzyConnectedness, AffinityIsAWholeNumberAndNaNCountsAsNone)
{
  EXPECT_EQ(FuzzyType::Affinity(5.0, 5.0, 5.0, 1.0), 65535);
  // From 4 and 6 the result is full strength, so the pair is judged by its midpoint of 5, which
  // equals the mean.
  EXPECT_EQ(FuzzyType::Affinity(4.0, 6.0, 5.0, 1.0), 65535);
  // 65535 * exp(-0.5) = 39748.7...
  EXPECT_EQ(FuzzyType::Affinity(6.0, 6.0, 5.0, 1.0), 39748);
  // A midpoint 1e30 away from the mean makes the exponential underflow to zero.
  EXPECT_EQ(FuzzyType::Affinity(1e30, 1e30, 0.0, 1.0), 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(FuzzyType::Affinity(nan, 1.0, 0.0, 1.0), 0);
  // −inf and +inf have no finite midpoint, and two infinities lie infinitely far from the mean;
  // both count as no affinity.
  EXPECT_EQ(FuzzyType::Affinity(inf, -inf, 0.0, 1.0), 0);
  EXPECT_EQ(FuzzyType::Affinity(inf, inf, 0.0, 1.0), 0);
}

TEST(FuzzyConnectedness, NonFiniteVoxelsCutPathsWithoutFailing)
{
  // A NaN slab splits the volume: beyond it only paths of affinity 0 remain.
  Volume::Pointer image = MakeVolume(8, 4, 4, [](int x, int, int) {
    return x == 4 ? std::numeric_limits<float>::quiet_NaN() : 3.0f;
  });
  FuzzyType::Pointer fuzzy = FuzzyType::New();
  fuzzy->SetInput(image);
  fuzzy->SetObjectSeed({ { 0, 0, 0 } });
  fuzzy->SetMean(3.0);
  fuzzy->SetVariance(1.0);
  fuzzy->Update();
  // Every voxel on the seed's side equals the mean, so it is reached at full strength.
  EXPECT_EQ(fuzzy->GetOutput()->GetPixel({ { 3, 3, 3 } }), 255);
  // The NaN voxel itself has no affinity to any neighbour and stays outside.
  EXPECT_EQ(fuzzy->GetOutput()->GetPixel({ { 4, 0, 0 } }), 0);
  EXPECT_EQ(fuzzy->GetOutput()->GetPixel({ { 7, 3, 3 } }), 0);
  // Every path past x = 4 crosses the slab, so the strongest path to these voxels is 0.
  EXPECT_EQ(fuzzy->GetFuzzyScene()->GetPixel({ { 7, 3, 3 } }), 0);
}
