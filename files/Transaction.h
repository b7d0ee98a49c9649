#ifndef VOXELMERE_TRANSACTION_H
#define VOXELMERE_TRANSACTION_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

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

// How a volume lies: its spacing, its direction and the position of the first voxel of its
// region (the writers place that voxel, whatever its index).
template <typename TImage>
struct Placement
{
  typename TImage::SpacingType spacing;
  typename TImage::DirectionType direction;
  typename TImage::PointType first;
};

template <typename TImage>
Placement<TImage>
PlacementOf(const TImage * image)
{
  Placement<TImage> placement{ image->GetSpacing(), image->GetDirection(), {} };
  image->TransformIndexToPhysicalPoint(image->GetLargestPossibleRegion().GetIndex(), placement.first);
  return placement;
}

// What of other differs from where image lies, within rounding: a spacing relative to itself,
// a coordinate of the first voxel to its size or the largest spacing, a direction element
// and an axis step (spacing times direction) to one and to the spacing. An axis of one voxel
// has no step: its spacing and direction place nothing.
template <typename TImage>
struct Differences
{
  bool spacing[TImage::ImageDimension] = {};
  bool origin[TImage::ImageDimension] = {};
  bool direction = false;
  bool steps = false;
};

template <typename TImage>
Differences<TImage>
DifferencesFrom(const TImage * image, const Placement<TImage> & other, double rounding)
{
  constexpr unsigned int dimensions = TImage::ImageDimension;
  const Placement<TImage> own = PlacementOf(image);
  const auto size = image->GetLargestPossibleRegion().GetSize();
  double largestSpacing = 0.0;
  for (unsigned int axis = 0; axis < dimensions; ++axis)
  {
    largestSpacing = std::max(largestSpacing, std::abs(own.spacing[axis]));
  }
  const auto differ = [rounding](double a, double b, double scale) { return std::abs(a - b) > rounding * scale; };
  Differences<TImage> found;
  for (unsigned int axis = 0; axis < dimensions; ++axis)
  {
    const double spacing = std::abs(own.spacing[axis]);
    const double position = std::max(std::abs(own.first[axis]), largestSpacing);
    found.origin[axis] = differ(own.first[axis], other.first[axis], position);
    found.spacing[axis] = size[axis] > 1 && differ(own.spacing[axis], other.spacing[axis], spacing);
    for (unsigned int row = 0; row < dimensions && size[axis] > 1; ++row)
    {
      found.direction = found.direction || differ(own.direction[row][axis], other.direction[row][axis], 1.0);
      found.steps = found.steps || differ(own.spacing[axis] * own.direction[row][axis],
                                          other.spacing[axis] * other.direction[row][axis], spacing);
    }
  }
  return found;
}

// Fails unless back lies where written does, as far as held says the format keeps its
// geometry: each held spacing, each coordinate of the first voxel's position, and where the
// format holds an orientation each axis step, within the format's rounding (a format that
// writes steps, as NRRD does, reads back the spacing and direction they give). A one-slice
// file of a format whose reader takes it for a 2-D image is not judged by its z origin.
template <typename TImage>
void
CheckGeometry(const TImage * written, const TImage * back, const formats::Geometry & held)
{
  constexpr unsigned int dimensions = TImage::ImageDimension;
  const Differences<TImage> found = DifferencesFrom(written, PlacementOf(back), held.rounding);
  const bool flat =
    held.flatSlice && dimensions == 3 && written->GetLargestPossibleRegion().GetSize(dimensions - 1) == 1;
  bool same = !(held.direction && found.steps);
  for (unsigned int axis = 0; axis < dimensions; ++axis)
  {
    same = same && !(!held.direction && axis < held.spacings && found.spacing[axis]);
    same = same && !(held.origin && found.origin[axis] && !(flat && axis == dimensions - 1));
  }
  if (!same)
  {
    throw Misplaced("reads back placed elsewhere than the image: its origin, spacing or orientation differ");
  }
}

// What of image's geometry a file of a format that holds held loses, as "orientation",
// "origin", "spacing along z" (or "spacing" for every axis) joined by commas and "or"; ""
// when nothing is lost. What a format does not hold reads back as the toolkit's readers fill
// it in: no orientation (the identity), the first voxel at 0, a spacing of 1 (x's, where one
// spacing stands for all).
template <typename TImage>
std::string
LostGeometry(const TImage * image, const formats::Geometry & held)
{
  constexpr unsigned int dimensions = TImage::ImageDimension;
  Placement<TImage> filled = PlacementOf(image);
  std::string axes;
  for (unsigned int axis = 0; axis < dimensions; ++axis)
  {
    filled.first[axis] = held.origin ? filled.first[axis] : 0.0;
    filled.spacing[axis] = axis < held.spacings ? filled.spacing[axis] : (held.spacings == 1 ? filled.spacing[0] : 1.0);
    for (unsigned int row = 0; row < dimensions && !held.direction; ++row)
    {
      filled.direction[row][axis] = row == axis ? 1.0 : 0.0;
    }
  }
  const Differences<TImage> found = DifferencesFrom(image, filled, held.rounding > 0.0 ? held.rounding : 1e-6);
  std::vector<std::string> lost;
  bool origin = false;
  unsigned int spacings = 0;
  for (unsigned int axis = 0; axis < dimensions; ++axis)
  {
    origin = origin || found.origin[axis];
    if (found.spacing[axis])
    {
      axes += std::string(axes.empty() ? "" : " and ") + "xyz"[axis];
      ++spacings;
    }
  }
  axes = spacings == dimensions ? "" : " along " + axes;
  if (found.direction)
  {
    lost.push_back("orientation");
  }
  if (origin)
  {
    lost.push_back("origin");
  }
  if (spacings > 0)
  {
    lost.push_back("spacing" + axes);
  }
  std::string text;
  for (std::size_t i = 0; i < lost.size(); ++i)
  {
    text += (i == 0 ? "" : (i + 1 == lost.size() ? " or " : ", ")) + lost[i];
  }
  return text;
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
