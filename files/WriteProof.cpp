#include "files/WriteProof.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <zlib.h>

#include "itkImageIOFactory.h"
#include "base/Failure.h"
#include "formats/Formats.h"
#include "files/VolumeChecks.h"

using formats::Bytes;
using formats::FileBytes;
using formats::kGiplHeaderBytes;

namespace
{
// A JPEG file ends with this marker.
constexpr unsigned char kJpegEnd[2] = { 0xFF, 0xD9 };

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

Bytes
DeclaredBytes(const std::string & header)
{
  return static_cast<Bytes>(ReadHeader(header)->GetImageSizeInBytes());
}

// The header of a NIfTI file, failing when there is none.
formats::NiftiHeader
NiftiHeaderOf(const std::string & path)
{
  formats::NiftiHeader header;
  if (!formats::ReadNiftiHeader(path, header) || formats::NiftiDataBytes(header) < 0 ||
      !(header.voxOffset >= 0.0f && header.voxOffset < 1e9f))
  {
    throw Failure("no NIfTI header");
  }
  return header;
}

void
CheckGzipHolds(const std::string & path, Bytes expected)
{
  if (formats::GzipHeldBytes(path, expected) < expected)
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

// Raw NRRD data: in the file after the header's blank line, or in the data file it names.
// False when the encoding or layout has no length to compare.
bool
CheckNrrdData(const std::string & path)
{
  const std::string head = formats::ReadHead(path);
  const std::string::size_type end = head.find("\n\n");
  const formats::DataFiles named = formats::NamedDataFiles(path);
  std::string value;
  if (end == std::string::npos || !formats::HeaderValue(head, "encoding", value) || value != "raw" ||
      formats::HeaderValue(head, "byte skip", value) || formats::HeaderValue(head, "line skip", value) ||
      named.several || (!named.local && formats::PlainDataFileName(path).empty()))
  {
    return false;
  }
  const Bytes available = named.local ? FileBytes(path) - static_cast<Bytes>(end + 2) : FileBytes(named.paths.front());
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
  const std::string head = formats::ReadHead(path);
  const std::string::size_type end = head.find("\n/>\n");
  const auto number = [&head](const char * key) {
    std::string value;
    formats::HeaderValue(head, key, value);
    return value.size() > 2 ? std::atoll(value.substr(1, value.size() - 2).c_str()) : 0;
  };
  const Bytes needed = number("nvox") * number("nbyper");
  if (end == std::string::npos || needed <= 0 || FileBytes(path) - static_cast<Bytes>(end + 4) < needed)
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
  if (!file || FileBytes(path) < 4 || end[0] != kJpegEnd[0] || end[1] != kJpegEnd[1])
  {
    throw Failure("the picture ends early");
  }
}

// A file proven by the length its header declares, uncompressed.
void
CheckDeclaredLength(const formats::Format & format, const std::string & folder, const std::string & base,
                    const ReadBackProof & readBack)
{
  const std::string path = folder + "/" + base;
  const bool pairImage = format.companion[0] != '\0' && !format.pairHeader;
  const std::string header = pairImage ? folder + "/" + formats::CompanionOf(base) : path;
  switch (format.layout)
  {
    case formats::Layout::Gipl:
      if (FileBytes(path) < kGiplHeaderBytes + DeclaredBytes(path))
      {
        throw Failure("data cut short");
      }
      return;
    case formats::Layout::Nia:
      CheckNiaData(path);
      return;
    case formats::Layout::Nrrd:
      if (!CheckNrrdData(path))
      {
        readBack ? readBack(path) : CheckVolumeData(path.c_str(), ReadHeader(path));
      }
      return;
    default:
      // NIfTI (a pair by its header) and MetaImage: the program's own length checks.
      CheckVolumeData(header.c_str(), ReadHeader(header));
  }
}

// The folder's entries.
std::vector<std::string>
Entries(const std::string & folder)
{
  std::vector<std::string> names;
  if (DIR * dir = opendir(folder.c_str()))
  {
    while (dirent * entry = readdir(dir))
    {
      names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  return names;
}
} // namespace

std::vector<std::string>
WrittenFiles::LandingOrder() const
{
  std::vector<std::string> order = companions;
  order.push_back(typed);
  return order;
}

bool
WrittenFiles::Holds(const std::string & file) const
{
  return file == typed || std::find(companions.begin(), companions.end(), file) != companions.end();
}

WrittenFiles
AccountedFiles(const std::string & folder, const std::string & base)
{
  WrittenFiles files{ base, {} };
  const formats::Format * format = formats::FormatOf(base);
  if (format == nullptr)
  {
    return files;
  }
  if (format->companion[0] != '\0')
  {
    files.companions.push_back(formats::CompanionOf(base));
  }
  else if (format->layout == formats::Layout::MetaImage || format->layout == formats::Layout::Nrrd)
  {
    const std::string dataFile = formats::PlainDataFileName(folder + "/" + base);
    if (!dataFile.empty() && dataFile != base)
    {
      files.companions.push_back(dataFile);
    }
  }
  return files;
}

void
ProveWritten(const std::string & folder, const std::string & base, const ReadBackProof & readBack)
{
  const std::string path = folder + "/" + base;
  const formats::Format * format = formats::FormatOf(base);
  try
  {
    switch (format != nullptr ? format->proof : formats::Proof::ReadBack)
    {
      case formats::Proof::JpegEnd:
        CheckJpegEnd(path);
        break;
      case formats::Proof::GzipLength:
        if (format->layout == formats::Layout::Nifti)
        {
          const formats::NiftiHeader header = NiftiHeaderOf(path);
          CheckGzipHolds(path, static_cast<Bytes>(header.voxOffset) + formats::NiftiDataBytes(header));
        }
        else
        {
          CheckGzipHolds(path, kGiplHeaderBytes + DeclaredBytes(path));
        }
        break;
      case formats::Proof::GzipPair:
      {
        const std::string header = format->pairHeader ? path : folder + "/" + formats::CompanionOf(base);
        CheckGzipWhole(header);
        CheckGzipHolds(folder + "/" + formats::CompanionOf(header.substr(folder.size() + 1)),
                       formats::NiftiDataBytes(NiftiHeaderOf(header)));
        break;
      }
      case formats::Proof::DeclaredLength:
        CheckDeclaredLength(*format, folder, base, readBack);
        break;
      case formats::Proof::ReadBack:
        readBack ? readBack(path) : CheckVolumeData(path.c_str(), ReadHeader(path));
        break;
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

void
CheckLandingBeside(const std::string & folder, const WrittenFiles & files)
{
  const std::vector<std::string> landing = files.LandingOrder();
  for (const std::string & entry : Entries(folder))
  {
    const formats::Format * format = formats::FormatOf(entry);
    if (files.Holds(entry) || format == nullptr ||
        (format->layout != formats::Layout::MetaImage && format->layout != formats::Layout::Nrrd))
    {
      continue;
    }
    // Another header whose data file would be replaced under it.
    for (const std::string & path : formats::NamedDataFiles(folder + "/" + entry).paths)
    {
      const std::string named = path.substr(0, folder.size() + 1) == folder + "/" ? path.substr(folder.size() + 1) : "";
      if (files.Holds(named))
      {
        throw Failure("\"" + named + "\" is the data file of \"" + entry +
                      "\", which would then read the new voxels; write under another name");
      }
    }
  }
  for (const std::string & file : landing)
  {
    const formats::Format * format = formats::FormatOf(file);
    if (format == nullptr || !format->pairHeader)
    {
      continue;
    }
    // The reader takes the first image file it finds: one standing before ours would win.
    for (const std::string & tried : formats::ReaderImageFiles(file))
    {
      if (files.Holds(tried))
      {
        break;
      }
      if (FileBytes(folder + "/" + tried) >= 0)
      {
        throw Failure("\"" + tried + "\" stands beside \"" + file + "\", and the toolkit would read it in place of the "
                      "new \"" + formats::CompanionOf(file) + "\"; move it away first");
      }
    }
  }
}
