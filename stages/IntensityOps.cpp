/*
 * Builds the segmentations by voxel value: threshold, rescale, gradient magnitude and sigmoid each
 * read their parameters from the values table into typed locals and pass RunFilter a lambda that
 * sets them on the matching toolkit filter, getting back the output image.
 */
#include "stages/IntensityOps.h"

#include "itkBinaryThresholdImageFilter.h"
#include "itkGradientMagnitudeRecursiveGaussianImageFilter.h"
#include "itkRescaleIntensityImageFilter.h"
#include "itkSigmoidImageFilter.h"
#include "shell/Images.h"
#include "stages/RunFilter.h"

ImageType::Pointer
threshold::Threshold(const ImageType * input, const ParameterValues & values)
{
  // Read as float, the pixel type; with the header's defaults, a voxel from 0 to the upper
  // threshold, both inclusive, becomes 255 and every other voxel 0.
  const float lower = values[kLower];
  const float upper = values[kUpper];
  const float outside = values[kOutside];
  const float inside = values[kInside];
  using FilterType = itk::BinaryThresholdImageFilter<ImageType, ImageType>;
  return RunFilter<FilterType>(input, [&](FilterType * filter) {
    filter->SetLowerThreshold(lower);
    filter->SetUpperThreshold(upper);
    filter->SetOutsideValue(outside);
    filter->SetInsideValue(inside);
  });
}

ImageType::Pointer
rescale::Rescale(const ImageType * input, const ParameterValues & values)
{
  // The input's own minimum and maximum map onto these: an input spanning -100 to 300 with the
  // defaults 0 and 255 maps -100 to 0, 300 to 255 and 100 to 127.5.
  const float minimum = values[kMinimum];
  const float maximum = values[kMaximum];
  using FilterType = itk::RescaleIntensityImageFilter<ImageType, ImageType>;
  return RunFilter<FilterType>(input, [&](FilterType * filter) {
    filter->SetOutputMinimum(minimum);
    filter->SetOutputMaximum(maximum);
  });
}

ImageType::Pointer
gradient::Magnitude(const ImageType * input, const ParameterValues & values)
{
  // Sigma is in physical units and its rule bounds it by the spacing: for 0.5 mm voxels it must
  // lie from about 0.000967 to 2500.
  const double sigma = values[kSigma];
  using FilterType = itk::GradientMagnitudeRecursiveGaussianImageFilter<ImageType, ImageType>;
  return RunFilter<FilterType>(input, [&](FilterType * filter) { filter->SetSigma(sigma); });
}

ImageType::Pointer
sigmoid::Sigmoid(const ImageType * input, const ParameterValues & values)
{
  const float minimum = values[kMinimum];
  const float maximum = values[kMaximum];
  // With the default bounds 0 and 1, a voxel equal to beta maps to 0.5, halfway between them.
  const double alpha = values[kAlpha];
  const double beta = values[kBeta];
  using FilterType = itk::SigmoidImageFilter<ImageType, ImageType>;
  return RunFilter<FilterType>(input, [&](FilterType * filter) {
    filter->SetOutputMinimum(minimum);
    filter->SetOutputMaximum(maximum);
    filter->SetAlpha(alpha);
    filter->SetBeta(beta);
  });
}
