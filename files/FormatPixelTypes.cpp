#include "files/FormatPixelTypes.h"

#include <algorithm>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include "base/Failure.h"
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
  { "HDF5", { ".h5", ".hdf5", ".hdf", ".h4", ".hdf4", ".he4", ".he5", ".hd5" },
    { Component::FLOAT, Component::USHORT, Component::UCHAR }, false, true },
  { "MINC", { ".mnc", ".mnc2" }, { Component::FLOAT, Component::USHORT, Component::UCHAR }, false, true },
};

// What HDF5 (under MINC too) adds to the voxels: its superblock, groups and the metadata.
constexpr unsigned long long kContainerBytes = 1 << 20;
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

void
CheckRoomFor(const std::string & name, unsigned long long bytes)
{
  const std::string::size_type slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  const unsigned long long needed = bytes + kContainerBytes;
  struct statvfs disk;
  struct rlimit limit;
  unsigned long long room = ~0ULL;
  if (statvfs(folder.c_str(), &disk) == 0)
  {
    room = static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize;
  }
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
  {
    room = std::min<unsigned long long>(room, limit.rlim_cur);
  }
  if (room < needed)
  {
    throw Failure("Cannot write \"" + name + "\": it needs about " + std::to_string(needed) + " bytes and the disk (or " +
                  "the file size limit) leaves " + std::to_string(room) + "; nothing was replaced.");
  }
}
