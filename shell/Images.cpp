#include "shell/Images.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "itkCastImageFilter.h"
#include "itkImageFileReader.h"
#include "itkMetaImageIO.h"
#include "itkNiftiImageIO.h"
#include "shell/Console.h"
#include "shell/Failure.h"
#include "shell/Limits.h"
#include "shell/NameHistory.h"

void
SetFileName(const std::string & text)
{
  const std::size_t kept = text.size() < sizeof(g_FileName) - 1 ? text.size() : sizeof(g_FileName) - 1;
  text.copy(g_FileName, kept);
  g_FileName[kept] = '\0';
}

void
ReleaseFreedMemory()
{
  malloc_trim(0);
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
  if (info.st_size == 0)
  {
    throw Failure(std::string("Could not read \"") + name + "\": the file is empty.");
  }
}

long long
FileBytes(const std::string & name)
{
  struct stat info;
  return stat(name.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// Where the voxels of an uncompressed MetaImage begin: after the line that names the
// data file; -1 when the header cannot be found.
long long
LocalDataOffset(const char * name)
{
  std::ifstream file(name, std::ios::binary);
  std::string head(65536, '\0');
  file.read(&head[0], static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(file.gcount()));
  const std::string::size_type key = head.find("ElementDataFile");
  const std::string::size_type end = key == std::string::npos ? key : head.find('\n', key);
  return end == std::string::npos ? -1 : static_cast<long long>(end + 1);
}

// MetaImage reads a data file that is too short with only a warning: refuse it instead.
void
CheckMetaImageData(const char * name, itk::ImageIOBase * io)
{
  auto * metaIO = dynamic_cast<itk::MetaImageIO *>(io);
  if (metaIO == nullptr || metaIO->GetMetaImagePointer()->CompressedData())
  {
    return;
  }
  const std::string dataFile = metaIO->GetMetaImagePointer()->ElementDataFileName();
  const long long needed = static_cast<long long>(io->GetImageSizeInBytes());
  long long available = -1;
  std::string shown = name;
  if (dataFile == "LOCAL")
  {
    const long long offset = LocalDataOffset(name);
    available = offset < 0 ? -1 : FileBytes(name) - offset;
  }
  else if (dataFile != "LIST" && dataFile.find('%') == std::string::npos)
  {
    const std::string header(name);
    const std::string::size_type slash = header.rfind('/');
    shown = (dataFile[0] == '/' || slash == std::string::npos) ? dataFile : header.substr(0, slash + 1) + dataFile;
    available = FileBytes(shown);
    if (available < 0)
    {
      throw Failure("Could not read \"" + header + "\": its data file \"" + shown + "\" does not exist.");
    }
    const int skipped = metaIO->GetMetaImagePointer()->HeaderSize();
    available -= skipped > 0 ? skipped : 0;
  }
  if (available >= 0 && available < needed)
  {
    std::ostringstream text;
    text << "Could not read \"" << name << "\": its header claims " << needed << " bytes of voxel data, but \""
         << shown << "\" holds only " << available << ".";
    throw Failure(text.str());
  }
}

bool
EndsWith(const std::string & text, const std::string & tail)
{
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// NIfTI reads a data file that is too short without complaint: refuse it instead.
void
CheckNiftiData(const char * name, itk::ImageIOBase * io)
{
  const std::string header(name);
  if (dynamic_cast<itk::NiftiImageIO *>(io) == nullptr || EndsWith(header, ".gz"))
  {
    return;
  }
  std::ifstream file(name, std::ios::binary);
  char raw[348];
  if (!file.read(raw, sizeof(raw)))
  {
    return;
  }
  std::int32_t headerSize = 0;
  float offset = 0.0f;
  std::memcpy(&headerSize, raw, sizeof(headerSize));
  std::memcpy(&offset, raw + 108, sizeof(offset));
  if (headerSize != 348)
  {
    // Written on a machine of the other byte order.
    std::reverse(raw, raw + 4);
    std::reverse(raw + 108, raw + 112);
    std::memcpy(&headerSize, raw, sizeof(headerSize));
    std::memcpy(&offset, raw + 108, sizeof(offset));
  }
  if (headerSize != 348 || !(offset >= 0.0f && offset < 1e9f))
  {
    return;
  }
  const bool single = raw[344] == 'n' && raw[345] == '+';
  std::string dataFile = header;
  long long start = static_cast<long long>(offset);
  if (!single)
  {
    if (!EndsWith(header, ".hdr"))
    {
      return;
    }
    dataFile = header.substr(0, header.size() - 4) + ".img";
  }
  const long long needed = static_cast<long long>(io->GetImageSizeInBytes());
  const long long bytes = FileBytes(dataFile);
  if (bytes < 0)
  {
    throw Failure("Could not read \"" + header + "\": its data file \"" + dataFile + "\" does not exist.");
  }
  if (bytes - start < needed)
  {
    std::ostringstream text;
    text << "Could not read \"" << header << "\": its header claims " << needed << " bytes of voxel data, but \""
         << dataFile << "\" holds only " << (bytes - start > 0 ? bytes - start : 0) << ".";
    throw Failure(text.str());
  }
}

// Refuses, from the header alone, what the program cannot hold as one 3-D scalar volume.
void
CheckVolumeHeader(const char * name, itk::ImageIOBase * io, std::size_t bytesPerVoxel)
{
  const unsigned int dimensions = io->GetNumberOfDimensions();
  std::ostringstream size;
  double voxels = 1.0;
  bool extraAxes = false;
  for (unsigned int axis = 0; axis < dimensions; ++axis)
  {
    size << (axis > 0 ? " x " : "") << io->GetDimensions(axis);
    voxels *= axis < 3 ? static_cast<double>(io->GetDimensions(axis)) : 1.0;
    extraAxes = extraAxes || (axis >= 3 && io->GetDimensions(axis) > 1);
  }
  if (extraAxes)
  {
    throw Failure(std::string("Could not read \"") + name + "\": it is a " + std::to_string(dimensions) +
                  "-D image (" + size.str() + "); only 3-D volumes can be read.");
  }
  if (io->GetNumberOfComponents() != 1)
  {
    throw Failure(std::string("Could not read \"") + name + "\": it holds " +
                  std::to_string(io->GetNumberOfComponents()) +
                  " values per voxel (a vector or colour image); only volumes of one value per voxel can be read.");
  }
  const double bytes = voxels * static_cast<double>(bytesPerVoxel);
  const double memory = PhysicalMemoryBytes();
  if (memory > 0.0 && bytes > memory)
  {
    std::ostringstream text;
    text << "Could not read \"" << name << "\": its header claims " << size.str() << " voxels, "
         << bytes / 1e9 << " GB in memory, more than this machine's " << memory / 1e9 << " GB.";
    throw Failure(text.str());
  }
  CheckVolumeData(name, io);
}
} // namespace

void
CheckVolumeData(const char * name, itk::ImageIOBase * io)
{
  CheckMetaImageData(name, io);
  CheckNiftiData(name, io);
}

template <typename TPixel>
typename itk::Image<TPixel, 3>::Pointer
ReadVolumeFile(const char * name)
{
  using FileImageType = itk::Image<TPixel, 3>;
  using ReaderType = itk::ImageFileReader<FileImageType>;

  CheckReadable(name);
  typename ReaderType::Pointer reader = ReaderType::New();
  reader->SetFileName(name);
  reader->UpdateOutputInformation();
  // The voxels of the file's type and the float copy the program keeps of them.
  CheckVolumeHeader(name, reader->GetImageIO(), sizeof(TPixel) + sizeof(float));
  reader->Update();
  return TakeOutput(reader.GetPointer());
}

template itk::Image<float, 3>::Pointer ReadVolumeFile<float>(const char *);
template itk::Image<unsigned short, 3>::Pointer ReadVolumeFile<unsigned short>(const char *);
template itk::Image<unsigned char, 3>::Pointer ReadVolumeFile<unsigned char>(const char *);

template <typename TPixel>
void
ReadIntoScratch(const char * name)
{
  using FileImageType = itk::Image<TPixel, 3>;
  using CastType = itk::CastImageFilter<FileImageType, ImageType>;

  typename CastType::Pointer cast = CastType::New();
  cast->SetInput(ReadVolumeFile<TPixel>(name));
  // For a float file the cast takes over the file's buffer instead of copying it.
  cast->InPlaceOn();
  cast->Update();
  g_ScratchImage = TakeOutput(cast.GetPointer());
  ReleaseFreedMemory();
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
