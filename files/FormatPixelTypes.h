#ifndef VOXELMERE_FORMAT_PIXEL_TYPES_H
#define VOXELMERE_FORMAT_PIXEL_TYPES_H

#include <string>
#include <vector>

#include "itkImageIOBase.h"

// The pixel types a format's writer holds, of the three the program writes, and whether it
// holds one slice only, for the formats that do not hold every volume: one row per format,
// found by the written name's suffix.
struct FormatPixelTypes
{
  const char * format;                     // as a user knows it: "DICOM"
  std::vector<const char *> suffixes;      // lower case: ".dcm"
  std::vector<itk::IOComponentEnum> holds; // the writable pixel types
  bool oneSlice;                           // a picture format: one z-slice
};

// name's row (its suffix taken in any case); null for a format that holds every volume.
const FormatPixelTypes * PixelTypesOfFormat(const std::string & name);

#endif
