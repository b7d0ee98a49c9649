#ifndef VOXELMERE_TEST_TOOLKIT_FORMATS_H
#define VOXELMERE_TEST_TOOLKIT_FORMATS_H

// The toolkit's image IO modules the program loads from its plugin, used here directly
// (each format's own image IO object, no factory) to write fixtures and read files back.

#include <string>

#include "Harness.h"
#include "itkBioRadImageIO.h"
#include "itkCastImageFilter.h"
#include "itkGDCMImageIO.h"
#include "itkHDF5ImageIO.h"
#include "itkImageFileReader.h"
#include "itkImageFileWriter.h"
#include "itkJPEG2000ImageIO.h"
#include "itkLSMImageIO.h"
#include "itkMINCImageIO.h"
#include "itkMRCImageIO.h"
#include "itkStimulateImageIO.h"

namespace testkit
{
// A writable format of the plugin: its suffix, image IO, the pixel type it is written in
// (1 float, 2 unsigned short, 3 unsigned char, as the program's pixel-type question), whether
// it holds one slice only, and how much geometry it keeps.
enum class Keeps
{
  Grid,      // the voxels alone
  Placement, // spacing and origin too
  All        // and the orientation
};

struct ToolkitFormat
{
  const char * suffix;
  itk::ImageIOBase::Pointer (*io)();
  int pixelType;
  bool oneSlice;
  Keeps keeps;
};

template <typename TIO>
itk::ImageIOBase::Pointer
MakeIO()
{
  return TIO::New().GetPointer();
}

const ToolkitFormat kToolkitFormats[] = {
  { ".dcm", MakeIO<itk::GDCMImageIO>, 2, false, Keeps::All },
  { ".mnc", MakeIO<itk::MINCImageIO>, 1, false, Keeps::All },
  { ".h5", MakeIO<itk::HDF5ImageIO>, 1, false, Keeps::All },
  { ".mrc", MakeIO<itk::MRCImageIO>, 1, false, Keeps::Placement },
  { ".pic", MakeIO<itk::BioRadImageIO>, 3, false, Keeps::Grid },
  { ".lsm", MakeIO<itk::LSMImageIO>, 2, false, Keeps::Grid },
  { ".spr", MakeIO<itk::StimulateImageIO>, 1, false, Keeps::Placement },
  { ".jp2", MakeIO<itk::JPEG2000ImageIO>, 3, true, Keeps::Grid },
};

// Writes image (float) as TPixel to path with io alone.
template <typename TPixel>
void
WriteWithIO(const Volume * image, const std::string & path, itk::ImageIOBase * io)
{
  using OutputType = itk::Image<TPixel, 3>;
  auto cast = itk::CastImageFilter<Volume, OutputType>::New();
  cast->SetInput(image);
  auto writer = itk::ImageFileWriter<OutputType>::New();
  writer->SetInput(cast->GetOutput());
  writer->SetImageIO(io);
  writer->SetFileName(path);
  writer->Update();
}

// Writes image to path with io alone, in the pixel type of the pixel-type question's code.
inline void
WriteWithIO(const Volume * image, const std::string & path, itk::ImageIOBase * io, int pixelType)
{
  if (pixelType == 2)
  {
    WriteWithIO<unsigned short>(image, path, io);
  }
  else if (pixelType == 3)
  {
    WriteWithIO<unsigned char>(image, path, io);
  }
  else
  {
    WriteWithIO<float>(image, path, io);
  }
}

// The toolkit's own read of path with io, as float.
inline Volume::Pointer
ReadWithIO(const std::string & path, itk::ImageIOBase * io)
{
  auto reader = itk::ImageFileReader<Volume>::New();
  reader->SetImageIO(io);
  reader->SetFileName(path);
  reader->Update();
  Volume::Pointer image = reader->GetOutput();
  image->DisconnectPipeline();
  return image;
}
} // namespace testkit

#endif
