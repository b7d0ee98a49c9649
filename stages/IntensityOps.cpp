#include "stages/Drivers.h"

#include "itkBinaryThresholdImageFilter.h"
#include "itkGradientMagnitudeRecursiveGaussianImageFilter.h"
#include "itkRescaleIntensityImageFilter.h"
#include "itkSigmoidImageFilter.h"
#include "shell/Images.h"
#include "shell/RunLoop.h"
#include "stages/Kernels.h"
#include "stages/ScratchFilter.h"

namespace
{
const ParameterSpec kThresholdParameters[] = {
  { "LowerThreshold", "0", ParameterKind::Float, rules::SingleRange },
  { "UpperThreshold", "", ParameterKind::Float, rules::SingleRange },
  { "OutsideValue", "0", ParameterKind::Float, rules::Uint32 },
  { "InsideValue", "255", ParameterKind::Float, rules::Uint32 },
};
const ParameterSpec kRescaleParameters[] = {
  { "OutputMinimum", "0", ParameterKind::Float, rules::Uint32 },
  { "OutputMaximum", "255", ParameterKind::Float, rules::Uint32 },
};
const ParameterSpec kGradientParameters[] = {
  { "Sigma", "", ParameterKind::Real, rules::RecursiveSigma },
};
const ParameterSpec kSigmoidParameters[] = {
  { "SetOutputMinimum", "0", ParameterKind::Float, rules::SingleRange },
  { "SetOutputMaximum", "1", ParameterKind::Float, rules::SingleRange },
  // (x - beta) / 0 is NaN where a voxel equals beta.
  { "SetAlpha", "", ParameterKind::Real, rules::Nonzero },
  { "SetBeta", "", ParameterKind::Real, rules::Any },
};

ImageType::Pointer
BinaryThreshold(const ImageType * input, const ParameterValues & values)
{
  const float lower = values.Float("LowerThreshold");
  const float upper = values.Float("UpperThreshold");
  const float outside = values.Float("OutsideValue");
  const float inside = values.Float("InsideValue");
  using FilterType = itk::BinaryThresholdImageFilter<ImageType, ImageType>;
  return RunFilter<FilterType>(input, [&](FilterType * filter) {
    filter->SetLowerThreshold(lower);
    filter->SetUpperThreshold(upper);
    filter->SetOutsideValue(outside);
    filter->SetInsideValue(inside);
  });
}

ImageType::Pointer
RescaleIntensity(const ImageType * input, const ParameterValues & values)
{
  const float minimum = values.Float("OutputMinimum");
  const float maximum = values.Float("OutputMaximum");
  using FilterType = itk::RescaleIntensityImageFilter<ImageType, ImageType>;
  return RunFilter<FilterType>(input, [&](FilterType * filter) {
    filter->SetOutputMinimum(minimum);
    filter->SetOutputMaximum(maximum);
  });
}

ImageType::Pointer
GradientMagnitude(const ImageType * input, const ParameterValues & values)
{
  const double sigma = values.Real("Sigma");
  using FilterType = itk::GradientMagnitudeRecursiveGaussianImageFilter<ImageType, ImageType>;
  return RunFilter<FilterType>(input, [&](FilterType * filter) { filter->SetSigma(sigma); });
}

ImageType::Pointer
Sigmoid(const ImageType * input, const ParameterValues & values)
{
  const float minimum = values.Float("SetOutputMinimum");
  const float maximum = values.Float("SetOutputMaximum");
  const double alpha = values.Real("SetAlpha");
  const double beta = values.Real("SetBeta");
  using FilterType = itk::SigmoidImageFilter<ImageType, ImageType>;
  return RunFilter<FilterType>(input, [&](FilterType * filter) {
    filter->SetOutputMinimum(minimum);
    filter->SetOutputMaximum(maximum);
    filter->SetAlpha(alpha);
    filter->SetBeta(beta);
  });
}

} // namespace

void
RunBinaryThreshold(bool ranged)
{
  RunOperation(kThresholdParameters, BinaryThreshold, ranged);
}

void
RunRescaleIntensity(bool ranged)
{
  RunOperation(kRescaleParameters, RescaleIntensity, ranged);
}

void
RunGradientMagnitude(bool ranged)
{
  RunOperation(kGradientParameters, GradientMagnitude, ranged);
}

void
RunSigmoid(bool ranged)
{
  RunOperation(kSigmoidParameters, Sigmoid, ranged);
}
