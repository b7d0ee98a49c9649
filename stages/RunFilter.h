#ifndef VOXELMERE_RUNFILTER_H
#define VOXELMERE_RUNFILTER_H

#include "shell/Images.h"

// Runs a one-input filter: creates it, connects the input, lets setup apply the settings,
// updates it and gives its output.
template <typename TFilter, typename TSetup>
typename TFilter::OutputImageType::Pointer
RunFilter(const typename TFilter::InputImageType * input, const TSetup & setup)
{
  typename TFilter::Pointer filter = TFilter::New();
  filter->SetInput(input);
  setup(filter.GetPointer());
  filter->Update();
  return TakeOutput(filter.GetPointer());
}

#endif
