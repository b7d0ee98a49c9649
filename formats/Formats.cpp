#include "formats/Formats.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

namespace formats
{
namespace
{
using Component = itk::IOComponentEnum;

// What the toolkit's writers refuse or do not read back as written: DICOM float ("A Floating
// point buffer was passed but the stored pixel type was not specified"), BioRad 16 bits
// (written, read back different), Stimulate integers ("Unrecognized type"), more than one
// slice in a picture (written as its first slice, or refused).
const Writes kDicom = { "DICOM", { Component::USHORT, Component::UCHAR }, false };
const Writes kPng = { "PNG", { Component::USHORT, Component::UCHAR }, true };
const Writes kJpeg = { "JPEG", { Component::UCHAR }, true, false, true };
const Writes kBmp = { "BMP", { Component::UCHAR }, true, false, true };
const Writes kJpeg2000 = { "JPEG 2000", { Component::USHORT, Component::UCHAR }, true };
const Writes kLsm = { "LSM", { Component::USHORT, Component::UCHAR }, false };
const Writes kBioRad = { "BioRad", { Component::UCHAR }, false };
const Writes kStimulate = { "Stimulate", { Component::FLOAT }, false };
const Writes kHdf5 = { "HDF5", { Component::FLOAT, Component::USHORT, Component::UCHAR }, false, true };
const Writes kMinc = { "MINC", { Component::FLOAT, Component::USHORT, Component::UCHAR }, false, true };

// One row per suffix. A format the toolkit reads that is not listed (Bruker, GE and Siemens
// Vision, known by their content) is read and written without checks of the program's own
// and proven by reading it back.
const Format kFormats[] = {
  // suffix      layout             gzipped companion  pair header proof  writer holds
  { ".nii", Layout::Nifti, false, "", false, Proof::DeclaredLength },
  { ".nii.gz", Layout::Nifti, true, "", false, Proof::GzipLength },
  { ".hdr", Layout::Nifti, false, ".img", true, Proof::DeclaredLength },
  { ".img", Layout::Nifti, false, ".hdr", false, Proof::DeclaredLength },
  { ".hdr.gz", Layout::Nifti, true, ".img.gz", true, Proof::GzipPair },
  { ".img.gz", Layout::Nifti, true, ".hdr.gz", false, Proof::GzipPair },
  { ".mha", Layout::MetaImage, false, "", false, Proof::DeclaredLength },
  { ".mhd", Layout::MetaImage, false, "", false, Proof::DeclaredLength },
  { ".nrrd", Layout::Nrrd, false, "", false, Proof::DeclaredLength },
  { ".nhdr", Layout::Nrrd, false, "", false, Proof::DeclaredLength },
  { ".gipl", Layout::Gipl, false, "", false, Proof::DeclaredLength },
  { ".gipl.gz", Layout::Gipl, true, "", false, Proof::GzipLength },
  { ".nia", Layout::Nia, false, "", false, Proof::DeclaredLength },
  { ".vtk", Layout::Vtk, false, "", false, Proof::ReadBack },
  { ".tif", Layout::Tiff, false, "", false, Proof::ReadBack, nullptr, false, true },
  { ".tiff", Layout::Tiff, false, "", false, Proof::ReadBack, nullptr, false, true },
  { ".jpg", Layout::Jpeg, false, "", false, Proof::JpegEnd, &kJpeg, false, true },
  { ".jpeg", Layout::Jpeg, false, "", false, Proof::JpegEnd, &kJpeg, false, true },
  { ".png", Layout::Png, false, "", false, Proof::ReadBack, &kPng, false, true },
  { ".bmp", Layout::Bmp, false, "", false, Proof::ReadBack, &kBmp, false, true },
  // The plugin's formats.
  { ".dcm", Layout::Dicom, false, "", false, Proof::ReadBack, &kDicom },
  { ".dicom", Layout::Dicom, false, "", false, Proof::ReadBack, &kDicom },
  { ".jp2", Layout::Jpeg2000, false, "", false, Proof::ReadBack, &kJpeg2000 },
  { ".j2k", Layout::Jpeg2000, false, "", false, Proof::ReadBack, &kJpeg2000 },
  { ".jpt", Layout::Jpeg2000, false, "", false, Proof::ReadBack, &kJpeg2000 },
  { ".lsm", Layout::Tiff, false, "", false, Proof::ReadBack, &kLsm, true }, // else TIFF's, without its spacing
  { ".pic", Layout::BioRad, false, "", false, Proof::ReadBack, &kBioRad },
  { ".spr", Layout::Stimulate, false, ".sdt", false, Proof::ReadBack, &kStimulate },
  { ".sdt", Layout::Stimulate, false, ".spr", false, Proof::ReadBack },
  { ".h5", Layout::Hdf5, false, "", false, Proof::ReadBack, &kHdf5 },
  { ".hdf5", Layout::Hdf5, false, "", false, Proof::ReadBack, &kHdf5 },
  { ".hdf", Layout::Hdf5, false, "", false, Proof::ReadBack, &kHdf5 },
  { ".h4", Layout::Hdf5, false, "", false, Proof::ReadBack, &kHdf5 },
  { ".hdf4", Layout::Hdf5, false, "", false, Proof::ReadBack, &kHdf5 },
  { ".he4", Layout::Hdf5, false, "", false, Proof::ReadBack, &kHdf5 },
  { ".he5", Layout::Hdf5, false, "", false, Proof::ReadBack, &kHdf5 },
  { ".hd5", Layout::Hdf5, false, "", false, Proof::ReadBack, &kHdf5 },
  { ".mnc", Layout::Minc, false, "", false, Proof::ReadBack, &kMinc },
  { ".mnc2", Layout::Minc, false, "", false, Proof::ReadBack, &kMinc },
  { ".mrc", Layout::Mrc, false, "", false, Proof::ReadBack },
  { ".rec", Layout::Mrc, false, "", false, Proof::ReadBack },
};

// The geometry each format holds. Single-precision floats (NIfTI, GIPL's spacing, MRC, LSM,
// BioRad, TIFF's resolution) and Stimulate's six significant digits read back within 1e-5;
// DICOM's decimal strings within 1e-6; PNG's pixel size has five digits; the others hold
// doubles. VTK, GIPL, MRC and Stimulate keep no orientation; LSM, BioRad, TIFF and PNG no
// origin either; BioRad one spacing for all axes; JPEG 2000 none. JPEG and BMP are not read
// back (their dots per inch or metre are whole numbers), nor is NIfTI's text header (the
// toolkit writes it but does not read it). DICOM derives the slice direction from the rows
// and columns; MINC's world is right-anterior-superior. The toolkit's VTK reader takes a
// file of one slice for a 2-D image and drops the z origin the file holds.
struct GeometryRow
{
  const char * suffixes; // each with a space after it
  Geometry held;
};
constexpr double kSingle = 1e-5;
constexpr double kDouble = 1e-9;
const GeometryRow kGeometry[] = {
  // suffixes                                     spacings origin direction rounding ras right-handed flat slice
  { ".nii .nii.gz .hdr .img .hdr.gz .img.gz ", { 3, true, true, kSingle } },
  { ".mha .mhd .nrrd .nhdr .h5 .hdf5 .hdf .h4 .hdf4 .he4 .he5 .hd5 ", { 3, true, true, kDouble } },
  { ".mnc .mnc2 ", { 3, true, true, kDouble, true } },
  { ".dcm .dicom ", { 3, true, true, 1e-6, false, true } },
  { ".vtk ", { 3, true, false, kDouble, false, false, true } },
  { ".gipl .gipl.gz .mrc .rec .spr ", { 3, true, false, kSingle } },
  { ".lsm ", { 3, false, false, kSingle } },
  { ".tif .tiff ", { 2, false, false, kSingle } },
  { ".png ", { 2, false, false, 1e-4 } },
  { ".pic ", { 1, false, false, kSingle } },
};

// NIfTI-1 header byte offsets.
constexpr int kSizeofHdr = 0;
constexpr int kDim = 40;       // 8 int16
constexpr int kIntentP1 = 56;  // 3 floats
constexpr int kDatatype = 70;  // int16
constexpr int kBitpix = 72;    // int16
constexpr int kPixdim = 76;    // 8 floats
constexpr int kVoxOffset = 108;
constexpr int kSclSlope = 112; // Analyze's funused1, its scale factor
constexpr int kSclInter = 116;
constexpr int kXyztUnits = 123;
constexpr int kCalMax = 124;   // cal_max, cal_min, slice_duration, toffset: 4 floats
constexpr int kQformCode = 252;
constexpr int kSformCode = 254;
constexpr int kQuaternB = 256; // quatern b, c, d, qoffset x, y, z: 6 floats
constexpr int kSrowX = 280;    // srow_x, srow_y, srow_z: 12 floats
constexpr int kMagic = 344;
constexpr int kHeaderBytes = 348;
constexpr int kExtensionFlag = 348;
constexpr int kNifti2HeaderBytes = 540;

// A gzip file's first two bytes, and its trailer: CRC and length, 4 bytes each.
constexpr unsigned char kGzipMagic[2] = { 0x1f, 0x8b };
constexpr Bytes kSmallestGzip = 18;

// A list or a pattern names at most this many files: more is left to the toolkit's reader.
constexpr std::size_t kMostMembers = 100000;

std::string
Lower(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string
Trimmed(const std::string & text)
{
  const std::string::size_type first = text.find_first_not_of(" \t\r");
  const std::string::size_type last = text.find_last_not_of(" \t\r");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// suffix in the case of the last letter of name's own suffix.
std::string
InCaseOf(const std::string & name, std::size_t suffixLength, std::string suffix)
{
  const std::string tail = name.substr(name.size() - suffixLength);
  const bool upper = std::any_of(tail.begin(), tail.end(), [](unsigned char c) { return std::isupper(c); });
  if (upper)
  {
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return std::toupper(c); });
  }
  return suffix;
}

template <typename T>
T
FieldAt(const char * raw, int at)
{
  T value;
  std::memcpy(&value, raw + at, sizeof(value));
  return value;
}

void
SwapField(char * raw, int at, int width, int count)
{
  for (int i = 0; i < count; ++i)
  {
    std::reverse(raw + at + i * width, raw + at + (i + 1) * width);
  }
}

// The first bytes of a NIfTI or Analyze header file, inflated when it is gzipped; how many.
int
ReadHeaderBytes(const std::string & path, char * raw, int size)
{
  if (!RegularFile(path))
  {
    return 0;
  }
  if (HasSuffix(path, ".gz"))
  {
    gzFile in = gzopen(path.c_str(), "rb");
    if (in == nullptr)
    {
      return 0;
    }
    const int read = gzread(in, raw, static_cast<unsigned>(size));
    gzclose(in);
    return read < 0 ? 0 : read;
  }
  std::ifstream in(path, std::ios::binary);
  in.read(raw, size);
  return static_cast<int>(in.gcount());
}

// Where the first "key = value" or "key: value" line of a text header ends (npos when there
// is none), with its value.
std::string::size_type
FieldLineEnd(const std::string & head, const std::string & key, std::string & value)
{
  for (std::string::size_type start = 0; start < head.size();)
  {
    const std::string::size_type end = std::min(head.find('\n', start), head.size());
    const std::string line = head.substr(start, end - start);
    const std::string::size_type mark = line.find_first_of("=:");
    if (mark != std::string::npos && Trimmed(line.substr(0, mark)) == key)
    {
      value = Trimmed(line.substr(mark + 1));
      return end;
    }
    start = end + 1;
  }
  return std::string::npos;
}

// The members of a numbered pattern "format first last step": the names printf gives.
std::vector<std::string>
PatternMembers(const std::string & field)
{
  std::istringstream words(field);
  std::string format;
  long first = 0;
  long last = 0;
  long step = 1;
  std::vector<std::string> names;
  if (!(words >> format >> first >> last) || format.find('%') == std::string::npos)
  {
    return names;
  }
  words >> step;
  if (step == 0 || (last - first) / step < 0)
  {
    return names;
  }
  for (long k = first; (step > 0 ? k <= last : k >= last) && names.size() < kMostMembers; k += step)
  {
    char name[4096];
    std::snprintf(name, sizeof(name), format.c_str(), k);
    names.push_back(name);
  }
  return names;
}
} // namespace

bool
HasSuffix(const std::string & name, const std::string & suffix)
{
  return name.size() >= suffix.size() && Lower(name.substr(name.size() - suffix.size())) == suffix;
}

namespace
{
// The row of name's longest matching suffix; a bare suffix counts when bare is set.
const Format *
LongestMatch(const std::string & name, bool bare)
{
  const Format * found = nullptr;
  for (const Format & format : kFormats)
  {
    if (HasSuffix(name, format.suffix) && (bare || name.size() > std::strlen(format.suffix)) &&
        (found == nullptr || std::strlen(format.suffix) > std::strlen(found->suffix)))
    {
      found = &format;
    }
  }
  return found;
}
} // namespace

std::vector<std::string>
Suffixes()
{
  std::vector<std::string> suffixes;
  for (const Format & format : kFormats)
  {
    suffixes.push_back(format.suffix);
  }
  return suffixes;
}

const Format *
FormatOf(const std::string & name)
{
  return LongestMatch(name, false);
}

const Format *
FormatEndingName(const std::string & name)
{
  return LongestMatch(name, true);
}

bool
VoxelsInHelper(const itk::ImageIOBase & io)
{
  for (const std::string & suffix : io.GetSupportedReadExtensions())
  {
    const Format * format = FormatEndingName(suffix);
    if (format != nullptr && format->voxelsInHelper)
    {
      return true;
    }
  }
  return false;
}

Geometry
HeldGeometry(const std::string & name)
{
  const Format * format = FormatEndingName(name);
  for (const GeometryRow & row : kGeometry)
  {
    if (format != nullptr && std::strstr(row.suffixes, (std::string(format->suffix) + " ").c_str()) != nullptr)
    {
      return row.held;
    }
  }
  return {};
}

std::string
CompanionOf(const std::string & name)
{
  const Format * format = FormatOf(name);
  if (format == nullptr || format->companion[0] == '\0')
  {
    return "";
  }
  const std::size_t length = std::strlen(format->suffix);
  return name.substr(0, name.size() - length) + InCaseOf(name, length, format->companion);
}

std::vector<std::string>
ReaderImageFiles(const std::string & header)
{
  const Format * format = FormatOf(header);
  if (format == nullptr || !format->pairHeader)
  {
    return {};
  }
  const std::size_t length = std::strlen(format->suffix);
  const std::string stem = header.substr(0, header.size() - length);
  return { stem + InCaseOf(header, length, ".img"), stem + InCaseOf(header, length, ".img.gz") };
}

std::string
ReaderImageFile(const std::string & header)
{
  const std::vector<std::string> tried = ReaderImageFiles(header);
  for (const std::string & file : tried)
  {
    struct stat info;
    if (stat(file.c_str(), &info) == 0)
    {
      return file;
    }
  }
  return tried.empty() ? "" : tried.front();
}

bool
ReadsFilesAbove(const std::string & name)
{
  const std::string::size_type slash = name.rfind('/');
  return name.substr(slash == std::string::npos ? 0 : slash + 1) == "2dseq";
}

Bytes
FileBytes(const std::string & path)
{
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<Bytes>(info.st_size) : -1;
}

bool
RegularFile(const std::string & path)
{
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string
ReadHead(const std::string & path)
{
  if (!RegularFile(path))
  {
    return "";
  }
  std::ifstream file(path, std::ios::binary);
  std::string head(65536, '\0');
  file.read(&head[0], static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(file.gcount()));
  return head;
}

bool
HeaderValue(const std::string & head, const std::string & key, std::string & value)
{
  return FieldLineEnd(head, key, value) != std::string::npos;
}

std::string
BesideHeader(const std::string & header, const std::string & file)
{
  const std::string::size_type slash = header.rfind('/');
  return (file.empty() || file[0] == '/' || slash == std::string::npos) ? file : header.substr(0, slash + 1) + file;
}

DataFiles
NamedDataFiles(const std::string & header)
{
  DataFiles files;
  const Format * format = FormatOf(header);
  const std::string head = ReadHead(header);
  const bool nrrd = head.rfind("NRRD000", 0) == 0;
  if (!nrrd && (format == nullptr || format->layout != Layout::MetaImage))
  {
    return files;
  }
  // A NRRD header's fields end at its blank line; a MetaImage's at the data file line.
  const std::string::size_type blank = head.find("\n\n");
  const std::string fields = nrrd && blank != std::string::npos ? head.substr(0, blank) : head;
  std::string value;
  std::string::size_type line = FieldLineEnd(fields, nrrd ? "data file" : "ElementDataFile", value);
  if (nrrd && line == std::string::npos)
  {
    line = FieldLineEnd(fields, "datafile", value);
  }
  if (line == std::string::npos || value.empty() || value == "LOCAL")
  {
    return files;
  }
  files.local = false;
  files.field = value;
  std::vector<std::string> names;
  if (value.rfind("LIST", 0) == 0)
  {
    // The members follow the field's line, one a line, to the end of the file.
    files.several = true;
    std::istringstream rest(line < head.size() ? head.substr(line + 1) : std::string());
    std::string member;
    while (std::getline(rest, member) && names.size() < kMostMembers)
    {
      if (!Trimmed(member).empty())
      {
        names.push_back(Trimmed(member));
      }
    }
  }
  else if (value.find('%') != std::string::npos)
  {
    files.several = true;
    names = PatternMembers(value);
  }
  else
  {
    names.push_back(value);
  }
  for (const std::string & name : names)
  {
    files.paths.push_back(BesideHeader(header, name));
  }
  return files;
}

std::string
PlainDataFileName(const std::string & header)
{
  const DataFiles files = NamedDataFiles(header);
  return !files.local && !files.several && files.field.find('/') == std::string::npos ? files.field : "";
}

bool
ReadNiftiHeader(const std::string & path, NiftiHeader & header)
{
  char raw[kExtensionFlag + 4] = {};
  header = NiftiHeader{};
  header.bytesRead = ReadHeaderBytes(path, raw, sizeof(raw));
  if (header.bytesRead < kHeaderBytes)
  {
    return false;
  }
  if (FieldAt<std::int32_t>(raw, kSizeofHdr) != kHeaderBytes)
  {
    header.swapped = true;
    SwapField(raw, kSizeofHdr, 4, 1);
    SwapField(raw, kDim, 2, 8);
    SwapField(raw, kIntentP1, 4, 3);
    SwapField(raw, kDatatype, 2, 2);
    SwapField(raw, kPixdim, 4, 8);
    SwapField(raw, kVoxOffset, 4, 3);
    SwapField(raw, kCalMax, 4, 4);
    SwapField(raw, kQformCode, 2, 2);
    SwapField(raw, kQuaternB, 4, 18);
    if (FieldAt<std::int32_t>(raw, kSizeofHdr) != kHeaderBytes)
    {
      return false;
    }
  }
  header.single = std::memcmp(raw + kMagic, "n+1", 4) == 0;
  header.nifti = header.single || std::memcmp(raw + kMagic, "ni1", 4) == 0;
  header.extended = header.bytesRead > kExtensionFlag && raw[kExtensionFlag] != 0;
  std::memcpy(header.dim, raw + kDim, sizeof(header.dim));
  header.datatype = FieldAt<std::int16_t>(raw, kDatatype);
  header.bitpix = FieldAt<std::int16_t>(raw, kBitpix);
  std::memcpy(header.pixdim, raw + kPixdim, sizeof(header.pixdim));
  header.voxOffset = FieldAt<float>(raw, kVoxOffset);
  header.sclSlope = FieldAt<float>(raw, kSclSlope);
  header.sclInter = FieldAt<float>(raw, kSclInter);
  header.units = static_cast<std::uint8_t>(raw[kXyztUnits]);
  header.qformCode = FieldAt<std::int16_t>(raw, kQformCode);
  header.sformCode = FieldAt<std::int16_t>(raw, kSformCode);
  std::memcpy(header.quatern, raw + kQuaternB, sizeof(header.quatern));
  std::memcpy(header.srow, raw + kSrowX, sizeof(header.srow));
  // Every float field: intent parameters, pixdim, offset, scaling, calibration, timing,
  // quaternion, offsets and the affine rows.
  const int floats[][2] = { { kIntentP1, 3 }, { kPixdim, 8 }, { kVoxOffset, 3 }, { kCalMax, 4 }, { kQuaternB, 18 } };
  for (const int * run : floats)
  {
    for (int field = 0; field < run[1]; ++field)
    {
      header.floatsFinite = header.floatsFinite && std::isfinite(FieldAt<float>(raw, run[0] + 4 * field));
    }
  }
  return true;
}

bool
Nifti2Header(const std::string & path)
{
  char raw[4] = {};
  if (ReadHeaderBytes(path, raw, sizeof(raw)) < static_cast<int>(sizeof(raw)))
  {
    return false;
  }
  const std::int32_t size = FieldAt<std::int32_t>(raw, kSizeofHdr);
  SwapField(raw, kSizeofHdr, 4, 1);
  return size == kNifti2HeaderBytes || FieldAt<std::int32_t>(raw, kSizeofHdr) == kNifti2HeaderBytes;
}

Bytes
NiftiDataBytes(const NiftiHeader & header)
{
  if (header.dim[0] < 1 || header.dim[0] > 7 || header.bitpix <= 0 || header.bitpix % 8 != 0)
  {
    return -1;
  }
  double voxels = 1.0;
  for (int axis = 1; axis <= header.dim[0]; ++axis)
  {
    if (header.dim[axis] < 1)
    {
      return -1;
    }
    voxels *= header.dim[axis];
  }
  return static_cast<Bytes>(voxels) * (header.bitpix / 8);
}

Bytes
InflatedBytes(const std::string & path, Bytes offset, Bytes needed)
{
  if (!RegularFile(path))
  {
    return -1;
  }
  std::ifstream in(path, std::ios::binary);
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

Bytes
GzipHeldBytes(const std::string & path, Bytes needed)
{
  const Bytes size = FileBytes(path);
  if (size >= kSmallestGzip && RegularFile(path))
  {
    std::ifstream in(path, std::ios::binary);
    unsigned char start[2] = { 0, 0 };
    unsigned char raw[4] = { 0, 0, 0, 0 };
    in.read(reinterpret_cast<char *>(start), 2);
    in.seekg(size - 4);
    in.read(reinterpret_cast<char *>(raw), 4);
    // The trailer holds the length of the (last) member modulo 2^32.
    const std::uint32_t length = static_cast<std::uint32_t>(raw[0]) | static_cast<std::uint32_t>(raw[1]) << 8 |
                                 static_cast<std::uint32_t>(raw[2]) << 16 | static_cast<std::uint32_t>(raw[3]) << 24;
    if (in && start[0] == kGzipMagic[0] && start[1] == kGzipMagic[1] &&
        length == static_cast<std::uint32_t>(static_cast<unsigned long long>(needed)))
    {
      return needed;
    }
  }
  return InflatedBytes(path, 0, needed);
}
} // namespace formats
