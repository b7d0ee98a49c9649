#ifndef VOXELMERE_SEEDEDOPS_H
#define VOXELMERE_SEEDEDOPS_H

// The segmentations that start from typed seed voxels: fast marching and the four region
// growers, their pipelines and parameters. Fast marching asks how many seeds; the region
// growers take one, isolated connected two.
#include "stages/Seeds.h"

namespace fastMarching
{
inline constexpr Parameter kStoppingTime{ "stoppingTime", "", rules::Any };
inline constexpr ParameterTable kParameters{ kStoppingTime };
// Arrival times of a front of speed 1 (the input's values) from the seeds.
ImageType::Pointer March(const ImageType * input, const ParameterValues & values, const SeedList & seeds);
} // namespace fastMarching

namespace confidence
{
// Each iteration floods and measures the region again over the whole image: a count that
// would run longer than a day is refused (base/Limits.h).
double IterationCountCheck(double value, const char * name, const RuleContext & context);
inline constexpr Rule<std::uint32_t> IterationCount{ IterationCountCheck };

inline constexpr Parameter kMultiplier{ "multiplier", "2.5", rules::Any };
inline constexpr Parameter kIterations{ "NumberOfIteration", "5", IterationCount };
inline constexpr Parameter kReplaceValue{ "ReplaceValue", "100", rules::SingleRange };
inline constexpr ParameterTable kParameters{ kMultiplier, kIterations, kReplaceValue };
// The region of the first seed within the mean plus or minus multiplier deviations.
ImageType::Pointer Grow(const ImageType * input, const ParameterValues & values, const SeedList & seeds);
} // namespace confidence

namespace isolated
{
inline constexpr Parameter kLower{ "LowerThreshold", "", rules::SingleRange };
inline constexpr Parameter kReplaceValue{ "ReplaceValue", "255", rules::GreyValue };
inline constexpr ParameterTable kParameters{ kLower, kReplaceValue };
// The region of the first seed up to the value that isolates it from the second; refused
// where the toolkit's search for that value would never end.
ImageType::Pointer Grow(const ImageType * input, const ParameterValues & values, const SeedList & seeds);
} // namespace isolated

namespace neighbourhood
{
inline constexpr Parameter kRadiusX{ "RadiusX", "2", rules::BoxRadius };
inline constexpr Parameter kRadiusY{ "RadiusY", "2", rules::BoxRadius };
inline constexpr Parameter kRadiusZ{ "RadiusZ", "2", rules::BoxRadius };
inline constexpr Parameter kLower{ "LowerThreshold", "", rules::GreyValue };
inline constexpr Parameter kUpper{ "UpperThreshold", "", rules::GreyValue };
inline constexpr Parameter kReplaceValue{ "ReplaceValue", "255", rules::GreyValue };
inline constexpr ParameterTable kParameters{ kRadiusX, kRadiusY, kRadiusZ, kLower, kUpper, kReplaceValue };
// The region of the first seed whose whole box neighbourhoods lie within lower to upper.
ImageType::Pointer Grow(const ImageType * input, const ParameterValues & values, const SeedList & seeds);
} // namespace neighbourhood

namespace connectedThreshold
{
inline constexpr Parameter kLower{ "LowerThreshold", "", rules::GreyValue };
inline constexpr Parameter kUpper{ "UpperThreshold", "", rules::GreyValue };
inline constexpr ParameterTable kParameters{ kLower, kUpper };
// Connected threshold has no replace-value parameter.
constexpr float kReplaceValue = 255.0f;
// The region of the first seed within lower to upper.
ImageType::Pointer Grow(const ImageType * input, const ParameterValues & values, const SeedList & seeds);
} // namespace connectedThreshold

#endif
