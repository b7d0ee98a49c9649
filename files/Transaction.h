#ifndef VOXELMERE_TRANSACTION_H
#define VOXELMERE_TRANSACTION_H

#include <cstring>
#include <functional>
#include <string>

#include "itkImageFileReader.h"
#include "base/Failure.h"
#include "files/HeaderProbe.h"
#include "files/WriteProof.h"

// Runs write with a name inside a fresh folder beside name, proves the files it wrote whole
// (by readBack for a format with no cheaper proof), then moves them into place together.
// Refuses a write that leaves any file the name does not account for. A failed write
// leaves every file that stood there untouched.
void WriteReplacing(const std::string & name, const std::function<void(const std::string &)> & write,
                    const ReadBackProof & readBack = nullptr);

// Ignores SIGXFSZ (a file size limit then fails the write), makes SIGINT, SIGTERM and
// SIGHUP remove the staging folder of a write in progress before the program ends, and
// has the toolkit's TIFF reports name the typed file.
void PrepareWriting();

// Puts right what runs killed while writing in name's folder left there (see
// files/Staging.h), before name is read.
void RecoverBeforeReading(const std::string & name);

// Runs writer (a toolkit image file writer) on path, then lets it and its image IO go, so
// that the file is finished and closed before it is proven and lands: the HDF5 image IO
// writes most voxels when it is destroyed. writer is null afterwards.
template <typename TWriterPointer>
void
WriteAndRelease(TWriterPointer & writer, const std::string & path)
{
  TWriterPointer owned = writer;
  writer = nullptr;
  owned->SetFileName(path);
  owned->Update();
}

// Fails unless back holds the image written.
template <typename TImage>
void
CheckReadsBackAs(const TImage * written, const TImage * back)
{
  const std::size_t bytes = written->GetPixelContainer()->Size() * sizeof(typename TImage::PixelType);
  if (back->GetBufferedRegion().GetSize() != written->GetBufferedRegion().GetSize() ||
      std::memcmp(back->GetBufferPointer(), written->GetBufferPointer(), bytes) != 0)
  {
    throw Failure("its voxels differ");
  }
}

// A read-back proof: the written file must read back voxel for voxel as written, read by
// the helper for a format of the plugin.
template <typename TImage>
ReadBackProof
ReadBackAs(const TImage * written)
{
  return [written](const std::string & path) {
    typename TImage::Pointer back;
    if (ForTheHelper(path, itk::ImageIOFactory::IOFileModeEnum::ReadMode))
    {
      back = ReadInHelper<typename TImage::PixelType>(path);
    }
    else
    {
      using ReaderType = itk::ImageFileReader<TImage>;
      typename ReaderType::Pointer reader = ReaderType::New();
      reader->SetFileName(path);
      reader->Update();
      back = reader->GetOutput();
    }
    CheckReadsBackAs(written, back.GetPointer());
  };
}

#endif
