#include "stages/Drivers.h"

#include "itkBinaryBallStructuringElement.h"
#include "itkBinaryDilateImageFilter.h"
#include "itkBinaryErodeImageFilter.h"
#include "shell/Images.h"
#include "shell/RunLoop.h"
#include "stages/ScratchFilter.h"

namespace
{
using BallType = itk::BinaryBallStructuringElement<float, 3>;
using DilateType = itk::BinaryDilateImageFilter<ImageType, ImageType, BallType>;
using ErodeType = itk::BinaryErodeImageFilter<ImageType, ImageType, BallType>;

const ParameterSpec kDilateParameters[] = {
  { "DilationRadius", "", ParameterKind::Radius, rules::BallRadius },
  { "ValueOverWhichDilateWillApply", "255", ParameterKind::Float, rules::Uint32 },
};
const ParameterSpec kErodeParameters[] = {
  { "ErosionRadius", "", ParameterKind::Radius, rules::BallRadius },
  { "ValueOverWhichErodeWillApply", "255", ParameterKind::Float, rules::Uint32 },
};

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

ImageType::Pointer
BinaryDilate(const ImageType * input, const ParameterValues & values)
{
  const unsigned int radius = values.Radius("DilationRadius");
  const float value = values.Float("ValueOverWhichDilateWillApply");
  return RunWithBall<DilateType>(input, radius, [value](DilateType * filter) { filter->SetDilateValue(value); });
}

ImageType::Pointer
BinaryErode(const ImageType * input, const ParameterValues & values)
{
  const unsigned int radius = values.Radius("ErosionRadius");
  const float value = values.Float("ValueOverWhichErodeWillApply");
  return RunWithBall<ErodeType>(input, radius, [value](ErodeType * filter) {
    filter->SetErodeValue(value);
    // Eroded voxels become 0; the float default would be the most negative float.
    filter->SetBackgroundValue(0.0f);
  });
}
} // namespace

void
RunBinaryDilate(bool ranged)
{
  RunOperation(kDilateParameters, BinaryDilate, ranged);
}

void
RunBinaryErode(bool ranged)
{
  RunOperation(kErodeParameters, BinaryErode, ranged);
}
