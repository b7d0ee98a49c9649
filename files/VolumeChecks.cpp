#include "files/VolumeChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "itkGiplImageIO.h"
#include "itkMetaImageIO.h"
#include "itkNiftiImageIO.h"
#include "itkTIFFImageIO.h"
#include "itkVTKImageIO.h"
#include "base/Failure.h"
#include "files/HeaderRead.h"
#include "base/Limits.h"
#include "base/Strings.h"

namespace
{
using Bytes = long long;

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

Bytes
FileBytes(const std::string & name)
{
  struct stat info;
  return stat(name.c_str(), &info) == 0 ? static_cast<Bytes>(info.st_size) : -1;
}

// A file a header names, relative to the header's folder unless absolute.
std::string
BesideHeader(const std::string & header, const std::string & file)
{
  const std::string::size_type slash = header.rfind('/');
  return (file.empty() || file[0] == '/' || slash == std::string::npos) ? file : header.substr(0, slash + 1) + file;
}

// The first bytes of a file, enough for any text header.
std::string
Head(const std::string & name)
{
  std::ifstream file(name, std::ios::binary);
  std::string head(65536, '\0');
  file.read(&head[0], static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(file.gcount()));
  return head;
}

std::string
Trimmed(const std::string & text)
{
  const std::string::size_type first = text.find_first_not_of(" \t\r");
  const std::string::size_type last = text.find_last_not_of(" \t\r");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The value of the first "key<separator>value" line of a text header; false when absent.
bool
HeaderValue(const std::string & head, const std::string & key, char separator, std::string & value)
{
  std::istringstream lines(head);
  std::string line;
  while (std::getline(lines, line))
  {
    const std::string::size_type mark = line.find(separator);
    if (mark != std::string::npos && Trimmed(line.substr(0, mark)) == key)
    {
      value = Trimmed(line.substr(mark + 1));
      return true;
    }
  }
  return false;
}

// A data file that a header names must be a regular file: a pipe or a device would block
// the reader or feed it without end.
void
CheckNamedFile(const std::string & header, const std::string & named)
{
  if (named.empty() || named == "LOCAL" || named.rfind("LIST", 0) == 0 ||
      named.find_first_of(" \t%") != std::string::npos)
  {
    return;
  }
  const std::string path = BesideHeader(header, named);
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
  {
    Refuse(header, "its data file \"" + path + "\" is not a regular file.");
  }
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

// How many bytes the compressed stream of file holds from offset on, reading no further
// than needed; -1 when the stream is not compressed data at all.
Bytes
InflatedBytes(const std::string & file, Bytes offset, Bytes needed)
{
  std::ifstream in(file, std::ios::binary);
  in.seekg(offset);
  z_stream stream;
  std::memset(&stream, 0, sizeof(stream));
  if (!in || inflateInit2(&stream, 15 + 32) != Z_OK)
  {
    return -1;
  }
  std::vector<unsigned char> input(1 << 16);
  std::vector<unsigned char> output(1 << 18);
  Bytes total = 0;
  int status = Z_OK;
  bool started = false;
  while (total < needed && status != Z_DATA_ERROR && status != Z_MEM_ERROR && status != Z_NEED_DICT)
  {
    if (stream.avail_in == 0)
    {
      in.read(reinterpret_cast<char *>(input.data()), static_cast<std::streamsize>(input.size()));
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(in.gcount());
      if (stream.avail_in == 0)
      {
        break;
      }
    }
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    status = inflate(&stream, Z_NO_FLUSH);
    total += static_cast<Bytes>(output.size() - stream.avail_out);
    started = started || status == Z_OK || status == Z_STREAM_END;
    if (status == Z_STREAM_END)
    {
      // A gzip file may hold several members one after the other.
      if (inflateReset(&stream) != Z_OK)
      {
        break;
      }
      status = Z_OK;
    }
  }
  inflateEnd(&stream);
  return started ? total : -1;
}

// A gzip file holding the uncompressed bytes [0, expected) of a volume file: its trailer
// gives the length of its (last) member; a stream that disagrees is counted out.
void
CheckGzipLength(const std::string & name, const std::string & file, Bytes expected, Bytes voxelBytes)
{
  const Bytes size = FileBytes(file);
  if (size < 0)
  {
    Refuse(name, "its data file \"" + file + "\" does not exist.");
  }
  // Deflate packs at most 1032 bytes into one.
  if (static_cast<double>(expected) > 1032.0 * static_cast<double>(size) + 65536.0)
  {
    std::ostringstream text;
    text << "its header claims " << voxelBytes << " bytes of voxel data, but \"" << file << "\" ("
         << size << " bytes compressed) cannot hold more than " << 1032 * size << ".";
    Refuse(name, text.str());
  }
  std::uint32_t trailer = 0;
  if (size >= 18)
  {
    std::ifstream in(file, std::ios::binary);
    unsigned char raw[4] = { 0, 0, 0, 0 };
    in.seekg(size - 4);
    in.read(reinterpret_cast<char *>(raw), 4);
    trailer = raw[0] | (raw[1] << 8) | (raw[2] << 16) | (static_cast<std::uint32_t>(raw[3]) << 24);
  }
  if (trailer == static_cast<std::uint32_t>(expected))
  {
    return;
  }
  const Bytes held = InflatedBytes(file, 0, expected);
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
  const std::string dataFile = meta->ElementDataFileName();
  if (dataFile == "LIST" || dataFile.find('%') != std::string::npos)
  {
    return;
  }
  const Bytes needed = static_cast<Bytes>(io->GetImageSizeInBytes());
  const bool local = dataFile == "LOCAL";
  const std::string file = local ? name : BesideHeader(name, dataFile);
  const Bytes size = FileBytes(file);
  if (size < 0)
  {
    Refuse(name, "its data file \"" + file + "\" does not exist.");
  }
  Bytes offset = local ? LocalDataOffset(Head(name)) : 0;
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
    const Bytes held = InflatedBytes(file, std::min(offset, size), needed);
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

// The first bytes of a NIfTI or Analyze header file, inflated when it is gzipped; how many
// were read.
int
ReadHeaderBytes(const std::string & name, char * raw, int size)
{
  if (EndsWith(name, ".gz"))
  {
    gzFile in = gzopen(name.c_str(), "rb");
    if (in == nullptr)
    {
      return 0;
    }
    const int read = gzread(in, raw, static_cast<unsigned>(size));
    gzclose(in);
    return read < 0 ? 0 : read;
  }
  std::ifstream in(name, std::ios::binary);
  in.read(raw, size);
  return static_cast<int>(in.gcount());
}

// The NIfTI and Analyze header: its size field, voxel offset and magic, in either byte order.
bool
ReadNiftiHeader(const std::string & name, float & offset, bool & single)
{
  char raw[348];
  if (ReadHeaderBytes(name, raw, sizeof(raw)) != static_cast<int>(sizeof(raw)))
  {
    return false;
  }
  std::int32_t headerSize = 0;
  std::memcpy(&headerSize, raw, sizeof(headerSize));
  if (headerSize != 348)
  {
    std::reverse(raw, raw + 4);
    std::reverse(raw + 108, raw + 112);
    std::memcpy(&headerSize, raw, sizeof(headerSize));
  }
  std::memcpy(&offset, raw + 108, sizeof(offset));
  single = raw[344] == 'n' && raw[345] == '+';
  return headerSize == 348;
}

template <typename T>
T
FieldAt(const char * raw, int at)
{
  T value;
  std::memcpy(&value, raw + at, sizeof(value));
  return value;
}

// The image file beside an Analyze or NIfTI pair's header, as the reader looks for it.
std::string
PairedImageFile(const std::string & header)
{
  const std::string base = header.substr(0, header.size() - (EndsWith(header, ".hdr.gz") ? 7 : 4));
  for (const char * tail : { ".img", ".img.gz", ".IMG", ".IMG.gz" })
  {
    if (FileBytes(base + tail) >= 0)
    {
      return base + tail;
    }
  }
  return base + ".img";
}

void
CheckNiftiData(const std::string & name, itk::ImageIOBase * io)
{
  float offset = 0.0f;
  bool single = false;
  if (!ReadNiftiHeader(name, offset, single))
  {
    return;
  }
  const bool pair = EndsWith(name, ".hdr") || EndsWith(name, ".hdr.gz");
  if (!single && !pair)
  {
    return;
  }
  const double lowest = single ? 348.0 : 0.0;
  if (!std::isfinite(offset) || offset < lowest || offset >= 2147483648.0f)
  {
    std::ostringstream text;
    text << "its header gives the voxel data's offset as " << offset << ", which is not an offset from "
         << lowest << " to 2147483647 bytes into " << (single ? "the file." : "the image file.");
    Refuse(name, text.str());
  }
  const std::string file = single ? name : PairedImageFile(name);
  const Bytes start = static_cast<Bytes>(offset);
  const Bytes needed = static_cast<Bytes>(io->GetImageSizeInBytes());
  if (EndsWith(file, ".gz"))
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
  const Bytes header = 256;
  if (EndsWith(name, ".gz"))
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

// TIFF: every strip or tile of every page lies within the file.
std::uint32_t
TiffNumber(const unsigned char * raw, int bytes, bool big)
{
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i)
  {
    value |= static_cast<std::uint32_t>(raw[big ? i : bytes - 1 - i]) << (8 * (bytes - 1 - i));
  }
  return value;
}

void
CheckTiffData(const std::string & name)
{
  std::ifstream in(name, std::ios::binary);
  const Bytes size = FileBytes(name);
  unsigned char head[8];
  if (!in.read(reinterpret_cast<char *>(head), 8) || (head[0] != 'I' && head[0] != 'M'))
  {
    return;
  }
  const bool big = head[0] == 'M';
  if (TiffNumber(head + 2, 2, big) != 42)
  {
    return; // BigTIFF or not TIFF: left to the reader
  }
  Bytes directory = TiffNumber(head + 4, 4, big);
  // Field types: 3 SHORT, 4 LONG.
  for (int page = 0; directory != 0 && page < 100000; ++page)
  {
    if (directory + 2 > size)
    {
      Refuse(name, "a page directory lies beyond the end of the file.");
    }
    in.seekg(directory);
    unsigned char countRaw[2];
    in.read(reinterpret_cast<char *>(countRaw), 2);
    const std::uint32_t entries = TiffNumber(countRaw, 2, big);
    std::vector<unsigned char> table(entries * 12 + 4);
    if (!in.read(reinterpret_cast<char *>(table.data()), static_cast<std::streamsize>(table.size())))
    {
      Refuse(name, "a page directory runs past the end of the file.");
    }
    std::vector<Bytes> offsets;
    std::vector<Bytes> counts;
    for (std::uint32_t e = 0; e < entries; ++e)
    {
      const unsigned char * entry = table.data() + 12 * e;
      const std::uint32_t tag = TiffNumber(entry, 2, big);
      const std::uint32_t type = TiffNumber(entry + 2, 2, big);
      const std::uint32_t n = TiffNumber(entry + 4, 4, big);
      if ((tag != 273 && tag != 279 && tag != 324 && tag != 325) || (type != 3 && type != 4) || n > (1u << 24))
      {
        continue;
      }
      const int width = type == 3 ? 2 : 4;
      std::vector<unsigned char> values(static_cast<std::size_t>(n) * width);
      if (values.size() <= 4)
      {
        std::copy(entry + 8, entry + 8 + values.size(), values.begin());
      }
      else
      {
        const Bytes at = TiffNumber(entry + 8, 4, big);
        if (at + static_cast<Bytes>(values.size()) > size)
        {
          Refuse(name, "its strip table lies beyond the end of the file.");
        }
        std::ifstream list(name, std::ios::binary);
        list.seekg(at);
        list.read(reinterpret_cast<char *>(values.data()), static_cast<std::streamsize>(values.size()));
      }
      std::vector<Bytes> & into = (tag == 273 || tag == 324) ? offsets : counts;
      for (std::uint32_t i = 0; i < n; ++i)
      {
        into.push_back(TiffNumber(values.data() + i * width, width, big));
      }
    }
    for (std::size_t i = 0; i < offsets.size() && i < counts.size(); ++i)
    {
      if (offsets[i] + counts[i] > size)
      {
        std::ostringstream text;
        text << "page " << page + 1 << " claims image data up to byte " << offsets[i] + counts[i]
             << ", but the file holds only " << size << " bytes.";
        Refuse(name, text.str());
      }
    }
    directory = TiffNumber(table.data() + 12 * entries, 4, big);
  }
}
} // namespace

bool
PlainNiftiHeader(const char * name)
{
  const std::string header(name);
  const bool single = EndsWith(header, ".nii") || EndsWith(header, ".nii.gz");
  if (!single && !EndsWith(header, ".hdr") && !EndsWith(header, ".hdr.gz"))
  {
    return false;
  }
  // The header and the extension flag after it; a pair's header may end without the flag.
  char raw[352] = {};
  const int read = ReadHeaderBytes(header, raw, sizeof(raw));
  if (read < 348 || (single && read < 352) || FieldAt<std::int32_t>(raw, 0) != 348 ||
      std::memcmp(raw + 344, single ? "n+1" : "ni1", 4) != 0 || raw[348] != 0)
  {
    return false;
  }
  const std::int16_t dimensions = FieldAt<std::int16_t>(raw, 40);
  if (dimensions < 1 || dimensions > 7)
  {
    return false;
  }
  for (int axis = 1; axis <= dimensions; ++axis)
  {
    if (FieldAt<std::int16_t>(raw, 40 + 2 * axis) < 1)
    {
      return false;
    }
  }
  // The NIfTI-1 data types and their bits per voxel.
  static const std::int16_t kTypes[][2] = { { 2, 8 },      { 4, 16 },    { 8, 32 },    { 16, 32 },
                                            { 32, 64 },    { 64, 64 },   { 128, 24 },  { 256, 8 },
                                            { 512, 16 },   { 768, 32 },  { 1024, 64 }, { 1280, 64 },
                                            { 1536, 128 }, { 1792, 128 }, { 2048, 128 }, { 2304, 32 } };
  const std::int16_t type = FieldAt<std::int16_t>(raw, 70);
  const std::int16_t bits = FieldAt<std::int16_t>(raw, 72);
  if (std::none_of(std::begin(kTypes), std::end(kTypes),
                   [&](const std::int16_t * known) { return known[0] == type && known[1] == bits; }))
  {
    return false;
  }
  // Every float field: intent parameters, pixdim, offset, scaling, calibration, timing,
  // quaternion, offsets and the affine rows.
  const int floats[][2] = { { 56, 3 }, { 76, 8 }, { 108, 3 }, { 124, 4 }, { 256, 18 } };
  for (const int * run : floats)
  {
    for (int field = 0; field < run[1]; ++field)
    {
      if (!std::isfinite(FieldAt<float>(raw, run[0] + 4 * field)))
      {
        return false;
      }
    }
  }
  for (int axis = 1; axis <= std::min<int>(dimensions, 3); ++axis)
  {
    if (!(FieldAt<float>(raw, 76 + 4 * axis) > 0.0f))
    {
      return false;
    }
  }
  const float offset = FieldAt<float>(raw, 108);
  const std::int16_t qform = FieldAt<std::int16_t>(raw, 252);
  const std::int16_t sform = FieldAt<std::int16_t>(raw, 254);
  return offset >= (single ? 352.0f : 0.0f) && offset < 2147483648.0f && qform >= 0 && qform <= 4 && sform >= 0 &&
         sform <= 4;
}

void
CheckVolumeFile(const char * name)
{
  struct stat info;
  if (stat(name, &info) != 0)
  {
    throw Failure(std::string("Could not open \"") + name + "\": no such file.");
  }
  if (!S_ISREG(info.st_mode))
  {
    Refuse(name, "it is not a regular file.");
  }
  if (info.st_size == 0)
  {
    Refuse(name, "the file is empty.");
  }
  const std::string header(name);
  if (EndsWith(header, ".hdr"))
  {
    CheckNamedFile(header, PairedImageFile(header).substr(header.rfind('/') + 1));
    return;
  }
  const std::string head = Head(header);
  std::string value;
  if (head.rfind("NRRD000", 0) == 0)
  {
    const std::string fields = head.substr(0, head.find("\n\n"));
    if (HeaderValue(fields, "data file", ':', value) || HeaderValue(fields, "datafile", ':', value))
    {
      CheckNamedFile(header, value);
    }
    return;
  }
  if (!EndsWith(header, ".mha") && !EndsWith(header, ".mhd"))
  {
    return;
  }
  const Bytes local = LocalDataOffset(head);
  const std::string fields = local < 0 ? head : head.substr(0, static_cast<std::size_t>(local));
  if (HeaderValue(fields, "ElementDataFile", '=', value))
  {
    CheckNamedFile(header, value);
  }
  if (HeaderValue(fields, "NDims", '=', value))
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
  const itk::IOPixelEnum pixel = io->GetPixelType();
  const bool colour = pixel == itk::IOPixelEnum::RGB || pixel == itk::IOPixelEnum::RGBA;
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
    CheckNiftiData(name, io);
  }
  else if (dynamic_cast<itk::GiplImageIO *>(io) != nullptr)
  {
    CheckGiplData(name, io);
  }
  else if (auto * vtk = dynamic_cast<itk::VTKImageIO *>(io))
  {
    CheckVtkData(name, vtk);
  }
  else if (dynamic_cast<itk::TIFFImageIO *>(io) != nullptr)
  {
    CheckTiffData(name);
  }
}
