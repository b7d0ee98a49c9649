// What the results of the filter, segmentation and registration operations mean, read from
// the built program's written output on a phantom of known spheres: a segmented sphere
// overlaps the true one, a smoothed volume keeps its mean and loses noise, a registered
// copy lands on the fixed spheres. These hold whatever pipeline the program builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Harness.h"
#include "OperationRuns.h"
#include "RegistrationSession.h"

using namespace testkit;

namespace
{
// 32 x 32 x 16 voxels of spacing 1: three spheres on a background of 20, with noise of
// standard deviation 4.
constexpr int kSizeX = 32;
constexpr int kSizeY = 32;
constexpr int kSizeZ = 16;
constexpr float kBackground = 20.0f;
constexpr double kNoise = 4.0;

struct Sphere
{
  double x, y, z, radius;
  float value;
};

enum SphereId
{
  kBright = 0,
  kMiddle = 1,
  kDim = 2
};

const Sphere kSpheres[] = { { 10, 11, 8, 5, 200.0f }, { 22, 11, 8, 4, 140.0f }, { 16, 23, 8, 4.5, 90.0f } };

// Sphere s moved by (dx, dy, dz) and grown by grow voxels.
Sphere
Moved(SphereId s, double dx = 0, double dy = 0, double dz = 0, double grow = 0)
{
  const Sphere & t = kSpheres[s];
  return { t.x + dx, t.y + dy, t.z + dz, t.radius + grow, t.value };
}

double
DistanceTo(const Sphere & s, int x, int y, int z)
{
  return std::sqrt((x - s.x) * (x - s.x) + (y - s.y) * (y - s.y) + (z - s.z) * (z - s.z));
}

bool
Inside(const Sphere & s, int x, int y, int z)
{
  return DistanceTo(s, x, y, z) <= s.radius;
}

// The phantom with every sphere moved by (dx, dy, dz); seed picks the noise.
Volume::Pointer
MakePhantom(double dx = 0, double dy = 0, double dz = 0, unsigned int seed = 20261215)
{
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, kNoise);
  return MakeVolume(kSizeX, kSizeY, kSizeZ, [&](int x, int y, int z) {
    float value = kBackground;
    for (int s = 0; s < 3; ++s)
    {
      if (Inside(Moved(static_cast<SphereId>(s), dx, dy, dz), x, y, z))
      {
        value = kSpheres[s].value;
      }
    }
    return static_cast<float>(value + noise(random));
  });
}

// A mask of the sphere: 255 inside, 0 outside.
Volume::Pointer
MakeSphereMask(const Sphere & s)
{
  return MakeVolume(kSizeX, kSizeY, kSizeZ, [&](int x, int y, int z) { return Inside(s, x, y, z) ? 255.0f : 0.0f; });
}

using Selected = std::function<bool(float)>;

// The values nearer to sphere s's value than to the background's or another sphere's.
Selected
InBand(SphereId s)
{
  static const float kEdges[] = { 170.0f, 240.0f, 115.0f, 170.0f, 55.0f, 115.0f };
  const float low = kEdges[2 * s];
  const float high = kEdges[2 * s + 1];
  return [low, high](float v) { return v > low && v < high; };
}

template <typename TVisit>
void
ForEachVoxel(const Volume * image, TVisit visit)
{
  const Volume::PixelType * voxel = image->GetBufferPointer();
  for (int z = 0; z < kSizeZ; ++z)
    for (int y = 0; y < kSizeY; ++y)
      for (int x = 0; x < kSizeX; ++x)
      {
        visit(x, y, z, *voxel++);
      }
}

// How the voxels that selected picks lie against a true sphere.
struct Overlap
{
  double dice = 0.0;
  double leak = 0.0; // picked voxels more than 1.5 voxels outside the sphere, per voxel of the sphere
  long picked = 0;
};

Overlap
OverlapWith(const Volume * image, const Selected & selected, const Sphere & truth)
{
  long both = 0, picked = 0, inside = 0, far = 0;
  ForEachVoxel(image, [&](int x, int y, int z, float value) {
    const bool in = Inside(truth, x, y, z);
    const bool on = selected(value);
    inside += in;
    picked += on;
    both += in && on;
    far += on && DistanceTo(truth, x, y, z) > truth.radius + 1.5;
  });
  Overlap o;
  o.picked = picked;
  o.dice = inside + picked == 0 ? 0.0 : 2.0 * both / static_cast<double>(inside + picked);
  o.leak = static_cast<double>(far) / static_cast<double>(inside);
  return o;
}

std::string
Describe(const Overlap & o)
{
  std::ostringstream text;
  text << "Dice " << o.dice << ", leak " << o.leak << ", " << o.picked << " voxels picked";
  return text.str();
}

// Mean and standard deviation of the voxels where where(x, y, z) holds.
struct Moments
{
  double mean = 0.0;
  double deviation = 0.0;
  long count = 0;
};

Moments
MomentsOf(const Volume * image, const std::function<bool(int, int, int)> & where)
{
  double sum = 0.0, squares = 0.0;
  long count = 0;
  ForEachVoxel(image, [&](int x, int y, int z, float value) {
    if (where(x, y, z))
    {
      sum += value;
      squares += static_cast<double>(value) * value;
      ++count;
    }
  });
  Moments m;
  m.count = count;
  if (count > 0)
  {
    m.mean = sum / count;
    m.deviation = std::sqrt(std::max(0.0, squares / count - m.mean * m.mean));
  }
  return m;
}

// Background voxels at least 3 voxels from every sphere and 2 from the volume's faces.
bool
FlatBackground(int x, int y, int z)
{
  if (x < 2 || y < 2 || z < 2 || x >= kSizeX - 2 || y >= kSizeY - 2 || z >= kSizeZ - 2)
  {
    return false;
  }
  for (int s = 0; s < 3; ++s)
  {
    if (DistanceTo(kSpheres[s], x, y, z) <= kSpheres[s].radius + 3)
    {
      return false;
    }
  }
  return true;
}

// The core of a sphere: 2 voxels inside its surface.
std::function<bool(int, int, int)>
Core(SphereId s)
{
  return [s](int x, int y, int z) { return Inside(Moved(s, 0, 0, 0, -2), x, y, z); };
}

bool
Everywhere(int, int, int)
{
  return true;
}

std::string
SeedOf(SphereId s)
{
  std::ostringstream text;
  text << static_cast<int>(kSpheres[s].x) << " " << static_cast<int>(kSpheres[s].y) << " "
       << static_cast<int>(kSpheres[s].z) << "\n";
  return text.str();
}

class ResultMeaning : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { s_Phantom = MakePhantom(); }
  static void TearDownTestSuite() { s_Phantom = nullptr; }

  // Runs one entry of the stage on input (the phantom by default) in a folder of its own,
  // beside the files of m_Files, and returns what it wrote.
  Volume::Pointer Run(opruns::Stage stage, int entry, const std::string & answers, const Volume * input = nullptr)
  {
    TempDir folder;
    WriteVolume(input ? input : s_Phantom.GetPointer(), folder / "in.mha");
    for (const auto & file : m_Files)
    {
      WriteVolume(file.second, folder / file.first);
    }
    const opruns::SingleRun run = opruns::RunSingle(folder, stage, entry, answers);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(CountOf(run.result.err, "Exception caught"), 0) << run.result.err;
    EXPECT_EQ(CountOf(run.result.out, "Operation Complete!"), 1) << run.result.out;
    return run.output;
  }

  static Volume::Pointer s_Phantom;
  std::vector<std::pair<std::string, Volume::Pointer>> m_Files;
  TempDir dir;
};

Volume::Pointer ResultMeaning::s_Phantom;

// Segmentation menu entries.
constexpr int kThreshold = 1;
constexpr int kRescale = 2;
constexpr int kDilate = 3;
constexpr int kErode = 4;
constexpr int kGradient = 5;
constexpr int kSigmoid = 6;
constexpr int kFastMarching = 7;
constexpr int kConfidence = 8;
constexpr int kIsolated = 9;
constexpr int kNeighborhood = 10;
constexpr int kHybrid = 11;
constexpr int kConnectedThreshold = 12;
constexpr int kGeodesic = 13;
constexpr int kLaplacian = 14;

bool
Marked(float value)
{
  return value == 255.0f;
}

// The mean position of the voxels that selected picks within 2 voxels of the sphere.
std::vector<double>
CentreNear(const Volume * image, const Selected & selected, const Sphere & near)
{
  std::vector<double> sum(3, 0.0);
  long count = 0;
  ForEachVoxel(image, [&](int x, int y, int z, float value) {
    if (selected(value) && DistanceTo(near, x, y, z) <= near.radius + 2)
    {
      sum[0] += x;
      sum[1] += y;
      sum[2] += z;
      ++count;
    }
  });
  for (double & c : sum)
  {
    c = count > 0 ? c / count : -1.0;
  }
  return sum;
}

double
DistanceToCentre(const std::vector<double> & c, const Sphere & s)
{
  return std::sqrt((c[0] - s.x) * (c[0] - s.x) + (c[1] - s.y) * (c[1] - s.y) + (c[2] - s.z) * (c[2] - s.z));
}
} // namespace

// --- Segmentations: the segmented voxels are the sphere that was asked for ----------------

TEST_F(ResultMeaning, SegmentationsPickOutTheSeededSphereAndNothingElse)
{
  // The Laplacian level set starts from a ball one voxel inside the bright sphere.
  const Sphere model = Moved(kBright, 0, 0, 0, -1);
  m_Files.emplace_back("model.mha", MakeSphereMask(model));
  struct Case
  {
    const char * label;
    int entry;
    std::string answers;
    Selected selected;
    Sphere truth;
    double minimumDice;
  };
  const Case cases[] = {
    { "threshold around the bright value", kThreshold, "170\n230\n0\n255\n", Marked, kSpheres[kBright], 0.99 },
    { "threshold around the dim value", kThreshold, "60\n120\n0\n255\n", Marked, kSpheres[kDim], 0.99 },
    { "connected threshold from a seed in the bright sphere", kConnectedThreshold, "170\n230\n" + SeedOf(kBright),
      Marked, kSpheres[kBright], 0.99 },
    { "connected threshold from a seed in the middle sphere", kConnectedThreshold, "110\n170\n" + SeedOf(kMiddle),
      Marked, kSpheres[kMiddle], 0.99 },
    { "confidence connected", kConfidence, "2.5\n5\n255\n" + SeedOf(kBright), Marked, kSpheres[kBright], 0.95 },
    // Only voxels whose whole 3 x 3 x 3 box lies in the range: the sphere 1.5 voxels thinner.
    { "neighbourhood connected with a box of radius 1", kNeighborhood, "1\n1\n1\n170\n230\n255\n" + SeedOf(kBright),
      Marked, Moved(kBright, 0, 0, 0, -1.5), 0.93 },
    // The background lies below the lower threshold: no upper threshold joins the seeds.
    { "isolated connected, middle sphere apart from the bright one", kIsolated,
      "100\n255\n" + SeedOf(kMiddle) + SeedOf(kBright), Marked, kSpheres[kMiddle], 0.99 },
    { "geodesic active contour", kGeodesic, "3\n0.5\n-3\n20\n1\n0.005\n1\n" + SeedOf(kBright), Marked,
      kSpheres[kBright], 0.88 },
    { "Laplacian level set from a smaller ball", kLaplacian, "1\n127.5\n0.02\n30\nmodel.mha\n", Marked,
      kSpheres[kBright], 0.85 },
    // The hybrid's result is the level set itself, positive inside.
    { "hybrid fuzzy connectedness and Canny", kHybrid, "200\n50\n1\n1\n0\n1\n1\n127.5\n5\n" + SeedOf(kBright),
      [](float v) { return v > 0.0f; }, kSpheres[kBright], 0.85 },
  };
  // The level set must do better than the ball it starts from.
  ASSERT_LT(OverlapWith(MakeSphereMask(model), Marked, kSpheres[kBright]).dice, 0.7);
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.label);
    const Volume::Pointer out = Run(opruns::Stage::Segmentation, c.entry, c.answers);
    ASSERT_TRUE(out);
    const Overlap o = OverlapWith(out, c.selected, c.truth);
    EXPECT_GE(o.dice, c.minimumDice) << Describe(o);
    EXPECT_LE(o.leak, 0.02) << Describe(o);
  }
}

TEST_F(ResultMeaning, FastMarchingArrivesFirstInsideTheSeededSphere)
{
  // The phantom is the speed: the front crosses a voxel of the bright sphere in 1/200 and
  // one of the background in 1/20, so the sphere is reached by 0.025 and little else by 0.035.
  const Volume::Pointer out = Run(opruns::Stage::Segmentation, kFastMarching, "100\n1\n" + SeedOf(kBright));
  ASSERT_TRUE(out);
  const Overlap early = OverlapWith(out, [](float t) { return t <= 0.035f; }, kSpheres[kBright]);
  EXPECT_GE(early.dice, 0.98) << Describe(early);
  EXPECT_EQ(out->GetPixel({ { 10, 11, 8 } }), 0.0f);
  // The other spheres lie at least two background voxels away.
  for (SphereId s : { kMiddle, kDim })
  {
    double first = 1e30;
    ForEachVoxel(out, [&](int x, int y, int z, float t) {
      if (Inside(kSpheres[s], x, y, z))
      {
        first = std::min(first, static_cast<double>(t));
      }
    });
    EXPECT_GT(first, 0.1) << "sphere " << s;
  }
}

// --- Filters: smoothing keeps the mean and lowers the noise -------------------------------

TEST_F(ResultMeaning, SmoothingKeepsTheMeanAndLowersTheNoise)
{
  struct Case
  {
    const char * label;
    int entry;
    const char * answers;
    bool keepsEdges;
  };
  const Case cases[] = {
    { "Gaussian of variance 2", 2, "2\n32\n", false },
    { "curvature diffusion", 1, "5\n0.0625\n3\n", true },
  };
  const Moments background = MomentsOf(s_Phantom, FlatBackground);
  const Moments all = MomentsOf(s_Phantom, Everywhere);
  const Moments core = MomentsOf(s_Phantom, Core(kBright));
  ASSERT_NEAR(background.deviation, kNoise, 0.5);
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.label);
    const Volume::Pointer out = Run(opruns::Stage::Filter, c.entry, c.answers);
    ASSERT_TRUE(out);
    const Moments backgroundAfter = MomentsOf(out, FlatBackground);
    EXPECT_NEAR(MomentsOf(out, Everywhere).mean, all.mean, 0.01 * all.mean);
    EXPECT_NEAR(backgroundAfter.mean, background.mean, 0.5);
    EXPECT_LT(backgroundAfter.deviation, 0.25 * background.deviation);
    if (c.keepsEdges)
    {
      // Diffusion stops at the sphere's surface: its inside keeps its value.
      EXPECT_NEAR(MomentsOf(out, Core(kBright)).mean, core.mean, 2.0);
    }
  }
}

TEST_F(ResultMeaning, GradientMagnitudePeaksOnTheSphereSurfaces)
{
  const Volume::Pointer out = Run(opruns::Stage::Segmentation, kGradient, "1\n");
  ASSERT_TRUE(out);
  const int directions[][2] = { { 1, 0 }, { -1, 0 }, { 0, 1 }, { 0, -1 } };
  for (int s = 0; s < 3; ++s)
  {
    const Sphere & sphere = kSpheres[s];
    const long cx = static_cast<long>(sphere.x), cy = static_cast<long>(sphere.y), cz = static_cast<long>(sphere.z);
    for (const auto & d : directions)
    {
      // The largest value on the ray from the centre to 2 voxels beyond the surface.
      int best = 0;
      float peak = -1.0f;
      for (int step = 0; step <= static_cast<int>(sphere.radius) + 2; ++step)
      {
        const float value = out->GetPixel({ { cx + d[0] * step, cy + d[1] * step, cz } });
        if (value > peak)
        {
          peak = value;
          best = step;
        }
      }
      EXPECT_NEAR(best, sphere.radius, 1.0) << "sphere " << s << " direction " << d[0] << ", " << d[1];
      EXPECT_LT(out->GetPixel({ { cx, cy, cz } }), 0.1f * peak) << "sphere " << s;
    }
  }
}

TEST_F(ResultMeaning, RescaleMapsTheRangeLinearlyOntoTheOutputRange)
{
  const Volume::Pointer out = Run(opruns::Stage::Segmentation, kRescale, "0\n255\n");
  ASSERT_TRUE(out);
  float low = s_Phantom->GetBufferPointer()[0], high = low;
  ForEachVoxel(s_Phantom, [&](int, int, int, float v) {
    low = std::min(low, v);
    high = std::max(high, v);
  });
  for (SphereId s : { kBright, kMiddle, kDim })
  {
    const double before = MomentsOf(s_Phantom, Core(s)).mean;
    EXPECT_NEAR(MomentsOf(out, Core(s)).mean, (before - low) / (high - low) * 255.0, 0.5) << "sphere " << s;
  }
  const Moments all = MomentsOf(out, Everywhere);
  EXPECT_NEAR(all.mean, (MomentsOf(s_Phantom, Everywhere).mean - low) / (high - low) * 255.0, 0.5);
}

TEST_F(ResultMeaning, SigmoidSplitsTheSpheresAtBeta)
{
  // Rising at 115: the bright and middle spheres go to 1, the dim one and the background to 0.
  const Volume::Pointer out = Run(opruns::Stage::Segmentation, kSigmoid, "0\n1\n3\n115\n");
  ASSERT_TRUE(out);
  EXPECT_GT(MomentsOf(out, Core(kBright)).mean, 0.99);
  EXPECT_GT(MomentsOf(out, Core(kMiddle)).mean, 0.99);
  EXPECT_LT(MomentsOf(out, Core(kDim)).mean, 0.01);
  EXPECT_LT(MomentsOf(out, FlatBackground).mean, 0.01);
}

// --- Morphology: dilation and erosion move a sphere's surface by the radius ---------------

TEST_F(ResultMeaning, DilationAndErosionGrowAndShrinkASphereByTheRadius)
{
  const Sphere ball = { 16, 16, 8, 6, 255.0f };
  const Volume::Pointer mask = MakeSphereMask(ball);
  struct Case
  {
    const char * label;
    int entry;
    const char * answers;
    double grow;
  };
  const Case cases[] = {
    { "dilation by 1", kDilate, "1\n255\n", 1 },
    { "dilation by 2", kDilate, "2\n255\n", 2 },
    { "erosion by 1", kErode, "1\n255\n", -1 },
    { "erosion by 2", kErode, "2\n255\n", -2 },
  };
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.label);
    const Volume::Pointer out = Run(opruns::Stage::Segmentation, c.entry, c.answers, mask);
    ASSERT_TRUE(out);
    const Sphere grown = { ball.x, ball.y, ball.z, ball.radius + c.grow, 255.0f };
    const Overlap o = OverlapWith(out, Marked, grown);
    EXPECT_GE(o.dice, 0.85) << Describe(o);
    for (double g : { c.grow - 1, c.grow + 1 })
    {
      const Sphere other = { ball.x, ball.y, ball.z, ball.radius + g, 255.0f };
      EXPECT_LT(OverlapWith(out, Marked, other).dice, o.dice) << "radius off by " << g - c.grow;
    }
  }
}

// --- Registration: a moved copy brought back lands on the fixed spheres -------------------

namespace
{
// Landmarks at the corners of a box, each carried by (dx, dy, dz).
std::string
ShiftedCorners(double dx, double dy, double dz)
{
  std::ostringstream text;
  text << "8\n";
  for (double x : { 2.0, 29.0 })
    for (double y : { 2.0, 29.0 })
      for (double z : { 1.0, 14.0 })
        text << x << " " << y << " " << z << " " << x + dx << " " << y + dy << " " << z + dz << "\n";
  return text.str();
}
} // namespace

TEST_F(ResultMeaning, RegistrationsBringAMovedCopyBackOntoTheFixedSpheres)
{
  // The moving copy has its spheres 2, -1 and 1 voxels away, and noise of its own.
  const Volume::Pointer moving = MakePhantom(2, -1, 1, 7);
  WriteVolume(s_Phantom, dir / "fixed.mha");
  WriteVolume(moving, dir / "moving.mha");
  {
    std::ofstream landmarks(dir / "shift.txt");
    landmarks << ShiftedCorners(2, -1, 1);
  }
  for (int s = 0; s < 3; ++s)
  {
    ASSERT_LT(OverlapWith(moving, InBand(static_cast<SphereId>(s)), kSpheres[s]).dice, 0.7) << "sphere " << s;
  }
  struct Case
  {
    const char * label;
    std::string answers;
    double minimumDice;
    double largestCentreOffset; // voxels
  };
  const Case cases[] = {
    { "general framework", "7\n0 0 0\n" + regsession::OptimizerAnswers("1", "0.001", "200") + "9\n10\n1\n", 0.95,
      0.25 },
    { "Demons", "12\n2\n1024\n7\n300\n2\n", 0.85, 0.75 },
    { "thin-plate spline of the shift", "13\n2\n8\nshift.txt\n", 0.95, 0.25 },
  };
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.label);
    std::remove((dir / "out.mha").c_str());
    const RunResult r = RunVoxelmere(dir.Path(), regsession::TwoImageAnswers("fixed.mha", "moving.mha") + c.answers +
                                                   regsession::WriteOutAs("out.mha") + ExitAnswers());
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(FileExists(dir / "out.mha")) << r.out;
    const Volume::Pointer out = ReadVolume(dir / "out.mha");
    for (int s = 0; s < 3; ++s)
    {
      const Selected band = InBand(static_cast<SphereId>(s));
      const Overlap o = OverlapWith(out, band, kSpheres[s]);
      const double off = DistanceToCentre(CentreNear(out, band, kSpheres[s]), kSpheres[s]);
      EXPECT_GE(o.dice, c.minimumDice) << "sphere " << s << ": " << Describe(o);
      EXPECT_LT(off, c.largestCentreOffset) << "sphere " << s;
    }
  }
}
