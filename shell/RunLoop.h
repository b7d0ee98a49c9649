#ifndef VOXELMERE_RUNLOOP_H
#define VOXELMERE_RUNLOOP_H

#include <functional>

#include "shell/Parameters.h"

// What a driver puts into the operation run loop.
struct OperationSpec
{
  const char * const * names = nullptr; // parameter names, in prompt order
  const char * const * hints = nullptr; // their hints ("" for none)
  int count = 0;
  const char * note = nullptr;          // printed before the parameters are asked
  // Asked once, after the parameters and before the operation input is stored.
  std::function<void()> askOnce;
  // One combination: read and convert the values, ask per-combination inputs, run the
  // pipeline and put its output into g_ScratchImage.
  std::function<void(const ParameterSet &)> build;
  // When set, a sweep writes each result under the history followed by this suffix
  // instead of the candidate name.
  const char * sweepSuffix = nullptr;
};

// Offers to load the file of that name instead of computing it again.
// Returns true when it has loaded the file into the scratch image.
bool OfferSavedResult(const char * name);

// Runs an operation once (with the offer of a saved result) or once per combination.
void RunOperation(const OperationSpec & spec, bool ranged);

// The general entry "Extract 3D region out of scratch image".
void RunExtractRegion(bool ranged);

#endif
