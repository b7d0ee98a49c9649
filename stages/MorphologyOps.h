#ifndef VOXELMERE_MORPHOLOGYOPS_H
#define VOXELMERE_MORPHOLOGYOPS_H

// Binary morphology with a ball, its pipelines and parameters.
#include "shell/RunLoop.h"

namespace dilate
{
inline constexpr Parameter kRadius{ "DilationRadius", "", rules::BallRadius };
inline constexpr Parameter kValue{ "ValueOverWhichDilateWillApply", "255", rules::GreyValue };
inline constexpr ParameterTable kParameters{ kRadius, kValue };
// The voxels of value grown by a ball of radius.
ImageType::Pointer Dilate(const ImageType * input, const ParameterValues & values);
} // namespace dilate

namespace erode
{
inline constexpr Parameter kRadius{ "ErosionRadius", "", rules::BallRadius };
inline constexpr Parameter kValue{ "ValueOverWhichErodeWillApply", "255", rules::GreyValue };
inline constexpr ParameterTable kParameters{ kRadius, kValue };
// The voxels of value shrunk by a ball of radius; eroded voxels become 0.
ImageType::Pointer Erode(const ImageType * input, const ParameterValues & values);
} // namespace erode

#endif
