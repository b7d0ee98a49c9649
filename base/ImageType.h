#ifndef VOXELMERE_IMAGETYPE_H
#define VOXELMERE_IMAGETYPE_H

#include "itkImage.h"

// The image every operation reads and writes: one float per voxel, three dimensions.
using ImageType = itk::Image<float, 3>;

// The output of a filter that has run, cut loose from its pipeline.
template <typename TFilter>
typename TFilter::OutputImageType::Pointer
TakeOutput(TFilter * filter)
{
  typename TFilter::OutputImageType::Pointer output = filter->GetOutput();
  output->DisconnectPipeline();
  return output;
}

#endif
