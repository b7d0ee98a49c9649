/*
 * Builds the filter stage's pipelines. Diffusion and Gaussian smoothing read their parameters from
 * the values table into typed locals and hand RunFilter a lambda that sets them on the toolkit
 * filter. The mask operation multiplies the input by an unsigned char mask file. mask::Run puts
 * two callbacks into an OperationSpec that share one mask pointer: askEach reads the mask and
 * checks it against the input, and build multiplies with it, so build relies on askEach having
 * filled the mask.
 */
#include "stages/FilterOps.h"

#include <sstream>

#include "itkCurvatureAnisotropicDiffusionImageFilter.h"
#include "itkDiscreteGaussianImageFilter.h"
#include "itkMultiplyImageFilter.h"
#include "base/Failure.h"
#include "shell/Images.h"
#include "shell/Prompts.h"
#include "shell/RunLoop.h"
#include "stages/RunFilter.h"

namespace
{
// Formats a size for the mismatch message, e.g. {256, 256, 60} gives "256 x 256 x 60".
std::string
SizeText(const itk::Size<3> & size)
{
  std::ostringstream text;
  text << size[0] << " x " << size[1] << " x " << size[2];
  return text.str();
}
} // namespace

ImageType::Pointer
diffusion::Diffuse(const ImageType * input, const ParameterValues & values)
{
  // The lambda captures these locals by reference, so it must not outlive this call.
  const std::uint32_t iterations = values[kIterations];
  const double timeStep = values[kTimeStep];
  const double conductance = values[kConductance];
  using FilterType = itk::CurvatureAnisotropicDiffusionImageFilter<ImageType, ImageType>;
  return RunFilter<FilterType>(input, [&](FilterType * filter) {
    filter->SetNumberOfIterations(iterations);
    filter->SetTimeStep(timeStep);
    filter->SetConductanceParameter(conductance);
  });
}

ImageType::Pointer
gaussian::Smooth(const ImageType * input, const ParameterValues & values)
{
  const double variance = values[kVariance];
  const std::int32_t maxKernelWidth = values[kMaxKernelWidth];
  using FilterType = itk::DiscreteGaussianImageFilter<ImageType, ImageType>;
  return RunFilter<FilterType>(input, [&](FilterType * filter) {
    filter->SetVariance(variance);
    filter->SetMaximumKernelWidth(maxKernelWidth);
  });
}

namespace
{
using mask::MaskImageType;

// The mask of one combination: refuses a missing, empty, cut-short or oversized mask file
// with a plain message, and a mask of another size than the input, which would be
// multiplied over part of its grid or refused with a region error.
MaskImageType::Pointer
AskMask(const ImageType * input)
{
  // PromptLine is given the buffer's size as its bound.
  char maskName[256];
  PromptLine("Enter the name of the mask file (pixel type: unsigned char)", maskName, sizeof(maskName));
  MaskImageType::Pointer mask = ReadVolumeFile<unsigned char>(maskName);
  const itk::Size<3> maskSize = mask->GetLargestPossibleRegion().GetSize();
  const itk::Size<3> inputSize = input->GetLargestPossibleRegion().GetSize();
  // Only the voxel counts are compared, not spacing, origin or direction: a 256 x 256 x 60 mask on
  // a 256 x 256 x 61 image is refused, while a mask of equal size on a shifted grid passes.
  if (maskSize != inputSize)
  {
    throw Failure(std::string("The mask ") + maskName + " has " + SizeText(maskSize) +
                  " voxels; it must have the voxel grid of the scratch image, " + SizeText(inputSize) + ".");
  }
  return mask;
}
} // namespace

ImageType::Pointer
mask::Apply(const ImageType * input, const MaskImageType * mask)
{
  using MultiplyType = itk::MultiplyImageFilter<ImageType, MaskImageType, ImageType>;
  MultiplyType::Pointer multiply = MultiplyType::New();
  multiply->SetInput1(input);
  multiply->SetInput2(mask);
  // The product is voxel by voxel: a mask voxel of 0 zeroes the input, 1 keeps it, and 255
  // multiplies it by 255.
  multiply->Update();
  return TakeOutput(multiply.GetPointer());
}

void
mask::Run(const Operation &, bool ranged)
{
  // Both lambdas capture mask by reference: askEach replaces it from the current input, and build
  // multiplies with whatever it last holds.
  MaskImageType::Pointer mask;
  OperationSpec spec;
  spec.askEach = [&mask](const ImageType * input, const ParameterValues &) { mask = AskMask(input); };
  spec.build = [&mask](const ImageType * input, const ParameterValues &) { return Apply(input, mask); };
  RunOperation(spec, ranged);
}
