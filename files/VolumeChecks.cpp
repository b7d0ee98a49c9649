#include "files/VolumeChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "itkGiplImageIO.h"
#include "itkMetaDataObject.h"
#include "itkMetaImageIO.h"
#include "itkNiftiImageIO.h"
#include "itkVTKImageIO.h"
#include "base/Failure.h"
#include "base/Limits.h"
#include "formats/DeclaredLength.h"
#include "formats/Formats.h"
#include "files/HeaderRead.h"
#include "formats/TiffCheck.h"

using formats::Bytes;
using formats::FileBytes;
using formats::kGiplHeaderBytes;
using formats::HasSuffix;

namespace
{
// Deflate packs at most 1032 bytes into one.
constexpr double kDeflateRatio = 1032.0;

// The NIfTI-1 data types and their bits per voxel.
constexpr std::int16_t kNiftiTypes[][2] = { { 2, 8 },      { 4, 16 },     { 8, 32 },     { 16, 32 },
                                            { 32, 64 },    { 64, 64 },    { 128, 24 },   { 256, 8 },
                                            { 512, 16 },   { 768, 32 },   { 1024, 64 },  { 1280, 64 },
                                            { 1536, 128 }, { 1792, 128 }, { 2048, 128 }, { 2304, 32 } };

// NIfTI's xyzt_units: the spatial unit in the low three bits; metres are read as 1000 mm.
constexpr std::uint8_t kNiftiSpaceUnits = 7;
constexpr std::uint8_t kNiftiMetres = 1;

[[noreturn]] void
Refuse(const std::string & name, const std::string & why)
{
  throw Failure("Could not read \"" + name + "\": " + why);
}

[[noreturn]] void
RefuseShort(const std::string & name, Bytes needed, const std::string & dataFile, Bytes available)
{
  std::ostringstream text;
  text << "its header claims " << needed << " bytes of voxel data, but \"" << dataFile << "\" holds only "
       << std::max<Bytes>(available, 0) << ".";
  Refuse(name, text.str());
}

[[noreturn]] void
RefuseGeometry(const std::string & name, double value)
{
  std::ostringstream text;
  text << "its spacing, origin or orientation holds " << value << ", beyond what the files Voxelmere writes can hold "
       << "(at most " << kLargestGeometry << " in size).";
  Refuse(name, text.str());
}

// A data file that a header names must be a regular file: a pipe or a device would block
// the reader or feed it without end. A member of a list or pattern must also exist.
void
CheckNamedFile(const std::string & header, const std::string & path, bool mustExist)
{
  struct stat info;
  if (stat(path.c_str(), &info) != 0)
  {
    if (mustExist)
    {
      Refuse(header, "its data file \"" + path + "\" does not exist.");
    }
    return;
  }
  CheckDataFile(header, path, info);
}

// Where the voxels of an uncompressed single-file MetaImage begin: after the line that
// names the data file; -1 when that line cannot be found.
Bytes
LocalDataOffset(const std::string & head)
{
  const std::string::size_type key = head.find("ElementDataFile");
  const std::string::size_type end = key == std::string::npos ? key : head.find('\n', key);
  return end == std::string::npos ? -1 : static_cast<Bytes>(end + 1);
}

// A gzip file holding the uncompressed bytes [0, expected) of a volume file, of which the
// last voxelBytes are voxels.
void
CheckGzipLength(const std::string & name, const std::string & file, Bytes expected, Bytes voxelBytes)
{
  const Bytes size = FileBytes(file);
  if (size < 0)
  {
    Refuse(name, "its data file \"" + file + "\" does not exist.");
  }
  if (static_cast<double>(expected) > kDeflateRatio * static_cast<double>(size) + 65536.0)
  {
    std::ostringstream text;
    text << "its header claims " << voxelBytes << " bytes of voxel data, but \"" << file << "\" ("
         << size << " bytes compressed) cannot hold more than " << static_cast<Bytes>(kDeflateRatio) * size << ".";
    Refuse(name, text.str());
  }
  const Bytes held = formats::GzipHeldBytes(file, expected);
  if (held < expected)
  {
    RefuseShort(name, voxelBytes, file, held - (expected - voxelBytes));
  }
}

// Counts the numbers of a text data section, stopping at needed; a token that is not a
// number ends the count.
Bytes
TextNumbers(const std::string & file, Bytes offset, Bytes needed)
{
  std::ifstream in(file, std::ios::binary);
  in.seekg(offset);
  Bytes count = 0;
  std::string token;
  while (count < needed && in >> token)
  {
    char * end = nullptr;
    std::strtod(token.c_str(), &end);
    if (end == token.c_str() || *end != '\0')
    {
      break;
    }
    ++count;
  }
  return count;
}

void
CheckTextData(const std::string & name, const std::string & file, Bytes offset, itk::ImageIOBase * io)
{
  const Bytes values = static_cast<Bytes>(io->GetImageSizeInComponents());
  const Bytes found = TextNumbers(file, offset, values);
  if (found < values)
  {
    std::ostringstream text;
    text << "its header claims " << values << " voxel values as text, but \"" << file << "\" holds only " << found
         << " numbers there.";
    Refuse(name, text.str());
  }
}

void
CheckUncompressedLength(const std::string & name, const std::string & file, Bytes offset, Bytes needed)
{
  const Bytes size = FileBytes(file);
  if (size < 0)
  {
    Refuse(name, "its data file \"" + file + "\" does not exist.");
  }
  if (offset > size || size - offset < needed)
  {
    RefuseShort(name, needed, file, size - offset);
  }
}

void
CheckMetaImageData(const std::string & name, itk::MetaImageIO * io)
{
  const MetaImage * meta = io->GetMetaImagePointer();
  // The data file as the toolkit's reader has it; a list's or pattern's members as named.
  const std::string dataFile = meta->ElementDataFileName();
  const Bytes needed = static_cast<Bytes>(io->GetImageSizeInBytes());
  if (dataFile.rfind("LIST", 0) == 0 || dataFile.find('%') != std::string::npos)
  {
    const formats::DataFiles named = formats::NamedDataFiles(name);
    // One member per slice (or block): each holds its share of the voxels.
    if (!named.several || named.paths.empty() || meta->CompressedData() || !meta->BinaryData())
    {
      return;
    }
    const Bytes share = needed / static_cast<Bytes>(named.paths.size());
    for (const std::string & member : named.paths)
    {
      if (FileBytes(member) < share)
      {
        RefuseShort(name, share, member, FileBytes(member));
      }
    }
    return;
  }
  const bool local = dataFile == "LOCAL";
  const std::string file = local ? name : formats::BesideHeader(name, dataFile);
  const Bytes size = FileBytes(file);
  if (size < 0)
  {
    Refuse(name, "its data file \"" + file + "\" does not exist.");
  }
  Bytes offset = local ? LocalDataOffset(formats::ReadHead(name)) : 0;
  if (offset < 0)
  {
    return;
  }
  const int skipped = meta->HeaderSize();
  if (skipped > 0)
  {
    offset += skipped;
  }
  if (meta->CompressedData())
  {
    const Bytes held = formats::InflatedBytes(file, std::min(offset, size), needed);
    if (held < 0)
    {
      Refuse(name, "its header says its voxel data is compressed (CompressedData = True), but \"" + file +
                     "\" holds no compressed data there.");
    }
    if (held < needed)
    {
      RefuseShort(name, needed, file, held);
    }
    return;
  }
  if (!meta->BinaryData())
  {
    CheckTextData(name, file, offset, io);
    return;
  }
  if (skipped == -1)
  {
    offset = std::max<Bytes>(offset, size - needed);
  }
  CheckUncompressedLength(name, file, offset, needed);
}

// The voxel data of a NIfTI or Analyze file, by the data type on disk: a scaled file is
// read as float, but its file holds the integers.
void
CheckNiftiData(const std::string & name)
{
  formats::NiftiHeader header;
  if (!formats::ReadNiftiHeader(name, header))
  {
    return;
  }
  const formats::Format * format = formats::FormatOf(name);
  const bool pair = format != nullptr && format->pairHeader;
  if (!header.single && !pair)
  {
    return;
  }
  const double lowest = header.single ? 348.0 : 0.0;
  const float offset = header.voxOffset;
  if (!std::isfinite(offset) || offset < lowest || offset >= 2147483648.0f)
  {
    std::ostringstream text;
    text << "its header gives the voxel data's offset as " << offset << ", which is not an offset from "
         << lowest << " to 2147483647 bytes into " << (header.single ? "the file." : "the image file.");
    Refuse(name, text.str());
  }
  const Bytes needed = formats::NiftiDataBytes(header);
  if (needed < 0)
  {
    return;
  }
  const std::string file = header.single ? name : formats::ReaderImageFile(name);
  const Bytes start = static_cast<Bytes>(offset);
  if (HasSuffix(file, ".gz"))
  {
    CheckGzipLength(name, file, start + needed, needed);
  }
  else
  {
    CheckUncompressedLength(name, file, start, needed);
  }
}

void
CheckGiplData(const std::string & name, itk::ImageIOBase * io)
{
  const Bytes needed = static_cast<Bytes>(io->GetImageSizeInBytes());
  const Bytes header = kGiplHeaderBytes;
  if (HasSuffix(name, ".gz"))
  {
    CheckGzipLength(name, name, header + needed, needed);
  }
  else
  {
    CheckUncompressedLength(name, name, header, needed);
  }
}

void
CheckVtkData(const std::string & name, itk::VTKImageIO * io)
{
  const Bytes offset = static_cast<Bytes>(io->GetHeaderSize());
  if (io->GetFileType() == itk::IOFileEnum::ASCII)
  {
    CheckTextData(name, name, offset, io);
  }
  else
  {
    CheckUncompressedLength(name, name, offset, static_cast<Bytes>(io->GetImageSizeInBytes()));
  }
}

// A file of the plugin's formats whose header declares more than the file holds, before the
// toolkit's readers (which would invent the missing voxels, or not recognise the file) see it.
void
CheckDeclaredLength(const std::string & name, const formats::Format * format)
{
  // LSM, the plugin's TIFF: its reader recognises no file whose strips lie beyond its end.
  if (format != nullptr && format->layout == formats::Layout::Tiff && format->pluginFirst)
  {
    CheckTiffPages(name, false);
  }
  const formats::DeclaredLength length = formats::DeclaredLengthOf(name);
  if (!length.Short())
  {
    return;
  }
  std::ostringstream text;
  if (length.held < 0)
  {
    Refuse(name, "its data file \"" + length.dataFile + "\" does not exist.");
  }
  if (length.noPixels)
  {
    Refuse(name, "it holds no pixel data: its data set describes an image and ends with no pixel data element.");
  }
  if (length.headerCut)
  {
    text << "the file ends inside its header, after " << length.held << " bytes: it is cut short or damaged.";
    Refuse(name, text.str());
  }
  if (length.wholeFile)
  {
    text << "its header claims a file of " << length.needed << " bytes, but it holds only " << length.held << ".";
    Refuse(name, text.str());
  }
  RefuseShort(name, length.needed, length.dataFile, length.held);
}

// The scale to millimetres of a NIfTI header's spatial unit.
double
NiftiUnitScale(const formats::NiftiHeader & header)
{
  return (header.units & kNiftiSpaceUnits) == kNiftiMetres ? 1000.0 : 1.0;
}

// The largest finite magnitude among a NIfTI header's spacing, quaternion offsets and affine
// rows, in millimetres (one that is not finite is refused as such).
double
NiftiLargestGeometry(const formats::NiftiHeader & header)
{
  double largest = 0.0;
  const auto take = [&largest](float value) {
    largest = std::isfinite(value) ? std::max(largest, std::fabs(static_cast<double>(value))) : largest;
  };
  std::for_each(header.pixdim + 1, header.pixdim + 4, take);
  std::for_each(header.quatern + 3, header.quatern + 6, take);
  std::for_each(std::begin(header.srow), std::end(header.srow), take);
  return largest * NiftiUnitScale(header);
}
// Whether a JPEG file reaches its end-of-picture marker: the marker segments are walked by
// their lengths, each scan's entropy-coded data to the marker after it (0xFF 0x00 is a
// data byte, 0xFF 0xD0 ... 0xD7 a restart; a thumbnail inside a segment is skipped whole).
bool
JpegReachesItsEnd(const std::string & name)
{
  std::ifstream in(name, std::ios::binary);
  std::streambuf & bytes = *in.rdbuf();
  const int end = std::char_traits<char>::eof();
  if (bytes.sbumpc() != 0xFF || bytes.sbumpc() != 0xD8)
  {
    return true;
  }
  const Bytes size = FileBytes(name);
  bool inScan = false;
  for (int c = bytes.sbumpc(); c != end; c = bytes.sbumpc())
  {
    if (c != 0xFF)
    {
      // Scan data, or stray bytes before a marker (which the decoder skips with a warning).
      continue;
    }
    int code = bytes.sbumpc();
    while (code == 0xFF)
    {
      code = bytes.sbumpc();
    }
    if (code == end)
    {
      return false;
    }
    if (code == 0xD9)
    {
      return true;
    }
    if (code == 0x00 || (code >= 0xD0 && code <= 0xD7) || code == 0x01 || (inScan && code < 0xC0))
    {
      continue;
    }
    const int high = bytes.sbumpc();
    const int low = bytes.sbumpc();
    if (low == end || high == end || high * 256 + low < 2)
    {
      return false;
    }
    const auto at = bytes.pubseekoff(high * 256 + low - 2, std::ios::cur, std::ios::in);
    if (at == std::streampos(-1) || static_cast<Bytes>(at) > size)
    {
      return false;
    }
    inScan = code == 0xDA;
  }
  return false;
}

// Whether a PNG file's chunks, each of the length it declares, reach its IEND chunk within
// the file.
bool
PngReachesItsEnd(const std::string & name)
{
  std::ifstream in(name, std::ios::binary);
  char signature[8] = {};
  in.read(signature, sizeof(signature));
  if (!in || std::memcmp(signature, "\x89PNG\r\n\x1a\n", sizeof(signature)) != 0)
  {
    return true;
  }
  const Bytes size = FileBytes(name);
  // Each chunk: length (4 bytes, big-endian, below 2^31), type (4), data, CRC (4).
  for (Bytes at = sizeof(signature); at + 12 <= size;)
  {
    unsigned char head[8] = {};
    in.seekg(at);
    in.read(reinterpret_cast<char *>(head), sizeof(head));
    const Bytes length = static_cast<Bytes>(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
    if (!in || length > 0x7FFFFFFF || at + 12 + length > size)
    {
      return false;
    }
    if (std::memcmp(head + 4, "IEND", 4) == 0)
    {
      return true;
    }
    at += 12 + length;
  }
  return false;
}

// A BMP's pixel rows from the offset its file header gives: as many bytes as its size and
// bits per pixel make (rows padded to 4 bytes), or, compressed, the image size it declares.
void
CheckBmpData(const std::string & name)
{
  std::ifstream in(name, std::ios::binary);
  unsigned char raw[38] = {};
  in.read(reinterpret_cast<char *>(raw), sizeof(raw));
  const auto number = [&raw](int at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
    {
      value = value << 8 | raw[at + i];
    }
    return value;
  };
  if (in.gcount() < 26 || raw[0] != 'B' || raw[1] != 'M')
  {
    return;
  }
  const Bytes offset = static_cast<Bytes>(number(10, 4));
  const std::uint64_t infoSize = number(14, 4);
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint64_t bits = 0;
  std::uint64_t compression = 0;
  std::uint64_t imageSize = 0;
  if (infoSize == 12)
  {
    width = static_cast<std::int64_t>(number(18, 2));
    height = static_cast<std::int64_t>(number(20, 2));
    bits = number(24, 2);
  }
  else if (infoSize >= 40 && in.gcount() == sizeof(raw))
  {
    width = static_cast<std::int32_t>(number(18, 4));
    height = static_cast<std::int32_t>(number(22, 4));
    bits = number(28, 2);
    compression = number(30, 4);
    imageSize = number(34, 4);
  }
  // Uncompressed rows (plain or with bit fields); run-length data by its declared size.
  Bytes needed = 0;
  if (compression == 0 || compression == 3 || compression == 6)
  {
    needed = static_cast<Bytes>((static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4) *
             static_cast<Bytes>(height < 0 ? -height : height);
  }
  else
  {
    needed = static_cast<Bytes>(imageSize);
  }
  if (width <= 0 || bits == 0 || bits > 32 || needed <= 0)
  {
    return;
  }
  CheckUncompressedLength(name, name, offset, needed);
}

// A picture whose structure gives its end (by its name's format, before any reader takes
// it up, or by the reader's image IO), refused when it is cut short of it.
void
CheckPictureEnd(const std::string & name, formats::Layout layout)
{
  if (layout == formats::Layout::Jpeg && !JpegReachesItsEnd(name))
  {
    Refuse(name, "the file is cut short: it ends before its end-of-picture marker.");
  }
  if (layout == formats::Layout::Png && !PngReachesItsEnd(name))
  {
    Refuse(name, "the file is cut short: it ends before its IEND chunk, the end of a PNG.");
  }
  if (layout == formats::Layout::Bmp)
  {
    CheckBmpData(name);
  }
}
} // namespace

bool
PlainNiftiHeader(const char * name)
{
  const formats::Format * format = formats::FormatOf(name);
  formats::NiftiHeader header;
  if (format == nullptr || format->layout != formats::Layout::Nifti || !formats::ReadNiftiHeader(name, header))
  {
    return false;
  }
  // In this machine's byte order, with its magic and without extensions; a pair's header
  // may end without the extension flag.
  const bool single = !format->pairHeader;
  if (header.swapped || header.single != single || !header.nifti || header.extended ||
      (single && header.bytesRead < 352))
  {
    return false;
  }
  const std::int16_t dimensions = header.dim[0];
  if (dimensions < 1 || dimensions > 7 ||
      std::any_of(header.dim + 1, header.dim + 1 + dimensions, [](std::int16_t size) { return size < 1; }))
  {
    return false;
  }
  if (std::none_of(std::begin(kNiftiTypes), std::end(kNiftiTypes), [&](const std::int16_t * known) {
        return known[0] == header.datatype && known[1] == header.bitpix;
      }))
  {
    return false;
  }
  if (!header.floatsFinite || NiftiLargestGeometry(header) > kLargestGeometry ||
      std::any_of(header.pixdim + 1, header.pixdim + 1 + std::min<int>(dimensions, 3),
                  [](float spacing) { return !(spacing > 0.0f); }))
  {
    return false;
  }
  return header.voxOffset >= (single ? 352.0f : 0.0f) && header.voxOffset < 2147483648.0f && header.qformCode >= 0 &&
         header.qformCode <= 4 && header.sformCode >= 0 && header.sformCode <= 4;
}

void
CheckDataFile(const std::string & header, const std::string & path, const struct stat & info)
{
  if (!S_ISREG(info.st_mode))
  {
    Refuse(header, "its data file \"" + path + "\" is not a regular file.");
  }
}

void
RefuseMissing(const char * name)
{
  throw Failure(std::string("Could not open \"") + name + "\": no such file.");
}

void
CheckWholeFile(const char * name, const struct stat & info)
{
  if (S_ISDIR(info.st_mode))
  {
    Refuse(name, "it is not a regular file but a folder. A DICOM series (a folder of slice files) is not read as "
                 "one volume: convert the series first, for instance with dcm2niix (Debian package dcm2niix): "
                 "\"dcm2niix -z y -o out/ series-folder/\" writes a .nii.gz that loads.");
  }
  if (!S_ISREG(info.st_mode))
  {
    Refuse(name, "it is not a regular file.");
  }
  if (info.st_size == 0)
  {
    Refuse(name, "the file is empty.");
  }
}

void
CheckVolumeFile(const char * name)
{
  struct stat info;
  if (stat(name, &info) != 0)
  {
    RefuseMissing(name);
  }
  CheckWholeFile(name, info);
  const std::string header(name);
  const formats::Format * format = formats::FormatOf(header);
  if (format != nullptr)
  {
    CheckPictureEnd(header, format->layout);
  }
  CheckDeclaredLength(header, format);
  if (format != nullptr && format->layout == formats::Layout::Nifti)
  {
    if (formats::Nifti2Header(header))
    {
      Refuse(name, "it is NIfTI-2, which this toolkit does not read.");
    }
    if (format->pairHeader)
    {
      CheckNamedFile(header, formats::ReaderImageFile(header), false);
    }
    // The toolkit's orientation solve does not end on an affine that overflows.
    formats::NiftiHeader nifti;
    if (formats::ReadNiftiHeader(header, nifti) && NiftiLargestGeometry(nifti) > kLargestGeometry)
    {
      RefuseGeometry(name, NiftiLargestGeometry(nifti));
    }
    return;
  }
  const formats::DataFiles named = formats::NamedDataFiles(header);
  for (const std::string & path : named.paths)
  {
    CheckNamedFile(header, path, named.several);
  }
  if (format == nullptr || format->layout != formats::Layout::MetaImage)
  {
    return;
  }
  std::string value;
  if (formats::HeaderValue(formats::ReadHead(header), "NDims", value))
  {
    char * end = nullptr;
    const long dimensions = std::strtol(value.c_str(), &end, 10);
    if (end == value.c_str() || dimensions < 1 || dimensions > 10)
    {
      Refuse(name, "its header gives NDims = " + value + "; a MetaImage has 1 to 10 dimensions.");
    }
  }
}

void
CheckVolumeHeader(const char * name, itk::ImageIOBase * io, std::size_t bytesPerVoxel)
{
  const unsigned int dimensions = io->GetNumberOfDimensions();
  if (dimensions < 1)
  {
    Refuse(name, "its header declares no dimensions.");
  }
  std::ostringstream size;
  double voxels = 1.0;
  bool extraAxes = false;
  bool empty = false;
  for (unsigned int axis = 0; axis < dimensions; ++axis)
  {
    size << (axis > 0 ? " x " : "") << io->GetDimensions(axis);
    voxels *= axis < 3 ? static_cast<double>(io->GetDimensions(axis)) : 1.0;
    extraAxes = extraAxes || (axis >= 3 && io->GetDimensions(axis) > 1);
    empty = empty || io->GetDimensions(axis) < 1;
  }
  if (empty)
  {
    Refuse(name, "its size is " + size.str() + "; every size must be at least 1.");
  }
  if (extraAxes)
  {
    Refuse(name, "it is a " + std::to_string(dimensions) + "-D image (" + size.str() +
                   "); only 3-D volumes can be read.");
  }
  if (!FiniteGeometry(io))
  {
    Refuse(name, kNonFiniteGeometry);
  }
  for (unsigned int axis = 0; axis < std::min(dimensions, 3u); ++axis)
  {
    // Written, the spacing and origin are single-precision floats, and products of them.
    const double largest = std::max(std::fabs(io->GetSpacing(axis)), std::fabs(io->GetOrigin(axis)));
    if (largest > kLargestGeometry)
    {
      RefuseGeometry(name, largest);
    }
  }
  const itk::IOPixelEnum pixel = io->GetPixelType();
  const bool colour = pixel == itk::IOPixelEnum::RGB || pixel == itk::IOPixelEnum::RGBA;
  // The toolkit's MINC reader takes a time dimension as the components of each voxel.
  std::string order;
  if (io->GetNumberOfComponents() > 1 && std::string(io->GetNameOfClass()) == "MINCImageIO" &&
      itk::ExposeMetaData(io->GetMetaDataDictionary(), "dimension_order", order) && order.find('T') != std::string::npos)
  {
    Refuse(name, "it is a 4-D image (" + size.str() + " x " + std::to_string(io->GetNumberOfComponents()) +
                   "); only 3-D volumes can be read.");
  }
  if (io->GetNumberOfComponents() != 1 && !colour)
  {
    Refuse(name, "it holds " + std::to_string(io->GetNumberOfComponents()) +
                   " values per voxel (a vector image); only volumes of one value per voxel, or colour "
                   "pictures, can be read.");
  }
  // A colour picture is read whole before its conversion to one value per voxel.
  const double bytes = voxels * static_cast<double>(bytesPerVoxel) +
                       (colour ? voxels * static_cast<double>(io->GetNumberOfComponents()) : 0.0);
  const double memory = PhysicalMemoryBytes();
  if (memory > 0.0 && bytes > memory)
  {
    std::ostringstream text;
    text << "its header claims " << size.str() << " voxels, " << bytes / 1e9 << " GB in memory, more than this machine's "
         << memory / 1e9 << " GB.";
    Refuse(name, text.str());
  }
  CheckVolumeData(name, io);
}

void
CheckVolumeData(const char * name, itk::ImageIOBase * io)
{
  if (auto * meta = dynamic_cast<itk::MetaImageIO *>(io))
  {
    CheckMetaImageData(name, meta);
  }
  else if (dynamic_cast<itk::NiftiImageIO *>(io) != nullptr)
  {
    CheckNiftiData(name);
  }
  else if (dynamic_cast<itk::GiplImageIO *>(io) != nullptr)
  {
    CheckGiplData(name, io);
  }
  else if (auto * vtk = dynamic_cast<itk::VTKImageIO *>(io))
  {
    CheckVtkData(name, vtk);
  }
  // A picture's header may have been read in the helper: its image IO is known by its class.
  else if (std::string(io->GetNameOfClass()) == "TIFFImageIO")
  {
    CheckTiffPages(name);
  }
  else if (std::string(io->GetNameOfClass()) == "JPEGImageIO")
  {
    CheckPictureEnd(name, formats::Layout::Jpeg);
  }
  else if (std::string(io->GetNameOfClass()) == "PNGImageIO")
  {
    CheckPictureEnd(name, formats::Layout::Png);
  }
  else if (std::string(io->GetNameOfClass()) == "BMPImageIO")
  {
    CheckPictureEnd(name, formats::Layout::Bmp);
  }
}
