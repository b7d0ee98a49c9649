#include "shell/Images.h"

#include <cstring>
#include <iostream>
#include <sys/stat.h>

#include "itkCastImageFilter.h"
#include "itkImageFileReader.h"
#include "shell/Console.h"
#include "shell/Failure.h"
#include "shell/NameHistory.h"

void
SetFileName(const std::string & text)
{
  const std::size_t kept = text.size() < sizeof(g_FileName) - 1 ? text.size() : sizeof(g_FileName) - 1;
  text.copy(g_FileName, kept);
  g_FileName[kept] = '\0';
}

void
TakeSnapshot()
{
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
  std::strncpy(stem, name, sizeof(stem) - 1);
  stem[sizeof(stem) - 1] = '\0';
  if (char * dot = std::strrchr(stem, '.'))
  {
    *dot = '\0';
  }
  return stem;
}

namespace
{
// The reader reports a missing file with a long toolkit trace; say it plainly first.
void
CheckReadable(const char * name)
{
  struct stat info;
  if (stat(name, &info) != 0)
  {
    throw Failure(std::string("Could not open \"") + name + "\": no such file.");
  }
  if (!S_ISREG(info.st_mode))
  {
    throw Failure(std::string("Could not read \"") + name + "\": it is not a regular file.");
  }
}
} // namespace

template <typename TPixel>
void
ReadIntoScratch(const char * name)
{
  using FileImageType = itk::Image<TPixel, 3>;
  using ReaderType = itk::ImageFileReader<FileImageType>;
  using CastType = itk::CastImageFilter<FileImageType, ImageType>;

  CheckReadable(name);
  typename ReaderType::Pointer reader = ReaderType::New();
  typename CastType::Pointer cast = CastType::New();
  reader->SetFileName(name);
  cast->SetInput(reader->GetOutput());
  // For a float file the cast takes over the reader's buffer instead of copying it.
  cast->InPlaceOn();
  cast->Update();
  g_ScratchImage = TakeOutput(cast.GetPointer());
  std::cout << "Reading file " << name << std::endl;
}

template void ReadIntoScratch<float>(const char *);
template void ReadIntoScratch<unsigned short>(const char *);
template void ReadIntoScratch<unsigned char>(const char *);

void
LoadScratchImage(int pixelType, const char * name)
{
  g_NameHistory.Push(NameStem(name));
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
