#include "files/VolumeRead.h"

#include "itkImageFileReader.h"
#include "itkNiftiImageIO.h"
#include "base/Failure.h"
#include "base/ImageType.h"
#include "files/ExtraFormats.h"
#include "files/HeaderProbe.h"
#include "files/StagedHeaders.h"
#include "files/VolumeChecks.h"

namespace
{
template <typename TPixel>
typename itk::Image<TPixel, 3>::Pointer
ReadChecked(const char * name)
{
  using FileImageType = itk::Image<TPixel, 3>;
  using ReaderType = itk::ImageFileReader<FileImageType>;

  CheckVolumeFile(name);
  typename ReaderType::Pointer reader = ReaderType::New();
  reader->SetFileName(ReadableName(name));
  // A header the probe did not read (every field of a plain NIfTI header is in range, or
  // there is no probe) has its geometry checked before the reader takes it up; without an
  // image IO for the file the reader's own message says so.
  itk::ImageIOBase::Pointer io;
  if (PlainNiftiHeader(name))
  {
    io = itk::NiftiImageIO::New();
  }
  else if (!ProbeHeader(name))
  {
    io = FindImageIO(name, itk::ImageIOFactory::IOFileModeEnum::ReadMode);
  }
  if (io.IsNotNull())
  {
    io->SetFileName(ReadableName(name));
    io->ReadImageInformation();
    // The voxels of the file's type and the float copy the program keeps of them.
    CheckVolumeHeader(name, io, sizeof(TPixel) + sizeof(float));
    reader->SetImageIO(io);
    reader->UpdateOutputInformation();
  }
  else
  {
    // Loads the extra image IO modules when no linked one reads the file.
    FindImageIO(name, itk::ImageIOFactory::IOFileModeEnum::ReadMode);
    reader->UpdateOutputInformation();
    CheckVolumeHeader(name, reader->GetImageIO(), sizeof(TPixel) + sizeof(float));
  }
  reader->Update();
  return TakeOutput(reader.GetPointer());
}
} // namespace

template <typename TPixel>
typename itk::Image<TPixel, 3>::Pointer
ReadVolumeFile(const char * name)
{
  try
  {
    return ReadChecked<TPixel>(name);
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

template itk::Image<float, 3>::Pointer ReadVolumeFile<float>(const char *);
template itk::Image<unsigned short, 3>::Pointer ReadVolumeFile<unsigned short>(const char *);
template itk::Image<unsigned char, 3>::Pointer ReadVolumeFile<unsigned char>(const char *);
