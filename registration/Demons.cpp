#include "registration/Deformable.h"

#include "itkDemonsRegistrationFilter.h"
#include "itkHistogramMatchingImageFilter.h"
#include "itkLinearInterpolateImageFunction.h"
#include "itkWarpImageFilter.h"
#include "registration/DeformationField.h"
#include "registration/Framework.h"
#include "base/Convert.h"
#include "shell/Images.h"
#include "shell/RunLoop.h"

namespace
{
// No levels crashes the matcher; the two histograms and their match points take memory
// and time in proportion to the counts.
const long long kMostLevels = 65536;
// The field's smoothing kernel has variance deviations^2; its terms overflow to NaN above
// a variance of 709.78.
const double kLargestDeviation = 26.64;

double
HistogramLevels(double value, const char * name, const ImageType *)
{
  return static_cast<double>(ToWhole(value, name, 1, kMostLevels));
}

double
MatchPoints(double value, const char * name, const ImageType *)
{
  return static_cast<double>(ToWhole(value, name, 0, kMostLevels));
}

double
Deviations(double value, const char * name, const ImageType *)
{
  return ToWithin(value, name, -kLargestDeviation, kLargestDeviation);
}

const ParameterSpec kDemonsParameters[] = {
  { "NumberOfHistogramLevels", "1024", ParameterKind::Unsigned, HistogramLevels },
  { "NumberOfMatchPoints", "7", ParameterKind::Unsigned, MatchPoints },
  { "DemonNumberofIterations", "150", ParameterKind::Unsigned, rules::Uint32 },
  { "DemonStandardDeviations", "1.0", ParameterKind::Real, Deviations },
};

// Warps the moving image onto the fixed image by the Demons field, which it gives in field.
ImageType::Pointer
Demons(const ParameterValues & values, DeformationFieldType::Pointer & field)
{

  using MatcherType = itk::HistogramMatchingImageFilter<ImageType, ImageType>;
  using DemonsType = itk::DemonsRegistrationFilter<ImageType, ImageType, DeformationFieldType>;
  using WarpType = itk::WarpImageFilter<ImageType, ImageType, DeformationFieldType>;
  using InterpolatorType = itk::LinearInterpolateImageFunction<ImageType, double>;

  const unsigned int levels = values.Unsigned("NumberOfHistogramLevels");
  const unsigned int matchPoints = values.Unsigned("NumberOfMatchPoints");
  const std::uint32_t iterations = values.Unsigned("DemonNumberofIterations");
  const double deviations = values.Real("DemonStandardDeviations");
  ImageType * fixed = g_Registration->m_FixedImage;
  ImageType * moving = g_Registration->m_MovingImage;

  MatcherType::Pointer matcher = MatcherType::New();
  matcher->SetInput(moving);
  matcher->SetReferenceImage(fixed);
  matcher->SetNumberOfHistogramLevels(levels);
  matcher->SetNumberOfMatchPoints(matchPoints);
  matcher->ThresholdAtMeanIntensityOn();

  DemonsType::Pointer demons = DemonsType::New();
  demons->SetFixedImage(fixed);
  demons->SetMovingImage(matcher->GetOutput());
  demons->SetNumberOfIterations(iterations);
  demons->SetStandardDeviations(deviations);
  demons->Update();

  WarpType::Pointer warp = WarpType::New();
  InterpolatorType::Pointer interpolator = InterpolatorType::New();
  warp->SetInput(moving);
  warp->SetInterpolator(interpolator);
  warp->SetOutputSpacing(fixed->GetSpacing());
  warp->SetOutputOrigin(fixed->GetOrigin());
  warp->SetOutputDirection(fixed->GetDirection());
  warp->SetDisplacementField(demons->GetOutput());
  warp->Update();
  field = demons->GetOutput();
  return TakeOutput(warp.GetPointer());
}
} // namespace

void
RunDemonsRegistration(bool ranged)
{
  DeformationFieldType::Pointer field;
  OperationSpec spec;
  spec.parameters = kDemonsParameters;
  spec.sweepSuffix = ".hdr";
  spec.build = [&field](const ImageType *, const ParameterValues & values) { return Demons(values, field); };
  spec.writeBeside = [&field]() {
    WriteDeformationField(field);
    field = nullptr;
  };
  RunOperation(spec, ranged);
}
