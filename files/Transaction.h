#ifndef VOXELMERE_TRANSACTION_H
#define VOXELMERE_TRANSACTION_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "itkImageFileReader.h"
#include "base/Failure.h"
#include "files/HeaderProbe.h"
#include "files/WorldFrame.h"
#include "files/WriteProof.h"
#include "formats/Formats.h"

// Runs write with a name inside a fresh folder beside name, proves the files it wrote whole
// (by readBack for a format with no cheaper proof) and placed where written (by readBack,
// from the header alone where the length proves the rest), then moves them into place together.
// Refuses a write that leaves any file the name does not account for. A failed write
// leaves every file that stood there untouched.
void WriteReplacing(const std::string & name, const std::function<void(const std::string &)> & write,
                    const ReadBackProof & readBack = nullptr);

// Ignores SIGXFSZ (a file size limit then fails the write), makes SIGINT, SIGTERM and
// SIGHUP remove the staging folder of a write in progress before the program ends, and
// has the toolkit's TIFF reports name the typed file.
void PrepareWriting();

// Puts right what runs killed while writing in name's folder left there (see
// files/Recovery.h), before name is read.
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

// Fails unless back lies where written does, as far as held says the format keeps its
// geometry: each held spacing and each coordinate of the first voxel's position within the
// format's rounding of the written one (a position relative to its size or the largest
// spacing), each direction element within the rounding.
template <typename TImage>
void
CheckGeometry(const TImage * written, const TImage * back, const formats::Geometry & held)
{
  constexpr unsigned int dimensions = TImage::ImageDimension;
  double largestSpacing = 0.0;
  for (unsigned int axis = 0; axis < dimensions; ++axis)
  {
    largestSpacing = std::max(largestSpacing, std::abs(written->GetSpacing()[axis]));
  }
  const auto near = [&held](double a, double b, double scale) { return std::abs(a - b) <= held.rounding * scale; };
  // The writers place the first voxel of the region, whatever its index.
  typename TImage::PointType first;
  typename TImage::PointType backFirst;
  written->TransformIndexToPhysicalPoint(written->GetLargestPossibleRegion().GetIndex(), first);
  back->TransformIndexToPhysicalPoint(back->GetLargestPossibleRegion().GetIndex(), backFirst);
  bool same = true;
  for (unsigned int axis = 0; axis < dimensions; ++axis)
  {
    const double spacing = written->GetSpacing()[axis];
    same = same && (axis >= held.spacings || near(spacing, back->GetSpacing()[axis], std::abs(spacing)));
    same = same && (!held.origin || near(first[axis], backFirst[axis], std::max(std::abs(first[axis]), largestSpacing)));
    for (unsigned int column = 0; column < dimensions && held.direction; ++column)
    {
      same = same && near(written->GetDirection()[axis][column], back->GetDirection()[axis][column], 1.0);
    }
  }
  if (!same)
  {
    throw Misplaced("reads back placed elsewhere than the image: its origin, spacing or orientation differ");
  }
}

// Fails unless back holds the image written: its size, and with voxels its voxels.
template <typename TImage>
void
CheckReadsBackAs(const TImage * written, const TImage * back, bool voxels)
{
  const std::size_t bytes = written->GetPixelContainer()->Size() * sizeof(typename TImage::PixelType);
  if (back->GetLargestPossibleRegion().GetSize() != written->GetLargestPossibleRegion().GetSize() ||
      (voxels && std::memcmp(back->GetBufferPointer(), written->GetBufferPointer(), bytes) != 0))
  {
    throw Failure("its voxels differ");
  }
}

// A read-back proof: the written file must read back where written lies, in the toolkit's
// frame, and with voxels, voxel for voxel as written; read by the helper for a format of
// the plugin.
template <typename TImage>
ReadBackProof
ReadBackAs(const TImage * written)
{
  return [written](const std::string & path, bool voxels) {
    const formats::Geometry held = formats::HeldGeometry(path);
    if (!voxels && held.spacings == 0 && !held.origin && !held.direction)
    {
      return;
    }
    typename TImage::Pointer back;
    if constexpr (TImage::ImageDimension == 3)
    {
      if (ForTheHelper(path, itk::ImageIOFactory::IOFileModeEnum::ReadMode))
      {
        back = ReadInHelper<typename TImage::PixelType>(path);
        voxels = true;
      }
    }
    if (back.IsNull())
    {
      using ReaderType = itk::ImageFileReader<TImage>;
      typename ReaderType::Pointer reader = ReaderType::New();
      reader->SetFileName(path);
      voxels ? reader->Update() : reader->UpdateOutputInformation();
      back = reader->GetOutput();
    }
    TurnWorldFrame(path, back.GetPointer());
    CheckGeometry(written, back.GetPointer(), held);
    CheckReadsBackAs(written, back.GetPointer(), voxels);
  };
}

#endif
