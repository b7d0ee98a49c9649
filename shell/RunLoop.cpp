/*
 * Runs operations on the global scratch image. Each run pushes names onto g_NameHistory and offers
 * a result saved under the composed file name. When that offer is declined, it runs the pipeline
 * and puts its output in g_ScratchImage. A ranged run loops over every parameter combination,
 * writing each result as float with a preview. It restores the stored operation input before the
 * next combination. RunRestoringOnFailure snapshots the history and scratch image so that a
 * failing menu entry leaves both as they were.
 */
#include "shell/RunLoop.h"

#include <fstream>
#include <iostream>
#include <sys/stat.h>
#include <utility>

#include "itkExtractImageFilter.h"
#include "shell/Configuration.h"
#include "shell/Questions.h"
#include "base/Failure.h"
#include "shell/Images.h"
#include "shell/NameHistory.h"
#include "shell/Prompts.h"
#include "shell/Writer.h"

namespace
{
// However a run ends, the memory that its pipelines freed goes back to the system.
struct ReleaseOnExit
{
  // The destructor runs on every return and on an exception leaving the run.
  ~ReleaseOnExit() { ReleaseFreedMemory(); }
};
} // namespace

bool
OfferSavedResult(const char * name)
{
  struct stat info;
  // Only an existing regular file that also opens for reading is offered; anything else means the
  // operation runs.
  if (stat(name, &info) != 0 || !S_ISREG(info.st_mode))
  {
    return false;
  }
  std::ifstream file(name);
  if (!file)
  {
    return false;
  }
  if (!YesNo("It appears you have done this operation on this source file before.\n"
             "Load the saved file instead of applying the operation?"))
  {
    return false;
  }
  const int pixelType = ChoosePixelType("Define input image pixel type");
  g_NameHistory.Clear();
  LoadScratchImage(pixelType, name);
  g_NameHistory.Undo();
  return true;
}

bool
OfferCandidate()
{
  ComposeIntoFileName(g_Configuration.m_DefaultExtension);
  return OfferSavedResult(g_FileName);
}

void
RunOnce(const std::function<ImageType::Pointer(const ImageType * input)> & build)
{
  if (!OfferCandidate())
  {
    // The old scratch image is the pipeline's input, and its output replaces it.
    g_ScratchImage = build(g_ScratchImage);
  }
}

void
RunOperation(const OperationSpec & spec, bool ranged)
{
  const ReleaseOnExit release{};
  if (spec.note != nullptr)
  {
    std::cout << spec.note;
  }
  ParameterSet parameters(spec.parameters, ranged);
  if (spec.askOnce)
  {
    spec.askOnce(g_ScratchImage);
  }
  // The input is stored once, so that each combination of a sweep can start again from it at the
  // loop's end.
  SaveOperationInput();
  for (;;)
  {
    char text[256];
    parameters.ValuesToString(text);
    // This combination's values are pushed here and undone before the next one, so each name
    // carries only its own values.
    g_NameHistory.Push(text);
    // A sweep offers no saved result; it only composes the name it writes under.
    if (ranged)
    {
      ComposeIntoFileName(g_Configuration.m_DefaultExtension);
    }
    else if (OfferCandidate())
    {
      return;
    }
    const ParameterValues values(parameters, g_ScratchImage);
    if (spec.askEach)
    {
      spec.askEach(g_ScratchImage, values);
    }
    g_ScratchImage = spec.build(g_ScratchImage, values);
    if (spec.writeBeside)
    {
      spec.writeBeside();
    }
    // A single run writes nothing; a sweep writes each result.
    if (!ranged)
    {
      return;
    }
    if (spec.sweepSuffix != nullptr)
    {
      ComposeIntoFileName(spec.sweepSuffix);
    }
    WriteScratch<float>(g_FileName, true);
    WriteSlicePreview(g_FileName);
    // After the last combination the loop returns without restoring, so the scratch image and
    // history keep the last result.
    if (!parameters.HasMore())
    {
      return;
    }
    parameters.Next();
    g_NameHistory.Undo();
    RestoreOperationInput();
  }
}

void
RunOperation(const ParameterTable & parameters, decltype(OperationSpec::build) build, bool ranged)
{
  OperationSpec spec;
  spec.parameters = parameters;
  spec.build = std::move(build);
  RunOperation(spec, ranged);
}

void
RunRestoringOnFailure(const std::function<void()> & entry)
{
  // The copies are taken before the entry runs. On any exception they are put back and the
  // exception is rethrown.
  const FileNameHistory history = g_NameHistory;
  const ImageType::Pointer scratch = g_ScratchImage;
  try
  {
    entry();
  }
  catch (...)
  {
    g_NameHistory = history;
    g_ScratchImage = scratch;
    throw;
  }
}

void
RunOperation(const Operation & operation, bool ranged)
{
  // A null code pushes nothing.
  if (operation.code != nullptr)
  {
    g_NameHistory.Push(operation.code);
  }
  operation.run(operation, ranged);
}

namespace
{
const char kKeepOriginal[] = "-1 means use original value from image";
const Parameter kStartX{ "startX", kKeepOriginal, rules::Int32 };
const Parameter kStartY{ "startY", kKeepOriginal, rules::Int32 };
const Parameter kStartZ{ "startZ", kKeepOriginal, rules::Int32 };
const Parameter kSizeX{ "sizeX", kKeepOriginal, rules::Int32 };
const Parameter kSizeY{ "sizeY", kKeepOriginal, rules::Int32 };
const Parameter kSizeZ{ "sizeZ", kKeepOriginal, rules::Int32 };
const Parameter<std::int32_t> * const kStarts[] = { &kStartX, &kStartY, &kStartZ };
const Parameter<std::int32_t> * const kSizes[] = { &kSizeX, &kSizeY, &kSizeZ };
const ParameterTable kExtractParameters{ kStartX, kStartY, kStartZ, kSizeX, kSizeY, kSizeZ };

ImageType::Pointer
ExtractRegion(const ImageType * input, const ParameterValues & values)
{
  const ImageType::RegionType whole = input->GetLargestPossibleRegion();
  ImageType::RegionType region;
  for (unsigned int axis = 0; axis < 3; ++axis)
  {
    const char * sizeName = kSizes[axis]->name;
    const std::int32_t start = values[*kStarts[axis]];
    const std::int32_t size = values[*kSizes[axis]];
    // -1 takes the whole region's start or size on that axis. For example, startX -1 and sizeX 100
    // give index 0 and size 100 on X. Other negative sizes throw, and 0 is passed on unchecked.
    region.SetIndex(axis, start == -1 ? whole.GetIndex(axis) : start);
    if (size == -1)
    {
      region.SetSize(axis, whole.GetSize(axis));
    }
    else if (size < 0)
    {
      throw Failure(std::string("The size ") + sizeName + " must be -1 or a count of voxels, not negative.");
    }
    else
    {
      region.SetSize(axis, static_cast<ImageType::SizeValueType>(size));
    }
  }
  using ExtractType = itk::ExtractImageFilter<ImageType, ImageType>;
  ExtractType::Pointer extract = ExtractType::New();
  extract->SetExtractionRegion(region);
  extract->SetInput(input);
  extract->Update();
  return TakeOutput(extract.GetPointer());
}
} // namespace

void
RunExtractRegion(bool ranged)
{
  OperationSpec spec;
  spec.parameters = kExtractParameters;
  // The note is printed before the parameters are asked.
  spec.note = "Note: The effect of changing the dimension of the image to 2D is undesirable.\nDo not assign size to be 0\n";
  spec.build = ExtractRegion;
  RunOperation(spec, ranged);
}
