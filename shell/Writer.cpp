#include "shell/Writer.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>

#include "itkCastImageFilter.h"
#include "itkExtractImageFilter.h"
#include "itkImageFileWriter.h"
#include "itkRescaleIntensityImageFilter.h"
#include "base/Failure.h"
#include "base/Strings.h"
#include "files/HeaderProbe.h"
#include "formats/Formats.h"
#include "files/Transaction.h"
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

template <typename TPixel>
void
WriteScratch(const char * name, bool rescale)
{
  using OutputImageType = itk::Image<TPixel, 3>;
  using RescaleType = itk::RescaleIntensityImageFilter<ImageType, OutputImageType>;
  using CastType = itk::CastImageFilter<ImageType, OutputImageType>;
  using WriterType = itk::ImageFileWriter<OutputImageType>;

  CheckPreviewName(name);
  CheckFormatHolds<TPixel>(name);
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
  // The plugin's formats are written by the helper, from the finished output image.
  const bool inHelper = ForTheHelper(name, itk::ImageIOFactory::IOFileModeEnum::WriteMode);
  if (inHelper && rescaler)
  {
    rescaler->Update();
  }
  if (inHelper && cast)
  {
    cast->Update();
  }
  WriteReplacing(
    name,
    [&writer, inHelper](const std::string & path) {
      if (inHelper)
      {
        WriteInHelper<TPixel>(writer->GetInput(), path);
        return;
      }
      WriteAndRelease(writer, path);
    },
    ReadBackAs(writer->GetInput()));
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

  // One slice is too small to share out among threads.
  ExtractType::Pointer extract = ExtractType::New();
  extract->SetExtractionRegion(slice);
  extract->SetInput(g_ScratchImage);
  extract->SetDirectionCollapseToIdentity();
  extract->SetNumberOfWorkUnits(1);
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
