#include "stages/Drivers.h"

#include <functional>
#include <utility>

#include "itkBinaryThresholdImageFilter.h"
#include "itkGradientMagnitudeRecursiveGaussianImageFilter.h"
#include "itkRescaleIntensityImageFilter.h"
#include "itkSigmoidImageFilter.h"
#include "shell/Convert.h"
#include "shell/Images.h"
#include "shell/RunLoop.h"
#include "stages/Kernels.h"
#include "stages/ScratchFilter.h"

namespace
{
// The parameters of one intensity mapping, in prompt order ("" for no hint).
struct IntensityParameters
{
  const char * names[4];
  const char * hints[4];
  int count;
};

const IntensityParameters kThreshold = { { "LowerThreshold", "UpperThreshold", "OutsideValue", "InsideValue" },
                                         { "0", "", "0", "255" },
                                         4 };
const IntensityParameters kRescale = { { "OutputMinimum", "OutputMaximum" }, { "0", "255" }, 2 };
const IntensityParameters kGradient = { { "Sigma" }, { "" }, 1 };
const IntensityParameters kSigmoid = { { "SetOutputMinimum", "SetOutputMaximum", "SetAlpha", "SetBeta" },
                                       { "0", "1", "", "" },
                                       4 };

// Runs the loop with the table's parameters and build as the step of one combination.
void
RunIntensity(const IntensityParameters & table, bool ranged, std::function<void(const ParameterSet &)> build)
{
  OperationSpec spec;
  spec.names = table.names;
  spec.hints = table.hints;
  spec.count = table.count;
  spec.build = std::move(build);
  RunOperation(spec, ranged);
}
} // namespace

void
RunBinaryThreshold(bool ranged)
{
  RunIntensity(kThreshold, ranged, [](const ParameterSet & parameters) {
    const float lower = ToFloat(parameters.ValueAt(0), kThreshold.names[0]);
    const float upper = ToFloat(parameters.ValueAt(1), kThreshold.names[1]);
    const float outside = ToUnsignedFloat(parameters.ValueAt(2), kThreshold.names[2]);
    const float inside = ToUnsignedFloat(parameters.ValueAt(3), kThreshold.names[3]);
    using FilterType = itk::BinaryThresholdImageFilter<ImageType, ImageType>;
    RunOnScratch<FilterType>([&](FilterType * filter) {
      filter->SetLowerThreshold(lower);
      filter->SetUpperThreshold(upper);
      filter->SetOutsideValue(outside);
      filter->SetInsideValue(inside);
    });
  });
}

void
RunRescaleIntensity(bool ranged)
{
  RunIntensity(kRescale, ranged, [](const ParameterSet & parameters) {
    const float minimum = ToUnsignedFloat(parameters.ValueAt(0), kRescale.names[0]);
    const float maximum = ToUnsignedFloat(parameters.ValueAt(1), kRescale.names[1]);
    using FilterType = itk::RescaleIntensityImageFilter<ImageType, ImageType>;
    RunOnScratch<FilterType>([&](FilterType * filter) {
      filter->SetOutputMinimum(minimum);
      filter->SetOutputMaximum(maximum);
    });
  });
}

void
RunGradientMagnitude(bool ranged)
{
  RunIntensity(kGradient, ranged, [](const ParameterSet & parameters) {
    const double sigma = ToRecursiveSigma(parameters.ValueAt(0), kGradient.names[0]);
    using FilterType = itk::GradientMagnitudeRecursiveGaussianImageFilter<ImageType, ImageType>;
    RunOnScratch<FilterType>([&](FilterType * filter) { filter->SetSigma(sigma); });
  });
}

void
RunSigmoid(bool ranged)
{
  RunIntensity(kSigmoid, ranged, [](const ParameterSet & parameters) {
    const float minimum = ToFloat(parameters.ValueAt(0), kSigmoid.names[0]);
    const float maximum = ToFloat(parameters.ValueAt(1), kSigmoid.names[1]);
    // (x - beta) / 0 is NaN where a voxel equals beta.
    const double alpha = ToNonzero(parameters.ValueAt(2), kSigmoid.names[2]);
    const double beta = parameters.ValueAt(3);
    using FilterType = itk::SigmoidImageFilter<ImageType, ImageType>;
    RunOnScratch<FilterType>([&](FilterType * filter) {
      filter->SetOutputMinimum(minimum);
      filter->SetOutputMaximum(maximum);
      filter->SetAlpha(alpha);
      filter->SetBeta(beta);
    });
  });
}
