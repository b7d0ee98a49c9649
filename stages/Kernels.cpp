#include "stages/Kernels.h"

#include <algorithm>

#include "base/Convert.h"
#include "shell/Images.h"

namespace
{
// Measured boundaries of the recursive Gaussian, in voxels, rounded inward: below the
// smallest its coefficients are NaN; above the largest its result no longer falls as the
// sigma grows (on the brain it rises again from 5600, is all NaN at 15000 and 1e9, and
// exceeds the unsmoothed gradient at 1e8).
constexpr double kSmallestRecursiveSigma = 0.001934;
constexpr double kLargestRecursiveSigma = 5000;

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
  const ImageType::SpacingType h = image->GetSpacing();
  return ToWithin(value, name, 0.0, 3.0 / (16.0 * (1.0 / h[0] + 1.0 / h[1] + 1.0 / h[2])));
}
