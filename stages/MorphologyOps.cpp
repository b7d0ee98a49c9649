#include "stages/Drivers.h"

#include "itkBinaryBallStructuringElement.h"
#include "itkBinaryDilateImageFilter.h"
#include "itkBinaryErodeImageFilter.h"
#include "shell/Convert.h"
#include "shell/Images.h"
#include "shell/Limits.h"
#include "shell/RunLoop.h"

namespace
{
using BallType = itk::BinaryBallStructuringElement<float, 3>;
using DilateType = itk::BinaryDilateImageFilter<ImageType, ImageType, BallType>;
using ErodeType = itk::BinaryErodeImageFilter<ImageType, ImageType, BallType>;

const char * const kDilateNames[] = { "DilationRadius", "ValueOverWhichDilateWillApply" };
const char * const kErodeNames[] = { "ErosionRadius", "ValueOverWhichErodeWillApply" };
const char * const kMorphologyHints[] = { "", "255" };

// Dilation and erosion with a fresh ball per combination; setValue gives the filter the
// value of the voxels to grow or shrink.
template <typename TFilter, typename TSetValue>
void
RunBallMorphology(const char * const * names, bool ranged, TSetValue setValue)
{
  OperationSpec spec;
  spec.names = names;
  spec.hints = kMorphologyHints;
  spec.count = 2;
  spec.build = [names, setValue](const ParameterSet & parameters) {
    const unsigned int radius = ToBallRadius(parameters.ValueAt(0), names[0]);
    const float value = ToUnsignedFloat(parameters.ValueAt(1), names[1]);
    typename TFilter::Pointer filter = TFilter::New();
    BallType ball;
    ball.SetRadius(static_cast<BallType::SizeValueType>(radius));
    ball.CreateStructuringElement();
    filter->SetKernel(ball);
    setValue(filter.GetPointer(), value);
    filter->SetInput(g_ScratchImage);
    filter->Update();
    g_ScratchImage = TakeOutput(filter.GetPointer());
  };
  RunOperation(spec, ranged);
}
} // namespace

void
RunBinaryDilate(bool ranged)
{
  RunBallMorphology<DilateType>(kDilateNames, ranged, [](DilateType * filter, float value) {
    filter->SetDilateValue(value);
  });
}

void
RunBinaryErode(bool ranged)
{
  RunBallMorphology<ErodeType>(kErodeNames, ranged, [](ErodeType * filter, float value) {
    filter->SetErodeValue(value);
    // Eroded voxels become 0; the float default would be the most negative float.
    filter->SetBackgroundValue(0.0f);
  });
}
