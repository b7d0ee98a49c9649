#include "files/FormatPixelTypes.h"

#include "files/ExtraFormats.h"

namespace
{
using Component = itk::IOComponentEnum;

// What the toolkit's writers refuse or do not read back as written: DICOM float ("A Floating
// point buffer was passed but the stored pixel type was not specified"), BioRad 16 bits
// (written, read back different), Stimulate integers ("Unrecognized type"), more than one
// slice in a picture (written as its first slice, or refused).
const std::vector<FormatPixelTypes> kFormatPixelTypes = {
  { "DICOM", { ".dcm", ".dicom" }, { Component::USHORT, Component::UCHAR }, false },
  { "PNG", { ".png" }, { Component::USHORT, Component::UCHAR }, true },
  { "JPEG", { ".jpg", ".jpeg" }, { Component::UCHAR }, true },
  { "BMP", { ".bmp" }, { Component::UCHAR }, true },
  { "JPEG 2000", { ".jp2", ".j2k", ".jpt" }, { Component::USHORT, Component::UCHAR }, true },
  { "LSM", { ".lsm" }, { Component::USHORT, Component::UCHAR }, false },
  { "BioRad", { ".pic" }, { Component::UCHAR }, false },
  { "Stimulate", { ".spr" }, { Component::FLOAT }, false },
};
} // namespace

const FormatPixelTypes *
PixelTypesOfFormat(const std::string & name)
{
  for (const FormatPixelTypes & row : kFormatPixelTypes)
  {
    for (const char * suffix : row.suffixes)
    {
      if (EndsWithAnyCase(name, suffix))
      {
        return &row;
      }
    }
  }
  return nullptr;
}
