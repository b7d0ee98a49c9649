#include "stages/Drivers.h"

#include <sstream>

#include "itkCurvatureAnisotropicDiffusionImageFilter.h"
#include "itkDiscreteGaussianImageFilter.h"
#include "itkMultiplyImageFilter.h"
#include "shell/Convert.h"
#include "shell/Failure.h"
#include "shell/Images.h"
#include "shell/Prompts.h"
#include "shell/RunLoop.h"
#include "stages/Kernels.h"
#include "stages/ScratchFilter.h"

namespace
{
const char * const kDiffusionNames[] = { "numberOfIterations", "timeStep", "conductance" };
const char * const kDiffusionHints[] = { "", "0.0625", "3.0" };

const char * const kGaussianNames[] = { "gaussianVariance", "maxKernelWidth" };
const char * const kGaussianHints[] = { "", "" };

using MaskImageType = itk::Image<unsigned char, 3>;

std::string
SizeText(const itk::Size<3> & size)
{
  std::ostringstream text;
  text << size[0] << " x " << size[1] << " x " << size[2];
  return text.str();
}
} // namespace

void
RunCurvatureAnisotropicDiffusion(bool ranged)
{
  OperationSpec spec;
  spec.names = kDiffusionNames;
  spec.hints = kDiffusionHints;
  spec.count = 3;
  spec.build = [](const ParameterSet & parameters) {
    const std::uint32_t iterations = ToUnsigned(parameters.ValueAt(0), kDiffusionNames[0]);
    const double timeStep = ToDiffusionTimeStep(parameters.ValueAt(1), kDiffusionNames[1]);
    const double conductance = parameters.ValueAt(2);
    using FilterType = itk::CurvatureAnisotropicDiffusionImageFilter<ImageType, ImageType>;
    RunOnScratch<FilterType>([&](FilterType * filter) {
      filter->SetNumberOfIterations(iterations);
      filter->SetTimeStep(timeStep);
      filter->SetConductanceParameter(conductance);
    });
  };
  RunOperation(spec, ranged);
}

void
RunDiscreteGaussian(bool ranged)
{
  OperationSpec spec;
  spec.names = kGaussianNames;
  spec.hints = kGaussianHints;
  spec.count = 2;
  spec.build = [](const ParameterSet & parameters) {
    const double variance = ToGaussianVariance(parameters.ValueAt(0), kGaussianNames[0]);
    const std::int32_t maxKernelWidth = ToInt(parameters.ValueAt(1), kGaussianNames[1]);
    using FilterType = itk::DiscreteGaussianImageFilter<ImageType, ImageType>;
    RunOnScratch<FilterType>([&](FilterType * filter) {
      filter->SetVariance(variance);
      filter->SetMaximumKernelWidth(maxKernelWidth);
    });
  };
  RunOperation(spec, ranged);
}

// No parameters: one combination whether ranged or not; the mask is asked after the
// offer of a saved result.
void
RunApplyBinaryMask(bool ranged)
{
  OperationSpec spec;
  spec.count = 0;
  spec.build = [](const ParameterSet &) {
    using MultiplyType = itk::MultiplyImageFilter<ImageType, MaskImageType, ImageType>;
    MultiplyType::Pointer multiply = MultiplyType::New();
    char maskName[256];
    PromptLine("Enter the name of the mask file (pixel type: unsigned char)", maskName, sizeof(maskName));
    // Refuses a missing, empty, cut-short or oversized mask file with a plain message.
    const MaskImageType::Pointer mask = ReadVolumeFile<unsigned char>(maskName);
    // A mask of another size would be multiplied over part of its grid, or refused with
    // a region error: name the mismatch instead.
    const itk::Size<3> maskSize = mask->GetLargestPossibleRegion().GetSize();
    const itk::Size<3> scratchSize = g_ScratchImage->GetLargestPossibleRegion().GetSize();
    if (maskSize != scratchSize)
    {
      throw Failure(std::string("The mask ") + maskName + " has " + SizeText(maskSize) +
                    " voxels; it must have the voxel grid of the scratch image, " + SizeText(scratchSize) + ".");
    }
    multiply->SetInput1(g_ScratchImage);
    multiply->SetInput2(mask);
    multiply->Update();
    g_ScratchImage = TakeOutput(multiply.GetPointer());
  };
  RunOperation(spec, ranged);
}
