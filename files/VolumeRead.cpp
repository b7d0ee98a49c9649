#include "files/VolumeRead.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>
#include <set>
#include <string>
#include <type_traits>

#include "itkImageFileReader.h"
#include "itkNiftiImageIO.h"
#include "base/Failure.h"
#include "base/ImageType.h"
#include "base/Saturate.h"
#include "files/HeaderProbe.h"
#include "files/HeldFiles.h"
#include "files/NiftiNonFinite.h"
#include "files/StagedHeaders.h"
#include "files/Transaction.h"
#include "files/VolumeChecks.h"
#include "files/WorldFrame.h"
#include "formats/Formats.h"

namespace
{
// The toolkit's image formats, each with the name endings it reads.
std::string
ReadableFormats()
{
  std::string text;
  for (const itk::LightObject::Pointer & object : itk::ObjectFactoryBase::CreateAllInstance("itkImageIOBase"))
  {
    const auto * io = dynamic_cast<const itk::ImageIOBase *>(object.GetPointer());
    if (io == nullptr)
    {
      continue;
    }
    std::string format = io->GetNameOfClass();
    const std::string::size_type suffix = format.rfind("ImageIO");
    format = format.substr(0, suffix);
    std::set<std::string> endings;
    for (std::string ending : io->GetSupportedReadExtensions())
    {
      std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return std::tolower(c); });
      endings.insert(ending);
    }
    std::string list;
    for (const std::string & ending : endings)
    {
      list += (list.empty() ? "" : " ") + ending;
    }
    text += (text.empty() ? "" : ", ") + format + (list.empty() ? "" : " (" + list + ")");
  }
  if (PluginFormatsAvailable())
  {
    text += std::string(", and through its helper ") + kPluginFormats;
  }
  return text;
}

// The NIfTI library takes a NIfTI or Analyze ending in lower or upper case, not mixed: it
// prints its complaint for each look at the name and recognises nothing.
void
CheckNiftiEndingCase(const char * name)
{
  const formats::Format * row = formats::FormatEndingName(name);
  if (row == nullptr || (row->layout != formats::Layout::Nifti && row->layout != formats::Layout::Nia))
  {
    return;
  }
  const std::string typed(name);
  const std::string stem = typed.substr(0, typed.size() - std::strlen(row->suffix));
  std::string upper = row->suffix;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const std::string ending = typed.substr(stem.size());
  if (ending != row->suffix && ending != upper)
  {
    throw Failure("Could not read \"" + typed + "\": the toolkit's NIfTI library takes the ending " + row->suffix +
                  " in lower or upper case, not mixed; rename the file \"" + stem + row->suffix + "\".");
  }
}

// Whether name's suffix is of one of the plugin's formats: one no linked image IO reads.
bool
PluginSuffix(const std::string & name)
{
  const formats::Format * format = formats::FormatOf(name);
  if (format == nullptr)
  {
    return false;
  }
  for (const itk::LightObject::Pointer & object : itk::ObjectFactoryBase::CreateAllInstance("itkImageIOBase"))
  {
    const auto * io = dynamic_cast<const itk::ImageIOBase *>(object.GetPointer());
    for (const std::string & ending : io != nullptr ? io->GetSupportedReadExtensions() : itk::ImageIOBase::ArrayOfExtensionsType())
    {
      if (formats::HasSuffix(ending, format->suffix) && ending.size() == std::strlen(format->suffix))
      {
        return false;
      }
    }
  }
  return true;
}

// The largest value of an integer component type, 0 for the others.
double
LargestComponent(itk::IOComponentEnum type)
{
  switch (type)
  {
    case itk::IOComponentEnum::UCHAR:
      return std::numeric_limits<unsigned char>::max();
    case itk::IOComponentEnum::USHORT:
      return std::numeric_limits<unsigned short>::max();
    default:
      return 0.0;
  }
}

// The toolkit weights an RGBA picture's luminance by alpha / the largest component for
// integer reads, by alpha alone for float reads; a float read gets the integer reads' scale.
template <typename TPixel>
void
ScaleByAlpha(const itk::ImageIOBase * io, TPixel * voxels, std::size_t count)
{
  if (io == nullptr || io->GetPixelType() != itk::IOPixelEnum::RGBA)
  {
    return;
  }
  const double largest = LargestComponent(io->GetComponentType());
  if (largest == 0.0)
  {
    return;
  }
  for (std::size_t k = 0; k < count; ++k)
  {
    voxels[k] = static_cast<TPixel>(voxels[k] / largest);
  }
}

// The NaN and infinite voxels of a float NIfTI file, which the toolkit's NIfTI library reads as
// 0 (or the intercept), and that value.
struct ReadAsZero
{
  SaturatedVoxels voxels;
  double as = 0.0;
};

// Counts them in the file at name (a held name, so the same open file the toolkit read): the
// file is looked at again only when the image read holds that value.
ReadAsZero
CountReadAsZero(const char * name, const ImageType * image)
{
  ReadAsZero zero;
  zero.as = NonFiniteReadAs(name);
  const float * voxels = image->GetBufferPointer();
  const float * end = voxels + image->GetPixelContainer()->Size();
  if (!std::isnan(zero.as) && std::find(voxels, end, static_cast<float>(zero.as)) != end)
  {
    zero.voxels = NonFiniteOnDisk(name, static_cast<std::size_t>(end - voxels));
  }
  return zero;
}

void
TellReadAsZero(const ReadAsZero & zero)
{
  if (zero.voxels.Any())
  {
    std::cout << NonFiniteLine(zero.voxels, zero.as, zero.as, "read",
                               "the toolkit's NIfTI library reads no NaN or infinity (.mha and .nrrd files keep them)", zero.as)
              << std::endl;
  }
}

// Reads the file the user named (shown) through held's names (name): the checks, the
// helper and the toolkit's reader read the same open files.
template <typename TPixel>
typename itk::Image<TPixel, 3>::Pointer
ReadHeld(const char * shown, const HeldFiles & held, std::size_t bytesPerVoxel, ReadAsZero * zero)
{
  using FileImageType = itk::Image<TPixel, 3>;
  using ReaderType = itk::ImageFileReader<FileImageType>;

  const char * name = held.Path();
  CheckVolumeFile(name);
  CheckNiftiEndingCase(name);
  typename ReaderType::Pointer reader = ReaderType::New();
  reader->SetFileName(ReadableName(name));
  // A file of the plugin's formats is read by the helper alone. A header the probe did not
  // read (every field of a plain NIfTI header is in range, or there is no probe) has its
  // geometry checked before the reader takes it up; without an image IO for the file the
  // reader's own message says so.
  itk::ImageIOBase::Pointer io;
  probe::Header header;
  const bool plainNifti = PlainNiftiHeader(name);
  const Probed probed = plainNifti ? Probed::Linked : ProbeHeader(ReadableName(name).c_str(), header);
  if (probed == Probed::Plugin)
  {
    itk::ImageIOBase::Pointer recorded = RecordedIO(header, name);
    CheckVolumeHeader(name, recorded, bytesPerVoxel);
    held.CheckUnchanged();
    typename FileImageType::Pointer image = ReadVoxelsInHelper<TPixel>(name, header, ReadableName(name));
    held.CheckUnchanged();
    TurnWorldFrame(shown, image.GetPointer());
    if constexpr (std::is_floating_point<TPixel>::value)
    {
      ScaleByAlpha(recorded.GetPointer(), image->GetBufferPointer(), image->GetLargestPossibleRegion().GetNumberOfPixels());
    }
    return image;
  }
  if (plainNifti)
  {
    io = itk::NiftiImageIO::New();
  }
  else if (probed == Probed::InProgram)
  {
    io = itk::ImageIOFactory::CreateImageIO(name, itk::ImageIOFactory::IOFileModeEnum::ReadMode);
  }
  if (io.IsNotNull())
  {
    io->SetFileName(ReadableName(name));
    io->ReadImageInformation();
    CheckVolumeHeader(name, io, bytesPerVoxel);
    reader->SetImageIO(io);
    reader->UpdateOutputInformation();
  }
  else
  {
    try
    {
      reader->UpdateOutputInformation();
    }
    catch (const itk::ImageFileReaderException &)
    {
      if (reader->GetImageIO() == nullptr && probed == Probed::InProgram && PluginSuffix(name))
      {
        throw Failure(std::string("Could not read \"") + name + "\": " + kPluginUnusable);
      }
      if (reader->GetImageIO() == nullptr)
      {
        throw Failure(std::string("Cannot read \"") + name + "\": none of the toolkit's image formats recognises it.\n" +
                      "It reads " + ReadableFormats() + "; a file of these kinds that it does not recognise is damaged.");
      }
      throw;
    }
    CheckVolumeHeader(name, reader->GetImageIO(), bytesPerVoxel);
  }
  // The toolkit's reader reads the header again before the voxels.
  held.CheckUnchanged();
  reader->Update();
  held.CheckUnchanged();
  typename FileImageType::Pointer image = TakeOutput(reader.GetPointer());
  TurnWorldFrame(shown, image.GetPointer());
  if constexpr (std::is_floating_point<TPixel>::value)
  {
    ScaleByAlpha(reader->GetImageIO(), image->GetBufferPointer(), image->GetLargestPossibleRegion().GetNumberOfPixels());
  }
  if constexpr (std::is_same<TPixel, float>::value)
  {
    if (zero != nullptr)
    {
      *zero = CountReadAsZero(name, image);
      held.CheckUnchanged();
    }
  }
  return image;
}

template <typename TPixel>
typename itk::Image<TPixel, 3>::Pointer
ReadChecked(const char * name, std::size_t bytesPerVoxel = sizeof(TPixel) + sizeof(float), ReadAsZero * zero = nullptr)
{
  RecoverBeforeReading(name);
  const HeldFiles held(name);
  // What a reader says of a file read through the private folder names the user's file; a
  // failure of a file that changed meanwhile is told as that.
  const auto refuse = [&held](const std::string & text) {
    held.CheckUnchanged();
    return Failure(held.Shown(text));
  };
  try
  {
    return ReadHeld<TPixel>(name, held, bytesPerVoxel, zero);
  }
  catch (const itk::ExceptionObject & e)
  {
    throw refuse(ToolkitFailureText(e));
  }
  catch (const std::bad_alloc &)
  {
    throw;
  }
  catch (const std::exception & e)
  {
    throw refuse(e.what());
  }
}

template <typename TPixel>
void
TellSaturated(const SaturatedVoxels & saturated)
{
  if (saturated.Any())
  {
    std::cout << SaturatedLine<TPixel>(saturated, "read", "load as float to keep them") << std::endl;
  }
}

// An integer pixel type is read as float and saturated into its range: the toolkit's own
// conversion wraps, and is undefined for a negative float. The float read and a copy in the
// type are what the memory check counts.
template <typename TPixel>
typename itk::Image<TPixel, 3>::Pointer
ReadSaturated(const char * name)
{
  if constexpr (std::is_floating_point<TPixel>::value)
  {
    ReadAsZero zero;
    typename itk::Image<TPixel, 3>::Pointer image = ReadChecked<TPixel>(name, sizeof(TPixel) + sizeof(float), &zero);
    TellReadAsZero(zero);
    return image;
  }
  else
  {
    SaturatedVoxels saturated;
    ReadAsZero zero;
    const ImageType::Pointer read = ReadChecked<float>(name, sizeof(TPixel) + sizeof(float), &zero);
    TellReadAsZero(zero);
    typename itk::Image<TPixel, 3>::Pointer image = SaturatedCopy<TPixel>(read, saturated);
    TellSaturated<TPixel>(saturated);
    return image;
  }
}

template <typename TPixel>
ImageType::Pointer
ReadSaturatedAsFloat(const char * name)
{
  ReadAsZero zero;
  ImageType::Pointer image = ReadChecked<float>(name, sizeof(TPixel) + sizeof(float), &zero);
  TellReadAsZero(zero);
  if constexpr (!std::is_floating_point<TPixel>::value)
  {
    float * voxels = image->GetBufferPointer();
    TellSaturated<TPixel>(SaturateInto<TPixel>(voxels, voxels, image->GetPixelContainer()->Size()));
  }
  return image;
}

template <typename TRead>
auto
ReadGuarded(const char * name, TRead read) -> decltype(read())
{
  try
  {
    return read();
  }
  catch (const itk::ExceptionObject &)
  {
    throw;
  }
  catch (const std::exception &)
  {
    throw;
  }
  catch (...)
  {
    // The HDF5 library's own exceptions (a damaged data set) pass through the toolkit's reader.
    throw Failure("Could not read \"" + std::string(name) + "\": the toolkit's reader failed on its data (an "
                  "exception of the format's own library).");
  }
}
} // namespace

template <typename TPixel>
typename itk::Image<TPixel, 3>::Pointer
ReadVolumeFile(const char * name)
{
  return ReadGuarded(name, [name] { return ReadSaturated<TPixel>(name); });
}

template <typename TPixel>
itk::Image<float, 3>::Pointer
ReadVolumeFileAs(const char * name)
{
  return ReadGuarded(name, [name] { return ReadSaturatedAsFloat<TPixel>(name); });
}

template itk::Image<float, 3>::Pointer ReadVolumeFileAs<float>(const char *);
template itk::Image<float, 3>::Pointer ReadVolumeFileAs<unsigned short>(const char *);
template itk::Image<float, 3>::Pointer ReadVolumeFileAs<unsigned char>(const char *);
template itk::Image<float, 3>::Pointer ReadVolumeFile<float>(const char *);
template itk::Image<unsigned short, 3>::Pointer ReadVolumeFile<unsigned short>(const char *);
template itk::Image<unsigned char, 3>::Pointer ReadVolumeFile<unsigned char>(const char *);
