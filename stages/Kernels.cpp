#include "stages/Kernels.h"

#include <algorithm>

#include "shell/Convert.h"
#include "shell/Images.h"

namespace
{
// Measured boundaries of the recursive Gaussian, in voxels, rounded inward.
constexpr double kSmallestRecursiveSigma = 0.001934;
constexpr double kLargestRecursiveSigma = 8.3e9;

double
SmallestSpacing()
{
  const ImageType::SpacingType spacing = g_ScratchImage->GetSpacing();
  return std::min({ spacing[0], spacing[1], spacing[2] });
}

double
LargestSpacing()
{
  const ImageType::SpacingType spacing = g_ScratchImage->GetSpacing();
  return std::max({ spacing[0], spacing[1], spacing[2] });
}
} // namespace

double
ToGaussianVariance(double value, const char * name)
{
  const double spacing = SmallestSpacing();
  return ToWithin(value, name, 0.0, kLargestGaussianVariance * spacing * spacing);
}

double
ToRecursiveSigma(double value, const char * name)
{
  return ToWithin(value, name, kSmallestRecursiveSigma * LargestSpacing(), kLargestRecursiveSigma * SmallestSpacing());
}

double
ToDiffusionTimeStep(double value, const char * name)
{
  return ToWithin(value, name, 0.0, SmallestSpacing() / 16.0);
}
