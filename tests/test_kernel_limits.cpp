// Widths, variances and time steps at the edges of what the toolkit computes soundly:
// each boundary value is run through the built program, accepted with a finite result or
// refused naming the parameter and its range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "OperationRuns.h"

using namespace testkit;
using namespace opruns;

namespace
{
// A mask of the input's ball, for the Laplacian level set.
Volume::Pointer
BallModel()
{
  // A 16 by 16 by 8 mask whose voxels within distance 4 of (8, 8, 4) are 255 and all others 0,
  // since 16 is the squared radius.
  return MakeVolume(16, 16, 8, [](int x, int y, int z) {
    const int dx = x - 8, dy = y - 8, dz = z - 4;
    return dx * dx + dy * dy + dz * dz <= 16 ? 255.0f : 0.0f;
  });
}

// An accepted run must give no NaN or infinity anywhere; one such voxel makes this false.
bool
AllFinite(const Volume * image)
{
  const float * first = image->GetBufferPointer();
  return std::all_of(first, first + image->GetLargestPossibleRegion().GetNumberOfPixels(),
                     [](float value) { return std::isfinite(value); });
}

// One boundary run: spacing goes onto both the input and the model before they are written, stage
// and entry pick the menu item, and refusal, when set, is the text expected after the program's
// exception line.
struct Case
{
  const char * label;
  double spacing[3];
  Stage stage;
  int entry;
  const char * answers;
  const char * refusal; // nullptr: accepted
};

// Menu item numbers within their stage: the first two are used with Stage::Filter and the rest
// with Stage::Segmentation, so the same number can name different operations in the two stages.
constexpr int kDiffusion = 1;
constexpr int kGaussian = 2;
constexpr int kGradient = 5;
constexpr int kSigmoid = 6;
constexpr int kHybrid = 11;
constexpr int kGeodesic = 13;
constexpr int kLaplacian = 14;

// Worked bounds for spacing (0.5, 1, 2): the Gaussian top 709.78 times the finest spacing squared,
// 0.25, is 177.445, so 177.44 passes and 177.45 fails; the diffusion bound 3 / (16 (2 + 1 + 0.5))
// = 3 / 56 is 0.0535714, against 3 / 48 = 0.0625 when isotropic; the gradient sigma bottom
// 0.001934 times the coarsest spacing 2 is 0.003868, and the top 5000 over 2 is 2500. Conductance
// has no range, so 0 and -3 are both accepted, and 3e38 appears in its refusal as 3e+38.
const Case kCases[] = {
  // Discrete Gaussian: the variance in voxels squared from 0 to 709.78.
  { "Gaussian variance below 0", { 1, 1, 1 }, Stage::Filter, kGaussian, "-1\n32\n",
    "The value -1 of gaussianVariance is out of range: it must lie from 0 to 709.78." },
  { "Gaussian variance 0", { 1, 1, 1 }, Stage::Filter, kGaussian, "0\n32\n", nullptr },
  { "Gaussian variance at the top", { 1, 1, 1 }, Stage::Filter, kGaussian, "709.78\n32\n", nullptr },
  { "Gaussian variance above the top", { 1, 1, 1 }, Stage::Filter, kGaussian, "709.79\n32\n",
    "The value 709.79 of gaussianVariance is out of range: it must lie from 0 to 709.78." },
  { "Gaussian top scales with the finest spacing", { 0.5, 1, 2 }, Stage::Filter, kGaussian, "177.44\n32\n", nullptr },
  { "Gaussian above the scaled top", { 0.5, 1, 2 }, Stage::Filter, kGaussian, "177.45\n32\n",
    "The value 177.45 of gaussianVariance is out of range: it must lie from 0 to 177.445." },
  // Curvature diffusion: the time step from 0 to 3 / (16 (1/h1 + 1/h2 + 1/h3)), h / 16 on isotropic grids.
  { "diffusion step below 0", { 1, 1, 1 }, Stage::Filter, kDiffusion, "5\n-0.01\n3\n",
    "The value -0.01 of timeStep is out of range: it must lie from 0 to 0.0625." },
  { "diffusion step 0", { 1, 1, 1 }, Stage::Filter, kDiffusion, "5\n0\n3\n", nullptr },
  { "diffusion step at the stable step", { 1, 1, 1 }, Stage::Filter, kDiffusion, "5\n0.0625\n3\n", nullptr },
  { "diffusion step above the stable step", { 1, 1, 1 }, Stage::Filter, kDiffusion, "5\n0.07\n3\n",
    "The value 0.07 of timeStep is out of range: it must lie from 0 to 0.0625." },
  { "diffusion step at the bound of an anisotropic grid", { 0.5, 1, 2 }, Stage::Filter, kDiffusion, "5\n0.0535\n3\n",
    nullptr },
  { "diffusion step above the bound of an anisotropic grid", { 0.5, 1, 2 }, Stage::Filter, kDiffusion,
    "5\n0.054\n3\n", "The value 0.054 of timeStep is out of range: it must lie from 0 to 0.0535714." },
  { "diffusion conductance 0", { 1, 1, 1 }, Stage::Filter, kDiffusion, "5\n0.0625\n0\n", nullptr },
  { "diffusion conductance below 0", { 1, 1, 1 }, Stage::Filter, kDiffusion, "5\n0.0625\n-3\n", nullptr },
  // Recursive Gaussian gradient: sigma from 0.001934 to 5000 voxels.
  { "gradient sigma 0", { 1, 1, 1 }, Stage::Segmentation, kGradient, "0\n",
    "The value 0 of Sigma is out of range: it must lie from 0.001934 to 5000." },
  { "gradient sigma below the bottom", { 1, 1, 1 }, Stage::Segmentation, kGradient, "0.00193\n",
    "The value 0.00193 of Sigma is out of range: it must lie from 0.001934 to 5000." },
  { "gradient sigma at the bottom", { 1, 1, 1 }, Stage::Segmentation, kGradient, "0.001934\n", nullptr },
  { "gradient sigma at the top", { 1, 1, 1 }, Stage::Segmentation, kGradient, "5000\n", nullptr },
  { "gradient sigma above the top", { 1, 1, 1 }, Stage::Segmentation, kGradient, "5001\n",
    "The value 5001 of Sigma is out of range: it must lie from 0.001934 to 5000." },
  { "gradient bottom scales with the coarsest spacing", { 0.5, 1, 2 }, Stage::Segmentation, kGradient, "0.003\n",
    "The value 0.003 of Sigma is out of range: it must lie from 0.003868 to 2500." },
  // Sigmoid: any alpha but 0, which divides 0 by 0 where a voxel equals beta.
  { "sigmoid alpha 0", { 1, 1, 1 }, Stage::Segmentation, kSigmoid, "0\n1\n0\n255\n",
    "The value 0 of SetAlpha is out of range: it must not be 0." },
  { "sigmoid alpha tiny", { 1, 1, 1 }, Stage::Segmentation, kSigmoid, "0\n1\n1e-300\n255\n", nullptr },
  { "sigmoid alpha below 0", { 1, 1, 1 }, Stage::Segmentation, kSigmoid, "0\n1\n-10\n25\n", nullptr },
  // Geodesic active contour: its gradient sigma and sigmoid alpha as above.
  { "contour sigma 0", { 1, 1, 1 }, Stage::Segmentation, kGeodesic, "5\n0\n-10\n60\n1\n0.02\n1\n8 8 4\n",
    "The value 0 of Sigma is out of range: it must lie from 0.001934 to 5000." },
  { "contour sigma above the top", { 1, 1, 1 }, Stage::Segmentation, kGeodesic,
    "5\n5001\n-10\n60\n1\n0.02\n1\n8 8 4\n",
    "The value 5001 of Sigma is out of range: it must lie from 0.001934 to 5000." },
  { "contour alpha 0", { 1, 1, 1 }, Stage::Segmentation, kGeodesic, "5\n1\n0\n60\n1\n0.02\n1\n8 8 4\n",
    "The value 0 of SigmoidAlpha is out of range: it must not be 0." },
  { "contour with the largest propagation", { 1, 1, 1 }, Stage::Segmentation, kGeodesic,
    "5\n1\n-10\n60\n3e38\n0.02\n1\n8 8 4\n", nullptr },
  // Hybrid: the Canny edges' Gaussian variance as the discrete Gaussian's.
  { "Canny variance below 0", { 1, 1, 1 }, Stage::Segmentation, kHybrid, "240\n50\n1\n1\n0\n-1\n1\n127.5\n3\n8 8 4\n",
    "The value -1 of CannyVariance is out of range: it must lie from 0 to 709.78." },
  { "Canny variance 0", { 1, 1, 1 }, Stage::Segmentation, kHybrid, "240\n50\n1\n1\n0\n0\n1\n127.5\n3\n8 8 4\n",
    nullptr },
  { "Canny variance above the top", { 1, 1, 1 }, Stage::Segmentation, kHybrid,
    "240\n50\n1\n1\n0\n710\n1\n127.5\n3\n8 8 4\n",
    "The value 710 of CannyVariance is out of range: it must lie from 0 to 709.78." },
  // Laplacian level set: a weight that overflows the speed leaves no finite level set.
  { "Laplacian weight 1e20", { 1, 1, 1 }, Stage::Segmentation, kLaplacian, "1e20\n127.5\n0.02\n5\nmodel.mha\n",
    nullptr },
  { "Laplacian weight that overflows", { 1, 1, 1 }, Stage::Segmentation, kLaplacian,
    "3e38\n127.5\n0.02\n5\nmodel.mha\n",
    "The value 3e+38 of PropagationWeight is out of range: times this image's Laplacian it overflows, and the "
    "level set is not finite." },
};
} // namespace

// Every case builds its own folder, input and model, so one case's spacing never carries into the
// next.
TEST(KernelLimits, EachBoundaryIsAcceptedWithAFiniteResultOrRefusedWithItsRange)
{
  for (const Case & c : kCases)
  {
    SCOPED_TRACE(c.label);
    TempDir run;
    Volume::Pointer input = MakeInput();
    // Spacing is set before writing so that the program reads it from in.mha; the bounds in the
    // refusal texts depend on it.
    input->SetSpacing(c.spacing);
    WriteVolume(input, run / "in.mha");
    // The model is written for every case, though only the Laplacian answers name model.mha, and
    // it gets the same spacing as the input.
    Volume::Pointer model = BallModel();
    model->SetSpacing(c.spacing);
    WriteVolume(model, run / "model.mha");
    const SingleRun r = RunSingle(run, c.stage, c.entry, c.answers);
    if (c.refusal != nullptr)
    {
      // The full error is the program's exception line followed by the case's refusal, and the
      // scratch image must still equal the input; continue skips the acceptance checks.
      ExpectRefused(r, std::string("Exception caught ! Please try again\n") + c.refusal, input);
      continue;
    }
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    // A zero status alone is not enough: stderr must also carry no caught exception.
    EXPECT_EQ(r.result.err.find("Exception caught"), std::string::npos) << r.result.err;
    EXPECT_EQ(CountOf(r.result.out, "Operation Complete!"), 1) << r.result.out;
    // Without an output the finiteness check cannot run, so this ends the whole test rather than
    // only this case.
    ASSERT_TRUE(r.output) << r.result.out;
    EXPECT_TRUE(AllFinite(r.output));
  }
}
