#include "shell/Writer.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>

#include "itkExtractImageFilter.h"
#include "itkImageFileWriter.h"
#include "itkMetaDataObject.h"
#include "itkRescaleIntensityImageFilter.h"
#include "base/Failure.h"
#include "base/ImageType.h"
#include "base/Saturate.h"
#include "base/Strings.h"
#include "files/HeaderProbe.h"
#include "formats/Formats.h"
#include "files/Transaction.h"
#include "files/WorldFrame.h"
#include "files/WriteRoom.h"
#include "shell/Configuration.h"
#include "shell/Images.h"
#include "shell/Questions.h"

namespace
{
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

// The code of a pixel type in the pixel-type question.
int
PixelTypeCode(itk::IOComponentEnum component)
{
  return component == itk::IOComponentEnum::USHORT ? 2 : (component == itk::IOComponentEnum::UCHAR ? 3 : 1);
}

// A format that cannot hold TPixel, or the image's slices, is refused before anything is written.
template <typename TPixel>
void
CheckFormatHolds(const char * name)
{
  const formats::Format * row = formats::FormatEndingName(name);
  const itk::IOComponentEnum component = itk::ImageIOBase::MapPixelType<TPixel>::CType;
  if (row == nullptr || row->writes == nullptr)
  {
    return;
  }
  const formats::Writes * format = row->writes;
  const auto slices = g_ScratchImage->GetLargestPossibleRegion().GetSize(2);
  if (format->oneSlice && slices > 1)
  {
    throw Failure("Cannot write \"" + std::string(name) + "\": " + format->format + " holds one slice and the image has " +
                  std::to_string(slices) + "; nothing was replaced. Extract one slice first (\"Extract 3D region out "
                  "of scratch image\", sizeZ 1) or write a volume format.");
  }
  if (format->needsRoom)
  {
    CheckRoomFor(name, g_ScratchImage->GetPixelContainer()->Size() * sizeof(TPixel));
  }
  if (std::find(format->holds.begin(), format->holds.end(), component) != format->holds.end())
  {
    return;
  }
  std::string choices;
  for (std::size_t i = 0; i < format->holds.size(); ++i)
  {
    choices += std::string(i == 0 ? "" : (i + 1 == format->holds.size() ? " or " : ", ")) +
               PixelTypeLabel(PixelTypeCode(format->holds[i]));
  }
  const std::string type = PixelTypeLabel(PixelTypeCode(component));
  throw Failure("Cannot write \"" + std::string(name) + "\" as " + type + ": " + format->format + " holds only " +
                choices + " pixels; nothing was replaced. Choose " + (format->holds.size() == 1 ? "it" : "one of them") +
                " as the output pixel type (global configuration: \"Define output image pixel type\", or answer no "
                "to its default pixel type to be asked at each write)" +
                (type == "Float" ? ", or another extension for ranged runs, which write Float." : "."));
}

// image's voxels and geometry in an image of their own, off the pipeline that made them.
template <typename TImage>
typename TImage::Pointer
Detached(const TImage * image)
{
  if (const itk::ProcessObject::Pointer source = image->GetSource())
  {
    source->Update();
  }
  typename TImage::Pointer own = TImage::New();
  own->Graft(image);
  own->SetMetaDataDictionary(image->GetMetaDataDictionary());
  return own;
}

// The volume in the order name's format writes it. DICOM keeps the rows' and columns'
// directions and derives the slice direction from them, right-handed: a volume whose slice
// axis points the other way goes with its slices reversed and its origin at the far slice,
// every voxel where it was; one whose slice axis is oblique to its rows cannot be held. A
// one-slice volume goes as a multi-frame secondary capture, which keeps the position,
// orientation and spacing that the toolkit's plain secondary capture drops.
template <typename TImage>
typename TImage::Pointer
InWrittenOrder(const char * name, const TImage * image, bool own)
{
  if (!formats::HeldGeometry(name).rightHanded)
  {
    return const_cast<TImage *>(image);
  }
  typename TImage::Pointer ordered = Detached(image);
  typename TImage::DirectionType direction = ordered->GetDirection();
  double slice[3];
  double handedness = 0.0;
  double oblique = 0.0;
  for (unsigned int i = 0; i < 3; ++i)
  {
    const unsigned int j = (i + 1) % 3;
    const unsigned int k = (i + 2) % 3;
    slice[i] = direction[j][0] * direction[k][1] - direction[k][0] * direction[j][1];
    handedness += slice[i] * direction[i][2];
  }
  for (unsigned int i = 0; i < 3; ++i)
  {
    oblique = std::max(oblique, std::abs(direction[i][2] - (handedness < 0.0 ? -slice[i] : slice[i])));
  }
  if (oblique > 1e-6)
  {
    throw Failure("Cannot write \"" + std::string(name) + "\": DICOM holds only a slice axis at right angles to the "
                  "rows and columns, and this image's is not; nothing was replaced. Write a format that keeps any "
                  "orientation (.nii, .mha, .nrrd).");
  }
  const auto size = ordered->GetLargestPossibleRegion().GetSize();
  if (handedness < 0.0)
  {
    // The far slice's first voxel becomes the first, at index 0.
    typename TImage::IndexType far = ordered->GetLargestPossibleRegion().GetIndex();
    far[2] += static_cast<typename TImage::IndexValueType>(size[2]) - 1;
    typename TImage::PointType origin;
    ordered->TransformIndexToPhysicalPoint(far, origin);
    for (unsigned int i = 0; i < 3; ++i)
    {
      direction[i][2] = -direction[i][2];
    }
    const std::size_t plane = size[0] * size[1];
    if (!own)
    {
      // Not a volume made for this write: reversed in a copy of its own.
      const typename TImage::Pointer copy = TImage::New();
      copy->CopyInformation(ordered);
      copy->SetRegions(ordered->GetLargestPossibleRegion());
      copy->Allocate();
      std::copy_n(ordered->GetBufferPointer(), plane * size[2], copy->GetBufferPointer());
      copy->SetMetaDataDictionary(ordered->GetMetaDataDictionary());
      ordered = copy;
    }
    typename TImage::PixelType * voxels = ordered->GetBufferPointer();
    for (std::size_t z = 0; z < size[2] / 2; ++z)
    {
      std::swap_ranges(voxels + z * plane, voxels + (z + 1) * plane, voxels + (size[2] - 1 - z) * plane);
    }
    ordered->SetRegions(size);
    ordered->SetOrigin(origin);
    ordered->SetDirection(direction);
  }
  if (size[2] == 1)
  {
    // Multi-frame grayscale word (16 bits) or byte secondary capture.
    itk::EncapsulateMetaData<std::string>(ordered->GetMetaDataDictionary(), "0008|0016",
                                          sizeof(typename TImage::PixelType) == 1 ? "1.2.840.10008.5.1.4.1.1.7.2"
                                                                                   : "1.2.840.10008.5.1.4.1.1.7.3");
  }
  return ordered;
}

// The volume as the writer of name's format takes it: a MINC volume's geometry in MINC's
// world frame (files/WorldFrame.h), the voxels shared.
template <typename TImage>
typename TImage::Pointer
InFileFrame(const char * name, const TImage * image)
{
  if (!formats::HeldGeometry(name).ras)
  {
    return const_cast<TImage *>(image);
  }
  typename TImage::Pointer framed = Detached(image);
  TurnWorldFrame(name, framed.GetPointer());
  return framed;
}

// A MetaImage header holds no empty text: its writer warns of each such item (a NIfTI file's
// empty descrip, aux_file, intent_name) and leaves it out. The volume goes without them.
template <typename TImage>
typename TImage::Pointer
WithStoredMetadata(const char * name, const TImage * image)
{
  const formats::Format * row = formats::FormatEndingName(name);
  if (row == nullptr || row->layout != formats::Layout::MetaImage)
  {
    return const_cast<TImage *>(image);
  }
  itk::MetaDataDictionary stored = image->GetMetaDataDictionary();
  bool dropped = false;
  for (const std::string & key : stored.GetKeys())
  {
    std::string text;
    if (itk::ExposeMetaData<std::string>(stored, key, text) && text.empty())
    {
      stored.Erase(key);
      dropped = true;
    }
  }
  if (!dropped)
  {
    return const_cast<TImage *>(image);
  }
  typename TImage::Pointer own = Detached(image);
  own->SetMetaDataDictionary(stored);
  return own;
}

// Whether a writer takes name: a linked image IO, or the helper's for a format of the plugin
// (every row of the table but a pair's data file, which its header's writer writes).
bool
Written(const char * name)
{
  if (itk::ImageIOFactory::CreateImageIO(name, itk::ImageIOFactory::IOFileModeEnum::WriteMode).IsNotNull())
  {
    return true;
  }
  const formats::Format * row = formats::FormatEndingName(name);
  return row != nullptr && (row->writes != nullptr || row->companion[0] == '\0');
}

// A linked format's ending in upper or mixed case: the NIfTI library writes its endings only
// in lower case (and prints its own complaint about mixed case as it is asked), the MetaImage
// and GIPL writers take theirs only so. Refused before any writer sees the name; the others
// (NRRD, VTK, TIFF in upper case, the pictures) write as they are.
void
CheckEndingCase(const char * name)
{
  const formats::Format * row = formats::FormatEndingName(name);
  if (row == nullptr || row->layout >= formats::Layout::Dicom)
  {
    return;
  }
  const std::string typed(name);
  const std::string stem = typed.substr(0, typed.size() - std::strlen(row->suffix));
  if (typed.compare(stem.size(), std::string::npos, row->suffix) == 0)
  {
    return;
  }
  const bool nifti = row->layout == formats::Layout::Nifti || row->layout == formats::Layout::Nia;
  if (!nifti && itk::ImageIOFactory::CreateImageIO(name, itk::ImageIOFactory::IOFileModeEnum::WriteMode).IsNotNull())
  {
    return;
  }
  throw Failure("Cannot write \"" + typed + "\": the toolkit writes " + row->suffix + " files only under that ending " +
                "in lower case; nothing was replaced. Write \"" + stem + row->suffix + "\"" +
                (nifti ? " (a load takes it in lower or upper case)." : "."));
}

// A name that no toolkit writer takes is refused with the endings that are written; one
// without a file part is left to the write's own refusal.
void
RefuseUnknownEnding(const char * name)
{
  const char * slash = std::strrchr(name, '/');
  if (*(slash == nullptr ? name : slash + 1) == '\0')
  {
    return;
  }
  std::string endings;
  for (const std::string & suffix : formats::Suffixes())
  {
    if (Written(("x" + suffix).c_str()))
    {
      endings += (endings.empty() ? "" : " ") + suffix;
    }
  }
  throw Failure("Cannot write \"" + std::string(name) + "\": no image format is written under its ending; nothing "
                "was replaced. The endings written: " + endings + ".");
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

// The advice after the line that counts the voxels a write set to an end of its range: what
// keeps them, for a format that holds no float (DICOM, the pictures) in another format.
std::string
KeepAdvice(const char * name, bool rescaled)
{
  const formats::Format * row = formats::FormatEndingName(name);
  const bool holdsFloat = row == nullptr || row->writes == nullptr ||
                          std::find(row->writes->holds.begin(), row->writes->holds.end(), itk::IOComponentEnum::FLOAT) !=
                            row->writes->holds.end();
  const std::string elsewhere = holdsFloat ? "" : " in a format that holds it (.nii, .mha, .nrrd)";
  if (rescaled)
  {
    return "write as float without rescaling" + elsewhere + " to keep them";
  }
  return holdsFloat ? "choose rescaling or float to keep them"
                    : "choose rescaling, or float" + elsewhere + ", to keep them";
}

// The slice z of volume as a 2-D image, its direction the identity; one slice is too small
// to share out among threads.
template <typename TPixel>
typename itk::ExtractImageFilter<itk::Image<TPixel, 3>, itk::Image<TPixel, 2>>::Pointer
SliceOf(const itk::Image<TPixel, 3> * volume, itk::IndexValueType z)
{
  using ExtractType = itk::ExtractImageFilter<itk::Image<TPixel, 3>, itk::Image<TPixel, 2>>;
  const itk::ImageRegion<3> whole = volume->GetLargestPossibleRegion();
  itk::Index<3> start = whole.GetIndex();
  itk::Size<3> size = whole.GetSize();
  start[2] = z;
  size[2] = 0;
  typename ExtractType::Pointer extract = ExtractType::New();
  extract->SetExtractionRegion(itk::ImageRegion<3>(start, size));
  extract->SetInput(volume);
  extract->SetDirectionCollapseToIdentity();
  extract->SetNumberOfWorkUnits(1);
  return extract;
}

// image written, then proven against proof (the same volume in the toolkit's frame) once
// its writer is released.
template <typename TImage>
void
WriteProven(const char * name, const TImage * image, const TImage * proof)
{
  using WriterType = itk::ImageFileWriter<TImage>;
  typename WriterType::Pointer writer = WriterType::New();
  writer->SetInput(image);
  // The plugin's formats are written by the helper.
  const bool inHelper = ForTheHelper(name, itk::ImageIOFactory::IOFileModeEnum::WriteMode);
  WriteReplacing(
    name,
    [&writer, image, inHelper](const std::string & path) {
      if constexpr (TImage::ImageDimension == 3)
      {
        if (inHelper)
        {
          writer = nullptr;
          WriteInHelper<typename TImage::PixelType>(image, path);
          return;
        }
      }
      WriteAndRelease(writer, path);
    },
    ReadBackAs(proof));
}
// What of image's geometry the file written as name does not hold is said in one line.
template <typename TImage>
void
SayLostGeometry(const char * name, const TImage * image)
{
  const std::string lost = LostGeometry(image, formats::HeldGeometry(name));
  if (!lost.empty())
  {
    const bool several = lost.find(" or ") != std::string::npos;
    std::cout << "\"" << name << "\" keeps no " << lost << ", so its voxels read back elsewhere than the image's; "
              << ".nii, .mha and .nrrd keep " << (several ? "them." : "it.") << std::endl;
  }
}
} // namespace

template <typename TPixel>
void
WriteScratch(const char * name, bool rescale)
{
  using OutputImageType = itk::Image<TPixel, 3>;

  CheckPreviewName(name);
  CheckFormatHolds<TPixel>(name);
  CheckEndingCase(name);
  if (!Written(name))
  {
    RefuseUnknownEnding(name);
  }
  typename OutputImageType::Pointer image;
  SaturatedVoxels saturated;
  const TPixel minimum = static_cast<TPixel>(RescaleRange<TPixel>::Minimum);
  const TPixel maximum = static_cast<TPixel>(RescaleRange<TPixel>::Maximum);
  if (rescale)
  {
    // Over the finite voxels: one infinity would make the toolkit's rescale all one value.
    image = RescaledCopy<TPixel>(g_ScratchImage, minimum, maximum, saturated);
  }
  else if constexpr (std::is_same<TPixel, float>::value)
  {
    // Float needs no conversion: the writer takes the scratch image itself.
    image = g_ScratchImage;
  }
  else
  {
    image = SaturatedCopy<TPixel>(g_ScratchImage, saturated);
  }
  std::cout << "Writing file " << name << std::endl;
  const formats::Format * row = formats::FormatEndingName(name);
  if (row != nullptr && row->writes != nullptr && row->writes->twoDimensional)
  {
    const auto slice = SliceOf<TPixel>(image, image->GetLargestPossibleRegion().GetIndex(2));
    slice->Update();
    WriteProven(name, slice->GetOutput(), slice->GetOutput());
  }
  else
  {
    // The rescaled or saturated copy is this write's own: DICOM's slice order is turned in it.
    const typename OutputImageType::Pointer written = InWrittenOrder(
      name, image.GetPointer(), static_cast<const void *>(image.GetPointer()) != g_ScratchImage.GetPointer());
    const typename OutputImageType::Pointer stored = WithStoredMetadata(name, written.GetPointer());
    WriteProven(name, InFileFrame(name, stored.GetPointer()).GetPointer(), written.GetPointer());
  }
  SayLostGeometry(name, image.GetPointer());
  if (saturated.Any())
  {
    const std::string advice = KeepAdvice(name, rescale);
    if (rescale)
    {
      std::cout << NonFiniteLine(saturated, minimum, maximum, "written", advice.c_str()) << std::endl;
    }
    else if constexpr (std::numeric_limits<TPixel>::is_integer)
    {
      std::cout << SaturatedLine<TPixel>(saturated, "written", advice.c_str()) << std::endl;
    }
  }
}

template void WriteScratch<float>(const char *, bool);
template void WriteScratch<unsigned short>(const char *, bool);
template void WriteScratch<unsigned char>(const char *, bool);

void
WriteSlicePreview(const char * name)
{
  using SliceType = itk::Image<float, 2>;
  using PreviewType = itk::Image<unsigned char, 2>;
  using RescaleType = itk::RescaleIntensityImageFilter<SliceType, PreviewType>;
  using WriterType = itk::ImageFileWriter<PreviewType>;

  const ImageType::RegionType whole = g_ScratchImage->GetLargestPossibleRegion();
  const auto extract =
    SliceOf<float>(g_ScratchImage, whole.GetIndex(2) + static_cast<itk::IndexValueType>(whole.GetSize(2) / 2));
  RescaleType::Pointer rescaler = RescaleType::New();
  rescaler->SetOutputMinimum(0);
  rescaler->SetOutputMaximum(255);
  rescaler->SetInput(extract->GetOutput());
  rescaler->SetNumberOfWorkUnits(1);
  WriterType::Pointer writer = WriterType::New();
  writer->SetInput(rescaler->GetOutput());

  char previewName[256];
  CopyBounded(previewName, std::string(name) + ".jpg");
  try
  {
    WriteReplacing(previewName, [&writer](const std::string & path) {
      WriteAndRelease(writer, path);
    });
  }
  catch (const Failure & e)
  {
    // The volume stands written: only its preview is missing.
    std::cerr << "\"" << name << "\" was written; only its preview could not be: " << e.what() << std::endl;
  }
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
