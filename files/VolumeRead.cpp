#include "files/VolumeRead.h"

#include "itkImageFileReader.h"
#include "itkImageIOFactory.h"
#include "itkNiftiImageIO.h"
#include "base/ImageType.h"
#include "files/HeaderProbe.h"
#include "files/Transaction.h"
#include "files/VolumeChecks.h"

template <typename TPixel>
typename itk::Image<TPixel, 3>::Pointer
ReadVolumeFile(const char * name)
{
  using FileImageType = itk::Image<TPixel, 3>;
  using ReaderType = itk::ImageFileReader<FileImageType>;

  RecoverBeforeReading(name);
  CheckVolumeFile(name);
  typename ReaderType::Pointer reader = ReaderType::New();
  reader->SetFileName(name);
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
    io = itk::ImageIOFactory::CreateImageIO(name, itk::ImageIOFactory::IOFileModeEnum::ReadMode);
  }
  if (io.IsNotNull())
  {
    io->SetFileName(name);
    io->ReadImageInformation();
    // The voxels of the file's type and the float copy the program keeps of them.
    CheckVolumeHeader(name, io, sizeof(TPixel) + sizeof(float));
    reader->SetImageIO(io);
    reader->UpdateOutputInformation();
  }
  else
  {
    reader->UpdateOutputInformation();
    CheckVolumeHeader(name, reader->GetImageIO(), sizeof(TPixel) + sizeof(float));
  }
  reader->Update();
  return TakeOutput(reader.GetPointer());
}

template itk::Image<float, 3>::Pointer ReadVolumeFile<float>(const char *);
template itk::Image<unsigned short, 3>::Pointer ReadVolumeFile<unsigned short>(const char *);
template itk::Image<unsigned char, 3>::Pointer ReadVolumeFile<unsigned char>(const char *);
