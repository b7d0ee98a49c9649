#include "stages/MorphologyOps.h"

#include "itkBinaryBallStructuringElement.h"
#include "itkBinaryDilateImageFilter.h"
#include "itkBinaryErodeImageFilter.h"
#include "shell/Images.h"
#include "stages/RunFilter.h"

namespace
{
using BallType = itk::BinaryBallStructuringElement<float, 3>;
using DilateType = itk::BinaryDilateImageFilter<ImageType, ImageType, BallType>;
using ErodeType = itk::BinaryErodeImageFilter<ImageType, ImageType, BallType>;

// Runs a ball filter of the given radius; setup gives it the value of the voxels to grow
// or shrink.
template <typename TFilter, typename TSetup>
ImageType::Pointer
RunWithBall(const ImageType * input, unsigned int radius, const TSetup & setup)
{
  BallType ball;
  ball.SetRadius(static_cast<BallType::SizeValueType>(radius));
  ball.CreateStructuringElement();
  return RunFilter<TFilter>(input, [&](TFilter * filter) {
    filter->SetKernel(ball);
    setup(filter);
  });
}
} // namespace

ImageType::Pointer
dilate::Dilate(const ImageType * input, const ParameterValues & values)
{
  const unsigned int radius = values[kRadius];
  const float value = values[kValue];
  return RunWithBall<DilateType>(input, radius, [value](DilateType * filter) { filter->SetDilateValue(value); });
}

ImageType::Pointer
erode::Erode(const ImageType * input, const ParameterValues & values)
{
  const unsigned int radius = values[kRadius];
  const float value = values[kValue];
  return RunWithBall<ErodeType>(input, radius, [value](ErodeType * filter) {
    filter->SetErodeValue(value);
    // Eroded voxels become 0; the float default would be the most negative float.
    filter->SetBackgroundValue(0.0f);
  });
}
