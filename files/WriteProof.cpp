#include "files/WriteProof.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <zlib.h>

#include "itkImageIOFactory.h"
#include "base/Failure.h"
#include "files/VolumeChecks.h"
#include "base/Strings.h"

namespace
{
std::string
WithoutTail(const std::string & text, const std::string & tail)
{
  return text.substr(0, text.size() - tail.size());
}

long long
FileBytes(const std::string & path)
{
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

std::string
ReadHead(const std::string & path)
{
  std::ifstream file(path, std::ios::binary);
  std::string head(65536, '\0');
  file.read(&head[0], static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(file.gcount()));
  return head;
}

// The value of a "key = value" or "key: value" line of a text header; empty when absent.
std::string
HeaderValue(const std::string & head, const std::string & key)
{
  for (std::string::size_type at = head.find(key); at != std::string::npos; at = head.find(key, at + 1))
  {
    const std::string::size_type line = head.find_last_not_of(" \t", at == 0 ? 0 : at - 1);
    if (at != 0 && line != std::string::npos && head[line] != '\n')
    {
      continue;
    }
    std::string::size_type from = head.find_first_not_of(" \t", at + key.size());
    if (from == std::string::npos || (head[from] != '=' && head[from] != ':'))
    {
      continue;
    }
    from = head.find_first_not_of(" \t", from + 1);
    const std::string::size_type end = head.find('\n', at);
    if (from == std::string::npos || end == std::string::npos || from >= end)
    {
      return "";
    }
    const std::string::size_type last = head.find_last_not_of(" \t\r", end - 1);
    return head.substr(from, last + 1 - from);
  }
  return "";
}

// A data file name that lies beside its header: no folder, list or file pattern.
bool
PlainName(const std::string & name)
{
  return !name.empty() && name != "LOCAL" && name != "LIST" && name.find_first_of("/% ") == std::string::npos;
}

[[noreturn]] void
Incomplete(const std::string & file)
{
  throw Failure("\"" + file + "\" was not written completely (is the disk full?)");
}

itk::ImageIOBase::Pointer
ReadHeader(const std::string & path)
{
  itk::ImageIOBase::Pointer io =
    itk::ImageIOFactory::CreateImageIO(path.c_str(), itk::ImageIOFactory::IOFileModeEnum::ReadMode);
  if (io.IsNull())
  {
    throw Failure("no reader");
  }
  io->SetFileName(path);
  io->ReadImageInformation();
  return io;
}

long long
DeclaredBytes(const std::string & header)
{
  return static_cast<long long>(ReadHeader(header)->GetImageSizeInBytes());
}

// The last four bytes of a gzip stream hold its uncompressed length modulo 2^32; a stream
// cut short ends in compressed data instead.
void
CheckGzipLength(const std::string & path, long long expected)
{
  std::ifstream file(path, std::ios::binary);
  unsigned char start[2] = { 0, 0 };
  unsigned char trailer[4] = { 0, 0, 0, 0 };
  file.read(reinterpret_cast<char *>(start), 2);
  file.seekg(-4, std::ios::end);
  file.read(reinterpret_cast<char *>(trailer), 4);
  const std::uint32_t length = static_cast<std::uint32_t>(trailer[0]) | static_cast<std::uint32_t>(trailer[1]) << 8 |
                               static_cast<std::uint32_t>(trailer[2]) << 16 |
                               static_cast<std::uint32_t>(trailer[3]) << 24;
  if (!file || FileBytes(path) < 18 || start[0] != 0x1f || start[1] != 0x8b ||
      length != static_cast<std::uint32_t>(static_cast<unsigned long long>(expected)))
  {
    throw Failure("gzip stream cut short");
  }
}

// Inflates a (small) gzip file whole: zlib checks the stream's CRC and length at its end.
void
CheckGzipWhole(const std::string & path)
{
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr)
  {
    throw Failure("cannot open");
  }
  char buffer[16384];
  int got = 0;
  while ((got = gzread(file, buffer, sizeof(buffer))) > 0)
  {
  }
  int error = Z_OK;
  gzerror(file, &error);
  const bool whole = got == 0 && error == Z_OK && gzdirect(file) == 0;
  gzclose(file);
  if (!whole)
  {
    throw Failure("gzip stream cut short");
  }
}

// Where the voxels of a gzipped NIfTI file begin in its uncompressed stream.
long long
GzipNiftiOffset(const std::string & path)
{
  gzFile file = gzopen(path.c_str(), "rb");
  char raw[348];
  const int got = file != nullptr ? gzread(file, raw, sizeof(raw)) : 0;
  if (file != nullptr)
  {
    gzclose(file);
  }
  std::int32_t headerSize = 0;
  float offset = 0.0f;
  if (got == static_cast<int>(sizeof(raw)))
  {
    std::memcpy(&headerSize, raw, sizeof(headerSize));
    if (headerSize != 348)
    {
      std::swap(raw[0], raw[3]);
      std::swap(raw[1], raw[2]);
      std::swap(raw[108], raw[111]);
      std::swap(raw[109], raw[110]);
      std::memcpy(&headerSize, raw, sizeof(headerSize));
    }
    std::memcpy(&offset, raw + 108, sizeof(offset));
  }
  if (headerSize != 348 || !(offset >= 348.0f && offset < 1e9f))
  {
    throw Failure("no NIfTI header");
  }
  return static_cast<long long>(offset);
}

// Raw NRRD data: in the file after the header's blank line, or in the data file it names.
// False when the encoding or layout has no length to compare.
bool
CheckNrrdData(const std::string & folder, const std::string & path)
{
  const std::string head = ReadHead(path);
  const std::string::size_type end = head.find("\n\n");
  const std::string dataFile = HeaderValue(head, "data file").empty() ? HeaderValue(head, "datafile")
                                                                        : HeaderValue(head, "data file");
  if (end == std::string::npos || HeaderValue(head, "encoding") != "raw" || !HeaderValue(head, "byte skip").empty() ||
      !HeaderValue(head, "line skip").empty() || (!dataFile.empty() && !PlainName(dataFile)))
  {
    return false;
  }
  const long long available =
    dataFile.empty() ? FileBytes(path) - static_cast<long long>(end + 2) : FileBytes(folder + "/" + dataFile);
  if (available < DeclaredBytes(path))
  {
    throw Failure("data cut short");
  }
  return true;
}

// NIfTI's text header: "key = 'value'" lines up to a line "/>", the voxels after it.
void
CheckNiaData(const std::string & path)
{
  const std::string head = ReadHead(path);
  const std::string::size_type end = head.find("\n/>\n");
  const auto number = [&head](const char * key) {
    const std::string value = HeaderValue(head, key);
    return value.size() > 2 ? std::atoll(value.substr(1, value.size() - 2).c_str()) : 0;
  };
  const long long needed = number("nvox") * number("nbyper");
  if (end == std::string::npos || needed <= 0 || FileBytes(path) - static_cast<long long>(end + 4) < needed)
  {
    throw Failure("data cut short");
  }
}

void
CheckJpegEnd(const std::string & path)
{
  std::ifstream file(path, std::ios::binary);
  unsigned char end[2] = { 0, 0 };
  file.seekg(-2, std::ios::end);
  file.read(reinterpret_cast<char *>(end), 2);
  if (!file || FileBytes(path) < 4 || end[0] != 0xFF || end[1] != 0xD9)
  {
    throw Failure("the picture ends early");
  }
}

// The header of an Analyze or NIfTI pair named by either of its files.
std::string
PairHeader(const std::string & base)
{
  if (EndsWith(base, ".img"))
  {
    return WithoutTail(base, ".img") + ".hdr";
  }
  if (EndsWith(base, ".img.gz"))
  {
    return WithoutTail(base, ".img.gz") + ".hdr.gz";
  }
  return base;
}
} // namespace

std::vector<std::string>
AccountedFiles(const std::string & folder, const std::string & base)
{
  std::vector<std::string> files = { base };
  static const char * const pairs[][2] = { { ".hdr", ".img" }, { ".img", ".hdr" }, { ".hdr.gz", ".img.gz" },
                                           { ".img.gz", ".hdr.gz" }, { ".spr", ".sdt" } };
  for (const auto & pair : pairs)
  {
    if (EndsWith(base, pair[0]) && base.size() > std::strlen(pair[0]))
    {
      files.push_back(WithoutTail(base, pair[0]) + pair[1]);
      return files;
    }
  }
  std::string dataFile;
  if (EndsWith(base, ".mhd"))
  {
    dataFile = HeaderValue(ReadHead(folder + "/" + base), "ElementDataFile");
  }
  else if (EndsWith(base, ".nhdr"))
  {
    const std::string head = ReadHead(folder + "/" + base);
    dataFile = HeaderValue(head, "data file").empty() ? HeaderValue(head, "datafile") : HeaderValue(head, "data file");
  }
  if (PlainName(dataFile) && dataFile != base)
  {
    files.push_back(dataFile);
  }
  return files;
}

void
ProveWritten(const std::string & folder, const std::string & base, const ReadBackProof & readBack)
{
  const std::string path = folder + "/" + base;
  try
  {
    if (EndsWith(base, ".jpg"))
    {
      CheckJpegEnd(path);
    }
    else if (EndsWith(base, ".nii.gz"))
    {
      CheckGzipLength(path, GzipNiftiOffset(path) + DeclaredBytes(path));
    }
    else if (EndsWith(base, ".hdr.gz") || EndsWith(base, ".img.gz"))
    {
      const std::string header = folder + "/" + PairHeader(base);
      CheckGzipWhole(header);
      CheckGzipLength(WithoutTail(header, ".hdr.gz") + ".img.gz", DeclaredBytes(header));
    }
    else if (EndsWith(base, ".gipl.gz"))
    {
      // A GIPL header is 256 bytes, followed by the voxels.
      CheckGzipLength(path, 256 + DeclaredBytes(path));
    }
    else if (EndsWith(base, ".gipl"))
    {
      if (FileBytes(path) < 256 + DeclaredBytes(path))
      {
        throw Failure("data cut short");
      }
    }
    else if (EndsWith(base, ".nia"))
    {
      CheckNiaData(path);
    }
    else if ((EndsWith(base, ".nrrd") || EndsWith(base, ".nhdr")) && CheckNrrdData(folder, path))
    {
    }
    else if (EndsWith(base, ".nii") || EndsWith(base, ".hdr") || EndsWith(base, ".img") || EndsWith(base, ".mha") ||
             EndsWith(base, ".mhd"))
    {
      const std::string header = folder + "/" + PairHeader(base);
      CheckVolumeData(header.c_str(), ReadHeader(header));
    }
    else if (readBack)
    {
      readBack(path);
    }
    else
    {
      CheckVolumeData(path.c_str(), ReadHeader(path));
    }
  }
  catch (const itk::ExceptionObject &)
  {
    Incomplete(base);
  }
  catch (const Failure &)
  {
    Incomplete(base);
  }
}
