#include "registration/Deformable.h"


#include "itkDemonsRegistrationFilter.h"
#include "itkHistogramMatchingImageFilter.h"
#include "itkLinearInterpolateImageFunction.h"
#include "itkWarpImageFilter.h"
#include "registration/DeformationField.h"
#include "registration/Framework.h"
#include "shell/Convert.h"
#include "shell/Images.h"
#include "shell/RunLoop.h"

namespace
{
const char * const kDemonsNames[] = { "NumberOfHistogramLevels", "NumberOfMatchPoints", "DemonNumberofIterations",
                                      "DemonStandardDeviations" };
const char * const kDemonsHints[] = { "1024", "7", "150", "1.0" };
const long long kMostLevels = 65536;
// The field's smoothing kernel has variance deviations^2; its terms overflow to NaN above
// a variance of 709.78.
const double kLargestDeviation = 26.64;

} // namespace

void
RunDemonsRegistration(bool ranged)
{
  OperationSpec spec;
  spec.names = kDemonsNames;
  spec.hints = kDemonsHints;
  spec.count = 4;
  spec.sweepSuffix = ".hdr";
  spec.build = [](const ParameterSet & parameters) {
    using MatcherType = itk::HistogramMatchingImageFilter<ImageType, ImageType>;
    using DemonsType = itk::DemonsRegistrationFilter<ImageType, ImageType, DeformationFieldType>;
    using WarpType = itk::WarpImageFilter<ImageType, ImageType, DeformationFieldType>;
    using InterpolatorType = itk::LinearInterpolateImageFunction<ImageType, double>;

    // No levels crashes the matcher; the two histograms and their match points take memory
    // and time in proportion to the counts.
    const auto levels = static_cast<unsigned int>(ToWhole(parameters.ValueAt(0), kDemonsNames[0], 1, kMostLevels));
    const auto matchPoints = static_cast<unsigned int>(ToWhole(parameters.ValueAt(1), kDemonsNames[1], 0, kMostLevels));
    const std::uint32_t iterations = ToUnsigned(parameters.ValueAt(2), kDemonsNames[2]);
    const double deviations = ToWithin(parameters.ValueAt(3), kDemonsNames[3], -kLargestDeviation, kLargestDeviation);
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
    g_ScratchImage = TakeOutput(warp.GetPointer());

    WriteDeformationField(demons->GetOutput());
  };
  RunOperation(spec, ranged);
}
