#ifndef VOXELMERE_FILTEROPS_H
#define VOXELMERE_FILTEROPS_H

// The filter stage's pipelines and their parameters.
#include "itkImage.h"
#include "shell/RunLoop.h"
#include "stages/Kernels.h"

namespace diffusion
{
inline constexpr Parameter kIterations{ "numberOfIterations", "", rules::Uint32 };
inline constexpr Parameter kTimeStep{ "timeStep", "0.0625", rules::DiffusionTimeStep };
inline constexpr Parameter kConductance{ "conductance", "3.0", rules::Any };
inline constexpr ParameterTable kParameters{ kIterations, kTimeStep, kConductance };
// Curvature anisotropic diffusion.
ImageType::Pointer Diffuse(const ImageType * input, const ParameterValues & values);
} // namespace diffusion

namespace gaussian
{
inline constexpr Parameter kVariance{ "gaussianVariance", "", rules::GaussianVariance };
inline constexpr Parameter kMaxKernelWidth{ "maxKernelWidth", "", rules::Int32 };
inline constexpr ParameterTable kParameters{ kVariance, kMaxKernelWidth };
// Discrete Gaussian smoothing.
ImageType::Pointer Smooth(const ImageType * input, const ParameterValues & values);
} // namespace gaussian

namespace mask
{
using MaskImageType = itk::Image<unsigned char, 3>;
// The input times the mask, voxel by voxel.
ImageType::Pointer Apply(const ImageType * input, const MaskImageType * mask);
// No parameters: one combination whether ranged or not; the mask file is asked after the
// offer of a saved result and refused unless it has the input's voxel grid.
void Run(const Operation & operation, bool ranged);
} // namespace mask

#endif
