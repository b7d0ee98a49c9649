/*
 * Demons deformable registration. The moving image is histogram-matched to the fixed one, and
 * Demons computes a field from the fixed and matched images. That field then warps the unmatched
 * moving image onto the fixed grid. The checks back the parameter rules, and Run hands each
 * result's field to the writer.
 */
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

double
demons::HistogramLevelsCheck(double value, const char * name, const RuleContext &)
{
  // Levels run from 1 and match points from 0, each up to kMostLevels.
  return static_cast<double>(ToWhole(value, name, 1, kMostLevels));
}

double
demons::MatchPointsCheck(double value, const char * name, const RuleContext &)
{
  return static_cast<double>(ToWhole(value, name, 0, kMostLevels));
}

double
demons::DeviationsCheck(double value, const char * name, const RuleContext &)
{
  return ToWithin(value, name, -kLargestDeviation, kLargestDeviation);
}

ImageType::Pointer
demons::Register(const ImageType * fixed, const ImageType * moving, const ParameterValues & values,
                 DeformationFieldType::Pointer & field)
{
  using MatcherType = itk::HistogramMatchingImageFilter<ImageType, ImageType>;
  using DemonsType = itk::DemonsRegistrationFilter<ImageType, ImageType, DeformationFieldType>;
  using WarpType = itk::WarpImageFilter<ImageType, ImageType, DeformationFieldType>;
  using InterpolatorType = itk::LinearInterpolateImageFunction<ImageType, double>;

  const unsigned int levels = values[kLevels];
  const unsigned int matchPoints = values[kMatchPoints];
  const std::uint32_t iterations = values[kIterations];
  const double deviations = values[kDeviations];

  MatcherType::Pointer matcher = MatcherType::New();
  matcher->SetInput(moving);
  matcher->SetReferenceImage(fixed);
  matcher->SetNumberOfHistogramLevels(levels);
  matcher->SetNumberOfMatchPoints(matchPoints);
  // Only voxels above each image's mean intensity shape the histograms, leaving dark background
  // out of the match.
  matcher->ThresholdAtMeanIntensityOn();

  DemonsType::Pointer demons = DemonsType::New();
  demons->SetFixedImage(fixed);
  demons->SetMovingImage(matcher->GetOutput());
  demons->SetNumberOfIterations(iterations);
  demons->SetStandardDeviations(deviations);
  demons->Update();

  WarpType::Pointer warp = WarpType::New();
  InterpolatorType::Pointer interpolator = InterpolatorType::New();
  // The warp reads the original moving image, so the result keeps its intensities; the matched
  // image only guides the field.
  warp->SetInput(moving);
  warp->SetInterpolator(interpolator);
  warp->SetOutputSpacing(fixed->GetSpacing());
  warp->SetOutputOrigin(fixed->GetOrigin());
  warp->SetOutputDirection(fixed->GetDirection());
  warp->SetDisplacementField(demons->GetOutput());
  warp->Update();
  // field keeps the Demons output alive for the writer after the filters go.
  field = demons->GetOutput();
  return TakeOutput(warp.GetPointer());
}

void
demons::Run(const Operation & operation, bool ranged)
{
  DeformationFieldType::Pointer field;
  OperationSpec spec;
  spec.parameters = operation.parameters;
  spec.sweepSuffix = ".hdr";
  // The image argument is ignored; each build registers the pass's current moving image onto its
  // fixed image.
  spec.build = [&field](const ImageType *, const ParameterValues & values) { return Register(g_Registration->m_FixedImage, g_Registration->m_MovingImage, values, field);
  };
  spec.writeBeside = [&field]() {
    WriteDeformationField(field);
    // Releasing after writing frees each result's field before the next build fills it.
    field = nullptr;
  };
  RunOperation(spec, ranged);
}
