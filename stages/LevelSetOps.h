#ifndef VOXELMERE_LEVELSETOPS_H
#define VOXELMERE_LEVELSETOPS_H

// The level-set segmentations, their pipelines and parameters.
#include "stages/Kernels.h"
#include "stages/Seeds.h"

namespace hybrid
{
inline constexpr Parameter kFuzzyMean{ "FuzzyEstMean", "", rules::Any };
inline constexpr Parameter kFuzzyVariance{ "FuzzyEstVariance", "", rules::Positive };
inline constexpr Parameter kDilationRadius{ "DilationRadius", "", rules::BallRadius };
inline constexpr Parameter kErosionRadius{ "ErosionRadius", "", rules::BallRadius };
inline constexpr Parameter kCannyThreshold{ "CannyThreshold", "0", rules::Any };
inline constexpr Parameter kCannyVariance{ "CannyVariance", "", rules::GaussianVariance };
inline constexpr Parameter kAdvection{ "CannyAdvectionWeight", "", rules::SingleRange };
inline constexpr Parameter kIsovalue{ "CannyInitialModelIsovalue", "0.5", rules::SingleRange };
inline constexpr Parameter kIterations{ "CannyMaximumIterations", "", rules::NonnegativeInt32 };
inline constexpr ParameterTable kParameters{ kFuzzyMean,     kFuzzyVariance, kDilationRadius, kErosionRadius, kCannyThreshold,
                                             kCannyVariance, kAdvection,     kIsovalue,       kIterations };
// The fuzzy-connected object of the seed, opened by erosion and dilation, refined by a Canny
// level set on the input.
ImageType::Pointer Segment(const ImageType * input, const ParameterValues & values, const SeedList & seeds);
} // namespace hybrid

namespace geodesic
{
inline constexpr Parameter kInitialDistance{ "InitialDistance", "5 to 10", rules::Any };
inline constexpr Parameter kSigma{ "Sigma", "", rules::RecursiveSigma };
inline constexpr Parameter kAlpha{ "SigmoidAlpha", "", rules::Nonzero };
inline constexpr Parameter kBeta{ "SigmoidBeta", "", rules::Any };
inline constexpr Parameter kPropagation{ "PropagationScaling", "", rules::SingleRange };
inline constexpr Parameter kMaximumRMSError{ "MaximumRMSError", "0.02", rules::Any };
inline constexpr ParameterTable kParameters{ kInitialDistance, kSigma,       kAlpha,
                                             kBeta,            kPropagation, kMaximumRMSError };
// A geodesic active contour from fronts at the seeds on the sigmoid of the input's gradient,
// thresholded to 255 inside.
ImageType::Pointer Segment(const ImageType * input, const ParameterValues & values, const SeedList & seeds);
} // namespace geodesic

namespace laplacian
{
inline constexpr Parameter kPropagation{ "PropagationWeight", "", rules::SingleRange };
inline constexpr Parameter kIsovalue{ "InitialModelIsovalue", "the average of foreground and background values",
                                      rules::SingleRange };
inline constexpr Parameter kMaximumRMSError{ "MaximumRMSError", "0.02", rules::Any };
inline constexpr Parameter kIterations{ "MaximumIterations", "a small number", rules::Uint32 };
inline constexpr ParameterTable kParameters{ kPropagation, kIsovalue, kMaximumRMSError, kIterations };
// A Laplacian level set from model on the input, thresholded to 255 inside; also gives the
// level set's speed image.
ImageType::Pointer Segment(const ImageType * input, const ParameterValues & values, const ImageType * model,
                           ImageType::ConstPointer & speed);
// Asks the initial model once (refused off the input's grid) and writes the speed image
// beside each result as speedImage.mha.
void Run(const Operation & operation, bool ranged);
} // namespace laplacian

#endif
