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
  // The writer ends the program when the disk fills under it (HDF5's image IO closes its file
  // in its destructor, which throws; after a failed MINC write the HDF5 library crashes at
  // exit): the room for the whole file is made sure of first.
  bool needsRoom = false;
};

// name's row (its suffix taken in any case); null for a format that holds every volume.
const FormatPixelTypes * PixelTypesOfFormat(const std::string & name);

// Fails (a Failure naming name) unless the folder of name has room for a file of bytes, under
// the disk's free space and the process's file size limit.
void CheckRoomFor(const std::string & name, unsigned long long bytes);

#endif
