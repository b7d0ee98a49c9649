#ifndef VOXELMERE_INTENSITYOPS_H
#define VOXELMERE_INTENSITYOPS_H

// Segmentations by voxel value alone, their pipelines and parameters.
#include "shell/RunLoop.h"
#include "stages/Kernels.h"

namespace threshold
{
inline constexpr Parameter kLower{ "LowerThreshold", "0", rules::SingleRange };
inline constexpr Parameter kUpper{ "UpperThreshold", "", rules::SingleRange };
inline constexpr Parameter kOutside{ "OutsideValue", "0", rules::GreyValue };
inline constexpr Parameter kInside{ "InsideValue", "255", rules::GreyValue };
inline constexpr ParameterTable kParameters{ kLower, kUpper, kOutside, kInside };
// Binary threshold: inside from lower to upper, outside elsewhere.
ImageType::Pointer Threshold(const ImageType * input, const ParameterValues & values);
} // namespace threshold

namespace rescale
{
inline constexpr Parameter kMinimum{ "OutputMinimum", "0", rules::GreyValue };
inline constexpr Parameter kMaximum{ "OutputMaximum", "255", rules::GreyValue };
inline constexpr ParameterTable kParameters{ kMinimum, kMaximum };
// Intensities rescaled linearly onto minimum to maximum.
ImageType::Pointer Rescale(const ImageType * input, const ParameterValues & values);
} // namespace rescale

namespace gradient
{
inline constexpr Parameter kSigma{ "Sigma", "", rules::RecursiveSigma };
inline constexpr ParameterTable kParameters{ kSigma };
// Gradient magnitude of the recursive Gaussian of deviation sigma.
ImageType::Pointer Magnitude(const ImageType * input, const ParameterValues & values);
} // namespace gradient

namespace sigmoid
{
inline constexpr Parameter kMinimum{ "SetOutputMinimum", "0", rules::SingleRange };
inline constexpr Parameter kMaximum{ "SetOutputMaximum", "1", rules::SingleRange };
// (x - beta) / 0 is NaN where a voxel equals beta.
inline constexpr Parameter kAlpha{ "SetAlpha", "", rules::Nonzero };
inline constexpr Parameter kBeta{ "SetBeta", "", rules::Any };
inline constexpr ParameterTable kParameters{ kMinimum, kMaximum, kAlpha, kBeta };
// The sigmoid of (x - beta) / alpha onto minimum to maximum.
ImageType::Pointer Sigmoid(const ImageType * input, const ParameterValues & values);
} // namespace sigmoid

#endif
