#ifndef VOXELMERE_RUNLOOP_H
#define VOXELMERE_RUNLOOP_H

#include <functional>

#include "shell/Parameters.h"

// One entry of a stage's menu: the record that the stage menus and the registration menu
// list. Adding an operation is adding its record to its menu's list.
struct Operation
{
  const char * text; // the menu entry
  const char * code; // pushed on the naming history before it runs; nullptr for none
  ParameterTable parameters;
  // Runs it with the record's parameters: RunPipeline<P> for a pipeline that needs nothing
  // but its parameters, a runner of the stage for one that asks more.
  void (*run)(const Operation & operation, bool ranged);
  // Registration: works on the fixed and moving images, so both must be assigned; their
  // names are composed and ranged parameters offered first.
  bool needsBothImages = false;
};

// The pipeline of one combination: from the input image and the typed values, the output.
using Pipeline = ImageType::Pointer (*)(const ImageType * input, const ParameterValues & values);

// What a runner puts into the operation run loop: its parameter table and its pipeline.
// Only the loop reads and replaces the scratch image.
struct OperationSpec
{
  ParameterTable parameters;
  const char * note = nullptr; // printed before the parameters are asked
  // Asked once, after the parameters and before the operation input is stored.
  std::function<void(const ImageType * input)> askOnce;
  // Asked in each combination, after the offer of a saved result and before the pipeline.
  std::function<void(const ImageType * input, const ParameterValues & values)> askEach;
  // The pipeline of one combination: from the input image and the typed values, the output.
  std::function<ImageType::Pointer(const ImageType * input, const ParameterValues & values)> build;
  // Written beside the result once it is the scratch image (a deformation field, a speed image).
  std::function<void()> writeBeside;
  // When set, a sweep writes each result under the history followed by this suffix
  // instead of the candidate name.
  const char * sweepSuffix = nullptr;
};

// Offers to load the file of that name instead of computing it again.
// Returns true when it has loaded the file into the scratch image.
bool OfferSavedResult(const char * name);

// Composes the candidate name from the history and offers the result saved under it;
// true when the user takes it.
bool OfferCandidate();

// Runs a pipeline once on the scratch image, unless the user takes the saved result of
// the candidate name; its output becomes the scratch image.
void RunOnce(const std::function<ImageType::Pointer(const ImageType * input)> & build);

// Runs an operation once (with the offer of a saved result) or once per combination.
void RunOperation(const OperationSpec & spec, bool ranged);

// The same for an operation that asks nothing beyond its parameters.
void RunOperation(const ParameterTable & parameters, decltype(OperationSpec::build) build, bool ranged);

// Runs a chosen menu entry. When it fails, the naming history and the scratch image are put
// back as they were when the entry was chosen, so that a name records only what ran (files a
// sweep wrote before the failure stay), and the failure goes on to the menu's error block.
void RunRestoringOnFailure(const std::function<void()> & entry);

// Pushes the record's code and runs it.
void RunOperation(const Operation & operation, bool ranged);

// The runner of a record whose pipeline needs nothing but its parameters.
template <Pipeline P>
void
RunPipeline(const Operation & operation, bool ranged)
{
  RunOperation(operation.parameters, P, ranged);
}

// The entry texts of a menu, after its title.
template <int N>
struct MenuTexts
{
  MenuTexts(const char * title, const Operation (&operations)[N])
  {
    texts[0] = title;
    for (int i = 0; i < N; ++i)
    {
      texts[i + 1] = operations[i].text;
    }
  }
  const char * texts[N + 1];
};

// Runs entry (1 to N) of operations: pushes its code and runs it; false for any other entry.
template <int N>
bool
RunEntry(const Operation (&operations)[N], int entry, bool ranged)
{
  if (entry < 1 || entry > N)
  {
    return false;
  }
  RunOperation(operations[entry - 1], ranged);
  return true;
}

// The general entry "Extract 3D region out of scratch image".
void RunExtractRegion(bool ranged);

#endif
