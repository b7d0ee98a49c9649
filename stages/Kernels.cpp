#include "stages/Kernels.h"

#include <algorithm>

#include "base/Convert.h"
#include "shell/Images.h"

namespace
{
// Measured boundaries of the recursive Gaussian, in voxels, rounded inward.
constexpr double kSmallestRecursiveSigma = 0.001934;
constexpr double kLargestRecursiveSigma = 8.3e9;

double
SmallestSpacing(const ImageType * image)
{
  const ImageType::SpacingType spacing = image->GetSpacing();
  return std::min({ spacing[0], spacing[1], spacing[2] });
}

double
LargestSpacing(const ImageType * image)
{
  const ImageType::SpacingType spacing = image->GetSpacing();
  return std::max({ spacing[0], spacing[1], spacing[2] });
}
} // namespace

double
rules::GaussianVarianceCheck(double value, const char * name, const RuleContext & context)
{
  const ImageType * image = context.image;
  const double spacing = SmallestSpacing(image);
  return ToWithin(value, name, 0.0, kLargestGaussianVariance * spacing * spacing);
}

double
rules::RecursiveSigmaCheck(double value, const char * name, const RuleContext & context)
{
  const ImageType * image = context.image;
  return ToWithin(value, name, kSmallestRecursiveSigma * LargestSpacing(image),
                  kLargestRecursiveSigma * SmallestSpacing(image));
}

double
rules::DiffusionTimeStepCheck(double value, const char * name, const RuleContext & context)
{
  const ImageType * image = context.image;
  return ToWithin(value, name, 0.0, SmallestSpacing(image) / 16.0);
}
