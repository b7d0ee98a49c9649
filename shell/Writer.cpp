#include "shell/Writer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <iostream>
#include <limits>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "itkCastImageFilter.h"
#include "itkExtractImageFilter.h"
#include "itkImageFileWriter.h"
#include "itkImageIOFactory.h"
#include "itkRescaleIntensityImageFilter.h"
#include "shell/Configuration.h"
#include "shell/Failure.h"
#include "shell/Images.h"
#include "shell/NameHistory.h"
#include "shell/Prompts.h"
#include "shell/Strings.h"

namespace
{
std::vector<std::string>
ListFolder(const std::string & folder)
{
  std::vector<std::string> names;
  if (DIR * dir = opendir(folder.c_str()))
  {
    while (dirent * entry = readdir(dir))
    {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      {
        names.push_back(entry->d_name);
      }
    }
    closedir(dir);
  }
  return names;
}

void
RemoveFolder(const std::string & folder)
{
  for (const std::string & file : ListFolder(folder))
  {
    std::remove((folder + "/" + file).c_str());
  }
  rmdir(folder.c_str());
}

// The preview name must fit the 255 characters that every name keeps.
void
CheckPreviewName(const char * name)
{
  if (std::strlen(name) + 4 > 255)
  {
    throw Failure(std::string("The output name is too long (at most 251 characters, so that its preview name "
                              "fits): ") + name);
  }
}

// The toolkit's writers report a failed write (a full disk, a file size limit) only as a
// warning: check that what was written is whole before it replaces anything.
void
CheckWritten(const std::string & path)
{
  if (EndsWith(path, ".jpg"))
  {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : 0;
    char end[2] = { 0, 0 };
    if (size >= 4)
    {
      file.seekg(-2, std::ios::end);
      file.read(end, 2);
    }
    if (size < 4 || static_cast<unsigned char>(end[0]) != 0xFF || static_cast<unsigned char>(end[1]) != 0xD9)
    {
      throw Failure("the picture ends early");
    }
    return;
  }
  if (EndsWith(path, ".img") || EndsWith(path, ".raw"))
  {
    return; // checked through the header that names it
  }
  itk::ImageIOBase::Pointer io =
    itk::ImageIOFactory::CreateImageIO(path.c_str(), itk::ImageIOFactory::IOFileModeEnum::ReadMode);
  if (io.IsNull())
  {
    return;
  }
  io->SetFileName(path);
  io->ReadImageInformation();
  CheckVolumeData(path.c_str(), io);
}

template <typename TPixel>
struct RescaleRange
{
  static constexpr double Minimum = 0.0;
  static constexpr double Maximum = static_cast<double>(std::numeric_limits<TPixel>::max());
};

template <>
struct RescaleRange<float>
{
  static constexpr double Minimum = 1.17549435e-38;
  static constexpr double Maximum = 3.40282347e+38;
};
} // namespace

void
WriteReplacing(const std::string & name, const std::function<void(const std::string &)> & write)
{
  const std::string::size_type slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.empty())
  {
    throw Failure("Cannot write \"" + name + "\": the name has no file part.");
  }
  std::string pattern = folder + "/.voxelmere-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr)
  {
    throw Failure("Cannot write \"" + name + "\" into the folder \"" + folder + "\": " + std::strerror(errno));
  }
  const std::string staging(buffer.data());
  try
  {
    write(staging + "/" + base);
  }
  catch (...)
  {
    RemoveFolder(staging);
    throw;
  }
  const std::vector<std::string> written = ListFolder(staging);
  for (const std::string & file : written)
  {
    const std::string target = folder + "/" + file;
    struct stat info;
    std::string problem;
    if (stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    {
      problem = "\"" + target + "\" is a folder";
    }
    else if (stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    {
      // A device or pipe would be replaced by a plain file.
      problem = "\"" + target + "\" is not a regular file";
    }
    else
    {
      try
      {
        CheckWritten(staging + "/" + file);
      }
      catch (const itk::ExceptionObject &)
      {
        problem = "\"" + file + "\" was not written completely (is the disk full?)";
      }
      catch (const Failure &)
      {
        problem = "\"" + file + "\" was not written completely (is the disk full?)";
      }
    }
    if (!problem.empty())
    {
      RemoveFolder(staging);
      throw Failure("Cannot write \"" + name + "\": " + problem + "; the files that stood there are unchanged.");
    }
  }
  for (const std::string & file : written)
  {
    const std::string target = folder + "/" + file;
    if (std::rename((staging + "/" + file).c_str(), target.c_str()) != 0)
    {
      const std::string reason = std::strerror(errno);
      RemoveFolder(staging);
      throw Failure("Cannot move the written file into place as \"" + target + "\": " + reason);
    }
  }
  RemoveFolder(staging);
}

template <typename TPixel>
void
WriteScratch(const char * name, bool rescale)
{
  using OutputImageType = itk::Image<TPixel, 3>;
  using RescaleType = itk::RescaleIntensityImageFilter<ImageType, OutputImageType>;
  using CastType = itk::CastImageFilter<ImageType, OutputImageType>;
  using WriterType = itk::ImageFileWriter<OutputImageType>;

  CheckPreviewName(name);
  typename WriterType::Pointer writer = WriterType::New();
  typename RescaleType::Pointer rescaler;
  typename CastType::Pointer cast;
  if (rescale)
  {
    rescaler = RescaleType::New();
    rescaler->SetOutputMinimum(static_cast<TPixel>(RescaleRange<TPixel>::Minimum));
    rescaler->SetOutputMaximum(static_cast<TPixel>(RescaleRange<TPixel>::Maximum));
    rescaler->SetInput(g_ScratchImage);
    writer->SetInput(rescaler->GetOutput());
  }
  else if constexpr (std::is_same<TPixel, float>::value)
  {
    // Float needs no conversion: the writer takes the scratch image itself.
    writer->SetInput(g_ScratchImage);
  }
  else
  {
    cast = CastType::New();
    cast->SetInput(g_ScratchImage);
    writer->SetInput(cast->GetOutput());
  }
  std::cout << "Writing file " << name << std::endl;
  WriteReplacing(name, [&writer](const std::string & path) {
    writer->SetFileName(path);
    writer->Update();
  });
}

template void WriteScratch<float>(const char *, bool);
template void WriteScratch<unsigned short>(const char *, bool);
template void WriteScratch<unsigned char>(const char *, bool);

void
WriteSlicePreview(const char * name)
{
  using SliceType = itk::Image<float, 2>;
  using PreviewType = itk::Image<unsigned char, 2>;
  using ExtractType = itk::ExtractImageFilter<ImageType, SliceType>;
  using RescaleType = itk::RescaleIntensityImageFilter<SliceType, PreviewType>;
  using WriterType = itk::ImageFileWriter<PreviewType>;

  const ImageType::RegionType whole = g_ScratchImage->GetLargestPossibleRegion();
  ImageType::IndexType start = whole.GetIndex();
  ImageType::SizeType size = whole.GetSize();
  start[2] += static_cast<ImageType::IndexValueType>(size[2] / 2);
  size[2] = 0;
  ImageType::RegionType slice(start, size);

  ExtractType::Pointer extract = ExtractType::New();
  extract->SetExtractionRegion(slice);
  extract->SetInput(g_ScratchImage);
  extract->SetDirectionCollapseToIdentity();
  RescaleType::Pointer rescaler = RescaleType::New();
  rescaler->SetOutputMinimum(0);
  rescaler->SetOutputMaximum(255);
  rescaler->SetInput(extract->GetOutput());
  WriterType::Pointer writer = WriterType::New();
  writer->SetInput(rescaler->GetOutput());

  char previewName[256];
  CopyBounded(previewName, std::string(name) + ".jpg");
  WriteReplacing(previewName, [&writer](const std::string & path) {
    writer->SetFileName(path);
    writer->Update();
  });
}

void
WriteScratchAs(int pixelType, const char * name, bool rescale, bool preview)
{
  switch (pixelType)
  {
    case 2:
      WriteScratch<unsigned short>(name, rescale);
      break;
    case 3:
      WriteScratch<unsigned char>(name, rescale);
      break;
    default:
      WriteScratch<float>(name, rescale);
      break;
  }
  if (preview)
  {
    WriteSlicePreview(name);
  }
}

void
WriteOutImage()
{
  if (YesNo("Use auto-generated file name?"))
  {
    char extension[10];
    if (g_Configuration.m_UseDefaultExtension)
    {
      std::cout << "Using default file extension set in global configuration: " << g_Configuration.m_DefaultExtension
                << std::endl;
      CopyBounded(extension, g_Configuration.m_DefaultExtension);
    }
    else
    {
      PromptLine("File extension?", extension, 7);
    }
    ComposeIntoFileName(extension);
  }
  else
  {
    PromptLine("Save as...", g_FileName, sizeof(g_FileName));
  }

  int pixelType = 0;
  if (g_Configuration.m_UseDefaultPixelType)
  {
    pixelType = g_Configuration.m_DefaultPixelType;
    std::cout << "Using default pixel type: " << PixelTypeLabel(pixelType) << std::endl;
  }
  else
  {
    pixelType = ChoosePixelType("Define output image pixel type");
  }

  bool rescale = false;
  if (g_Configuration.m_NeverRescale)
  {
    std::cout << "It has been preset in global configuration not to rescale output intensities.\n" << std::flush;
  }
  else
  {
    rescale = YesNo("Perform rescaling to make use the full range of the pixel type?");
  }

  WriteScratchAs(pixelType, g_FileName, rescale, true);
  std::cout << "Image Written\n\n" << std::flush;
}
