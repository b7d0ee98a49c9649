/*
 * Counts the NaN and infinite voxels of a float NIfTI or Analyze file by reading its data a second
 * time, and gives the value such voxels were read as. ReadHeader finds the header through
 * HeaderFile and accepts only the two float data types. NonFiniteOnDisk then opens the data file,
 * or the header itself for a single file, seeks to voxOffset through zlib, and passes each chunk
 * to Count.
 */
#include "files/NiftiNonFinite.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "formats/Formats.h"

namespace
{
constexpr std::int16_t kFloat32 = 16;
constexpr std::int16_t kFloat64 = 64;

// The header file of name's pair, or name itself.
std::string
HeaderFile(const std::string & name)
{
  const formats::Format * row = formats::FormatEndingName(name);
  if (row == nullptr || row->layout != formats::Layout::Nifti)
  {
    return "";
  }
  // A pair's header, or a row with no companion, is read itself; otherwise the header is the
  // companion of name.
  return row->pairHeader || row->companion[0] == '\0' ? name : formats::CompanionOf(name);
}

template <typename TValue>
void
Count(const char * bytes, std::size_t count, bool swapped, SaturatedVoxels & voxels)
{
  for (std::size_t k = 0; k < count; ++k)
  {
    char raw[sizeof(TValue)];
    std::memcpy(raw, bytes + k * sizeof(TValue), sizeof(TValue));
    if (swapped)
    {
      // Reverses the value's bytes: for a float, 0 swaps with 3 and 1 with 2.
      for (std::size_t i = 0; i < sizeof(TValue) / 2; ++i)
      {
        std::swap(raw[i], raw[sizeof(TValue) - 1 - i]);
      }
    }
    TValue value;
    std::memcpy(&value, raw, sizeof(TValue));
    if (std::isnan(value))
    {
      ++voxels.notNumber;
    }
    else if (std::isinf(value))
    {
      // Only the sign of an infinity tells which count it goes to.
      ++(value > 0 ? voxels.above : voxels.below);
    }
  }
}

bool
ReadHeader(const std::string & name, formats::NiftiHeader & header)
{
  const std::string file = HeaderFile(name);
  return !file.empty() && formats::ReadNiftiHeader(file, header) &&
         (header.datatype == kFloat32 || header.datatype == kFloat64);
}
} // namespace

SaturatedVoxels
NonFiniteOnDisk(const std::string & name, std::size_t voxelCount)
{
  SaturatedVoxels voxels;
  formats::NiftiHeader header;
  if (!ReadHeader(name, header))
  {
    return voxels;
  }
  const std::string headerFile = HeaderFile(name);
  const std::string data = header.single ? headerFile : formats::ReaderImageFile(headerFile);
  const std::size_t size = header.datatype == kFloat32 ? 4 : 8;
  // No more than the voxels read: the file may have changed since.
  const formats::Bytes length =
    std::min<formats::Bytes>(formats::NiftiDataBytes(header), static_cast<formats::Bytes>(voxelCount * size));
  // Written as a negation so that a NaN offset is refused along with a negative one.
  if (data.empty() || length <= 0 || !(header.voxOffset >= 0.0f))
  {
    return voxels;
  }
  // Opened without waiting (a FIFO put in its place) and taken only as a regular file.
  const int descriptor = open(data.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0)
  {
    return voxels;
  }
  struct stat info;
  // gzdopen also reads a file that is not gzipped, byte for byte, so both forms share this path;
  // gzclose later closes the descriptor.
  gzFile in = fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) ? gzdopen(descriptor, "rb") : nullptr;
  if (in == nullptr)
  {
    close(descriptor);
    return voxels;
  }
  // 2^18 values per chunk: 1 MiB for float, 2 MiB for double, well within the int that gzread
  // takes.
  std::vector<char> chunk(size << 18);
  formats::Bytes left = length;
  if (gzseek(in, static_cast<z_off_t>(header.voxOffset), SEEK_SET) >= 0)
  {
    while (left > 0)
    {
      const int want = static_cast<int>(std::min<formats::Bytes>(left, static_cast<formats::Bytes>(chunk.size())));
      const int got = gzread(in, chunk.data(), static_cast<unsigned>(want));
      if (got <= 0)
      {
        break;
      }
      if (size == 4)
      {
        Count<float>(chunk.data(), static_cast<std::size_t>(got) / size, header.swapped, voxels);
      }
      else
      {
        Count<double>(chunk.data(), static_cast<std::size_t>(got) / size, header.swapped, voxels);
      }
      left -= got;
    }
  }
  gzclose(in);
  return voxels;
}

double
NonFiniteReadAs(const std::string & name)
{
  formats::NiftiHeader header;
  if (!ReadHeader(name, header))
  {
    return std::nan("");
  }
  // A voxel read as 0 and then scaled becomes 0 × slope + intercept; a zero or non-finite scale
  // counts as unscaled, so it stays 0.
  if (header.sclSlope == 0.0f || !std::isfinite(header.sclSlope) || !std::isfinite(header.sclInter))
  {
    return 0.0;
  }
  return header.sclInter;
}
