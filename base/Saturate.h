#ifndef VOXELMERE_SATURATE_H
#define VOXELMERE_SATURATE_H

#include <cstddef>
#include <string>

#include "base/ImageType.h"

// Float voxels into an integer pixel type without wrapping: the read of a file as unsigned
// short or unsigned char and the write of the scratch image as one share it.

// The voxels a conversion put at an end of the type's range.
struct SaturatedVoxels
{
  std::size_t below = 0;     // below the type's minimum: written as the minimum
  std::size_t above = 0;     // above its maximum: written as the maximum
  std::size_t notNumber = 0; // NaN: written as 0

  bool Any() const { return below + above + notNumber > 0; }
};

// Converts count floats to TPixel (unsigned char or unsigned short) as a cast does, toward
// zero, where the result lies in the type's range; a value whose whole part lies beyond it
// becomes the nearer end (infinities included), and NaN becomes 0. Stored as TStored: a
// float to may be from itself, the values kept as TPixel holds them.
template <typename TPixel, typename TStored = TPixel>
SaturatedVoxels SaturateInto(const float * from, TStored * to, std::size_t count);

// A copy of image in TPixel, saturated (counted in saturated).
template <typename TPixel>
typename itk::Image<TPixel, 3>::Pointer
SaturatedCopy(const ImageType * image, SaturatedVoxels & saturated)
{
  typename itk::Image<TPixel, 3>::Pointer copy = itk::Image<TPixel, 3>::New();
  copy->CopyInformation(image);
  copy->SetRegions(image->GetBufferedRegion());
  copy->Allocate();
  saturated =
    SaturateInto<TPixel>(image->GetBufferPointer(), copy->GetBufferPointer(), image->GetPixelContainer()->Size());
  return copy;
}

// One line that tells them, in the type's range, as done ("written", "read"), with advice
// after a semicolon: "312 voxels below 0 were written as 0; choose rescaling or float to
// keep them".
template <typename TPixel>
std::string SaturatedLine(const SaturatedVoxels & voxels, const char * done, const char * advice);

// Maps the finite voxels' range onto minimum ... maximum linearly, as the toolkit's rescale
// filter maps a volume's range (a constant volume v goes to v times (maximum - minimum) / v,
// 0 to minimum); +Inf becomes maximum, -Inf minimum and NaN 0, counted in above, below and
// notNumber.
template <typename TPixel>
SaturatedVoxels RescaleInto(const float * from, TPixel * to, std::size_t count, TPixel minimum, TPixel maximum);

// A copy of image in TPixel, rescaled onto minimum ... maximum (the non-finite voxels
// counted in counted).
template <typename TPixel>
typename itk::Image<TPixel, 3>::Pointer
RescaledCopy(const ImageType * image, TPixel minimum, TPixel maximum, SaturatedVoxels & counted)
{
  typename itk::Image<TPixel, 3>::Pointer copy = itk::Image<TPixel, 3>::New();
  copy->CopyInformation(image);
  copy->SetRegions(image->GetBufferedRegion());
  copy->Allocate();
  counted = RescaleInto<TPixel>(image->GetBufferPointer(), copy->GetBufferPointer(), image->GetPixelContainer()->Size(),
                                minimum, maximum);
  return copy;
}

// The line that tells non-finite voxels set to minimum (-Inf), maximum (+Inf) and notNumberAs
// (NaN): "1 voxel of +Inf was written as 65535; ...".
std::string NonFiniteLine(const SaturatedVoxels & voxels, double minimum, double maximum, const char * done,
                          const char * advice, double notNumberAs = 0.0);

#endif
