/*
 * Holds the scratch image and its two saved slots, and loads a typed file into the scratch image.
 * Loading first appends the name's stem and a read code to whatever the naming history already
 * holds, so taking or reverting a snapshot moves the image and the history together. RunLoadStage
 * repeats the whole prompt until a load succeeds.
 */
#include "shell/Images.h"

#include <cstring>
#include <iostream>
#include <malloc.h>

#include "shell/Questions.h"
#include "base/Failure.h"
#include "shell/NameHistory.h"
#include "shell/Prompts.h"
#include "base/Strings.h"

void
ReleaseFreedMemory()
{
  // A pad of 0 keeps no spare memory at the top of the heap.
  malloc_trim(0);
}

void
TakeSnapshot()
{
  // The two pointers now name the same image object; no voxels are copied.
  g_SnapshotImage = g_ScratchImage;
  g_NameHistory.SaveSnapshot();
  g_SnapshotTaken = true;
}

void
RevertToSnapshot()
{
  g_ScratchImage = g_SnapshotImage;
  g_NameHistory.RestoreSnapshot();
}

void
SaveOperationInput()
{
  g_OperationInput = g_ScratchImage;
}

void
RestoreOperationInput()
{
  g_ScratchImage = g_OperationInput;
}

std::string
NameStem(const char * name)
{
  char stem[256];
  CopyBounded(stem, name);
  // Only the last dot is cut: "scan.nii.gz" gives "scan.nii", and a name without a dot is kept
  // whole.
  if (char * dot = std::strrchr(stem, '.'))
  {
    *dot = '\0';
  }
  return stem;
}

template <typename TPixel>
void
ReadIntoScratch(const char * name)
{
  // Read as float: the reader's buffer becomes the scratch image.
  g_ScratchImage = ReadVolumeFileAs<TPixel>(name);
  ReleaseFreedMemory();
  std::cout << "Reading file " << name << std::endl;
}

// One instantiation for each pixel type that LoadScratchImage chooses.
template void ReadIntoScratch<float>(const char *);
template void ReadIntoScratch<unsigned short>(const char *);
template void ReadIntoScratch<unsigned char>(const char *);

void
LoadScratchImage(int pixelType, const char * name)
{
  g_NameHistory.Push(NameStem(name));
  // Code 2 reads unsigned short and 3 unsigned char; every other code, 1 included, reads float.
  // For example, "scan.nii" with code 2 appends "scan" and then "R2".
  switch (pixelType)
  {
    case 2:
      g_NameHistory.Push("R2");
      ReadIntoScratch<unsigned short>(name);
      break;
    case 3:
      g_NameHistory.Push("R3");
      ReadIntoScratch<unsigned char>(name);
      break;
    default:
      g_NameHistory.Push("R1");
      ReadIntoScratch<float>(name);
      break;
  }
}

void
RunLoadStage()
{
  for (;;)
  {
    // The file name and the pixel type are both asked again on every pass until the guarded body
    // reports success.
    const bool loaded = RunGuarded([] {
      PromptLine("Enter the filename of the file to work with", g_FileName, sizeof(g_FileName));
      const int pixelType = ChoosePixelType("Define input image pixel type");
      LoadScratchImage(pixelType, g_FileName);
      std::cout << "Image Loaded into Scratch\n\n" << std::flush;
    });
    if (loaded)
    {
      return;
    }
  }
}
