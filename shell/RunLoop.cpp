#include "shell/RunLoop.h"

#include <fstream>
#include <iostream>
#include <sys/stat.h>

#include "itkExtractImageFilter.h"
#include "shell/Configuration.h"
#include "shell/Convert.h"
#include "shell/Failure.h"
#include "shell/Images.h"
#include "shell/NameHistory.h"
#include "shell/Prompts.h"
#include "shell/Writer.h"

namespace
{
// However a run ends, the memory that its pipelines freed goes back to the system.
struct ReleaseOnExit
{
  ~ReleaseOnExit() { ReleaseFreedMemory(); }
};
} // namespace

bool
OfferSavedResult(const char * name)
{
  struct stat info;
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

void
RunOperation(const OperationSpec & spec, bool ranged)
{
  const ReleaseOnExit release{};
  if (spec.note != nullptr)
  {
    std::cout << spec.note;
  }
  ParameterSet parameters(spec.names, spec.hints, spec.count, ranged);
  if (spec.askOnce)
  {
    spec.askOnce();
  }
  SaveOperationInput();
  for (;;)
  {
    char values[256];
    parameters.ValuesToString(values);
    g_NameHistory.Push(values);
    ComposeIntoFileName(g_Configuration.m_DefaultExtension);
    if (!ranged && OfferSavedResult(g_FileName))
    {
      return;
    }
    spec.build(parameters);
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
RunExtractRegion(bool ranged)
{
  static const char * const names[] = { "startX", "startY", "startZ", "sizeX", "sizeY", "sizeZ" };
  static const char * const hints[] = { "-1 means use original value from image", "-1 means use original value from image",
                                        "-1 means use original value from image", "-1 means use original value from image",
                                        "-1 means use original value from image", "-1 means use original value from image" };
  OperationSpec spec;
  spec.names = names;
  spec.hints = hints;
  spec.count = 6;
  spec.note = "Note: The effect of changing the dimension of the image to 2D is undesirable.\nDo not assign size to be 0\n";
  spec.build = [](const ParameterSet & parameters) {
    const ImageType::RegionType whole = g_ScratchImage->GetLargestPossibleRegion();
    ImageType::RegionType region;
    for (unsigned int axis = 0; axis < 3; ++axis)
    {
      const std::int32_t start = ToInt(parameters.ValueAt(axis), names[axis]);
      const std::int32_t size = ToInt(parameters.ValueAt(axis + 3), names[axis + 3]);
      region.SetIndex(axis, start == -1 ? whole.GetIndex(axis) : start);
      if (size == -1)
      {
        region.SetSize(axis, whole.GetSize(axis));
      }
      else if (size < 0)
      {
        throw Failure(std::string("The size ") + names[axis + 3] + " must be -1 or a count of voxels, not negative.");
      }
      else
      {
        region.SetSize(axis, static_cast<ImageType::SizeValueType>(size));
      }
    }
    using ExtractType = itk::ExtractImageFilter<ImageType, ImageType>;
    ExtractType::Pointer extract = ExtractType::New();
    extract->SetExtractionRegion(region);
    extract->SetInput(g_ScratchImage);
    extract->Update();
    g_ScratchImage = TakeOutput(extract.GetPointer());
  };
  RunOperation(spec, ranged);
}
