#ifndef VOXELMERE_SCRATCHFILTER_H
#define VOXELMERE_SCRATCHFILTER_H

#include "shell/Images.h"

// Runs a one-input filter on the scratch image: creates it, connects the scratch image,
// lets setup apply the settings, updates it and makes its output the scratch image.
template <typename TFilter, typename TSetup>
void
RunOnScratch(const TSetup & setup)
{
  typename TFilter::Pointer filter = TFilter::New();
  filter->SetInput(g_ScratchImage);
  setup(filter.GetPointer());
  filter->Update();
  g_ScratchImage = TakeOutput(filter.GetPointer());
}

#endif
