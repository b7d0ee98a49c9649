/*
 * Proves that a volume just written into a folder holds what its header declares, and checks
 * beforehand that its files can land there without harming neighbours. ProveWritten picks the
 * proof from the format's row: a JPEG end marker, a gzip stream's inflated length, a gzip header
 * and data pair, an uncompressed length against the header, or a read-back proof supplied by the
 * caller. Every failure is rethrown as a Failure that starts with the quoted base name and has the
 * folder's paths stripped. AccountedFiles lists the base name and its companion or data file, and
 * CheckLandingBeside refuses a landing that another header in the folder or an image file the
 * reader would prefer stands in the way of.
 */
#include "files/WriteProof.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <zlib.h>

#include "itkImageIOFactory.h"
#include "base/Failure.h"
#include "formats/Formats.h"
#include "files/HeaderProbe.h"
#include "files/VolumeChecks.h"

using formats::Bytes;
using formats::FileBytes;
using formats::kGiplHeaderBytes;

namespace
{
// A JPEG file ends with this marker.
constexpr unsigned char kJpegEnd[2] = { 0xFF, 0xD9 };

// A file shorter than what it declares: why, said after the file's name.
[[noreturn]] void
CutShort(const std::string & why)
{
  // The text begins in lower case because ProveWritten puts the quoted file name in front of it.
  throw Failure("was cut short: " + why + " (is the disk full?)");
}

[[noreturn]] void
HeldShort(const char * what, Bytes held, Bytes declared)
{
  // A file shorter than its own header gives a negative count, which is shown as 0.
  CutShort(std::string(what) + " holds " + std::to_string(std::max<Bytes>(held, 0)) + " of the " +
           std::to_string(declared) + " bytes its header declares");
}

// text with every path into folder shown as the bare name.
std::string
Bare(const std::string & text, const std::string & folder)
{
  std::string bare = text;
  const std::string prefix = folder + "/";
  // The search resumes at the erased spot, since the text there is new: with folder "/t/x", "open
  // /t/x/a.nii" becomes "open a.nii".
  for (std::string::size_type at = bare.find(prefix); at != std::string::npos; at = bare.find(prefix, at))
  {
    bare.erase(at, prefix.size());
  }
  return bare;
}

// The program's own length checks of a volume file, as a proof.
void
CheckData(const std::string & path, itk::ImageIOBase * io)
{
  try
  {
    CheckVolumeData(path.c_str(), io);
  }
  catch (const Failure & e)
  {
    // "Could not read "<path>": why."
    std::string why = e.what();
    // Strips the leading "Could not read "<path>": " and a final period, since CutShort adds its
    // own ending: `Could not read "a.mha": its data is short.` becomes "its data is short".
    const std::string::size_type colon = why.find("\": ");
    why = colon == std::string::npos ? why : why.substr(colon + 3);
    CutShort(why.empty() || why.back() != '.' ? why : why.substr(0, why.size() - 1));
  }
}

// A read-back proof, or the program's own length checks when there is none.
void
ReadBackOrCheck(const std::string & path, const ReadBackProof & readBack);

itk::ImageIOBase::Pointer
ReadHeader(const std::string & path)
{
  // The image IO is chosen from the file itself, and only its header is read.
  itk::ImageIOBase::Pointer io =
    itk::ImageIOFactory::CreateImageIO(path.c_str(), itk::ImageIOFactory::IOFileModeEnum::ReadMode);
  if (io.IsNull())
  {
    throw Failure("has no reader to read it back");
  }
  io->SetFileName(path);
  io->ReadImageInformation();
  return io;
}

Bytes
DeclaredBytes(const std::string & header)
{
  // The voxel bytes the header declares, with no header bytes counted.
  return static_cast<Bytes>(ReadHeader(header)->GetImageSizeInBytes());
}

// The header of a NIfTI file, failing when there is none.
formats::NiftiHeader
NiftiHeaderOf(const std::string & path)
{
  formats::NiftiHeader header;
  // The offset test is written negated so that a NaN offset also fails.
  if (!formats::ReadNiftiHeader(path, header) || formats::NiftiDataBytes(header) < 0 ||
      !(header.voxOffset >= 0.0f && header.voxOffset < 1e9f))
  {
    CutShort("it holds no whole NIfTI header");
  }
  return header;
}

void
CheckGzipHolds(const std::string & path, Bytes expected)
{
  const Bytes held = formats::GzipHeldBytes(path, expected);
  // Any count short of expected fails, including a negative one, which HeldShort shows as 0.
  if (held < expected)
  {
    HeldShort("its gzip stream", held, expected);
  }
}

// Inflates a (small) gzip file whole: zlib checks the stream's CRC and length at its end.
void
CheckGzipWhole(const std::string & path)
{
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr)
  {
    throw Failure("cannot be opened");
  }
  char buffer[16384];
  int got = 0;
  // Drains the stream: gzread returns 0 at the end and a negative value on a damaged stream.
  while ((got = gzread(file, buffer, sizeof(buffer))) > 0)
  {
  }
  int error = Z_OK;
  gzerror(file, &error);
  // A nonzero gzdirect means the file was read as plain bytes, not as gzip, so it counts as not
  // whole.
  const bool whole = got == 0 && error == Z_OK && gzdirect(file) == 0;
  gzclose(file);
  if (!whole)
  {
    CutShort("its gzip stream ends early");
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
  // Only raw encoding with no skips and a single data file has a length that can be compared;
  // otherwise false is returned and the caller uses the read-back.
  if (end == std::string::npos || !formats::HeaderValue(head, "encoding", value) || value != "raw" ||
      formats::HeaderValue(head, "byte skip", value) || formats::HeaderValue(head, "line skip", value) ||
      named.several || (!named.local && formats::PlainDataFileName(path).empty()))
  {
    return false;
  }
  // Local data starts two bytes past the blank line: "\n\n" at 120 in a 1000-byte file leaves 878
  // bytes.
  const Bytes available = named.local ? FileBytes(path) - static_cast<Bytes>(end + 2) : FileBytes(named.paths.front());
  const Bytes declared = DeclaredBytes(path);
  if (available < declared)
  {
    HeldShort("its voxel data", available, declared);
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
    // Values are quoted as 'value', so the first and last characters are dropped; a value of two
    // characters or fewer counts as 0.
    return value.size() > 2 ? std::atoll(value.substr(1, value.size() - 2).c_str()) : 0;
  };
  // nvox '1000' times nbyper '2' needs 2000 bytes; a missing key makes the product 0, which fails.
  const Bytes needed = number("nvox") * number("nbyper");
  if (end == std::string::npos || needed <= 0)
  {
    CutShort("its header has no end or declares no voxels");
  }
  // The voxels start four bytes past the found "\n/>\n".
  if (FileBytes(path) - static_cast<Bytes>(end + 4) < needed)
  {
    HeldShort("its voxel data", FileBytes(path) - static_cast<Bytes>(end + 4), needed);
  }
}

void
CheckJpegEnd(const std::string & path)
{
  std::ifstream file(path, std::ios::binary);
  unsigned char end[2] = { 0, 0 };
  // A failed seek or read, as on an empty file, sets the stream's fail state and fails the check
  // below; four bytes is the least that holds a start and an end marker.
  file.seekg(-2, std::ios::end);
  file.read(reinterpret_cast<char *>(end), 2);
  if (!file || FileBytes(path) < 4 || end[0] != kJpegEnd[0] || end[1] != kJpegEnd[1])
  {
    CutShort("the picture has no end marker");
  }
}

void
ReadBackOrCheck(const std::string & path, const ReadBackProof & readBack)
{
  // With no read-back proof, the header is read and the program's own length checks run.
  if (!readBack)
  {
    CheckData(path, ReadHeader(path));
    return;
  }
  try
  {
    readBack(path, true);
  }
  catch (const Misplaced &)
  {
    // Misplaced passes through unchanged.
    throw;
  }
  catch (const HelperFault & e)
  {
    // The helper's own fault says nothing of the file.
    throw Failure("cannot be read back: its helper voxelmere-probe " + e.Cause());
  }
  catch (const Failure & e)
  {
    // Any other Failure from the read-back means the voxels differ from the ones written.
    throw Failure(std::string("reads back different from the volume written (") + e.what() + ")");
  }
}

// A file proven by the length its header declares, uncompressed.
void
CheckDeclaredLength(const formats::Format & format, const std::string & folder, const std::string & base,
                    const ReadBackProof & readBack)
{
  const std::string path = folder + "/" + base;
  // For a pair whose typed name is the image file, the header is its companion.
  const bool pairImage = format.companion[0] != '\0' && !format.pairHeader;
  const std::string header = pairImage ? folder + "/" + formats::CompanionOf(base) : path;
  switch (format.layout)
  {
    case formats::Layout::Gipl:
    {
      // A GIPL file is its fixed-size header followed by the declared voxels.
      const Bytes declared = DeclaredBytes(path);
      if (FileBytes(path) < kGiplHeaderBytes + declared)
      {
        HeldShort("its voxel data", FileBytes(path) - kGiplHeaderBytes, declared);
      }
      return;
    }
    case formats::Layout::Nia:
      CheckNiaData(path);
      return;
    case formats::Layout::Nrrd:
      if (!CheckNrrdData(path))
      {
        ReadBackOrCheck(path, readBack);
      }
      return;
    default:
      // NIfTI (a pair by its header) and MetaImage: the program's own length checks.
      CheckData(header, ReadHeader(header));
  }
}

// The folder's entries.
std::vector<std::string>
Entries(const std::string & folder)
{
  // Includes "." and ".."; a folder that cannot be opened gives an empty list, so nothing in it is
  // checked.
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
  // Companions come first and the typed name last.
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
  // An unknown format accounts for the typed name alone.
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
    // A data file with the same name as the header is the header itself, so it is not added again.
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
    // A name with no format row is proven by read-back.
    switch (format != nullptr ? format->proof : formats::Proof::ReadBack)
    {
      case formats::Proof::JpegEnd:
        CheckJpegEnd(path);
        break;
      case formats::Proof::GzipLength:
        if (format->layout == formats::Layout::Nifti)
        {
          const formats::NiftiHeader header = NiftiHeaderOf(path);
          // A single gzipped NIfTI holds its header up to the voxel offset, then the data: an
          // offset of 352 and 1000 data bytes need 1352 inflated bytes.
          CheckGzipHolds(path, static_cast<Bytes>(header.voxOffset) + formats::NiftiDataBytes(header));
        }
        else
        {
          CheckGzipHolds(path, kGiplHeaderBytes + DeclaredBytes(path));
        }
        break;
      case formats::Proof::GzipPair:
      {
        // The header is inflated whole, and its companion's stream must hold the data bytes the
        // header declares.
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
        ReadBackOrCheck(path, readBack);
        break;
    }
    // A format proven another way is still read back, with false as the second argument.
    if (readBack && format != nullptr && format->proof != formats::Proof::ReadBack)
    {
      readBack(path, false);
    }
  }
  catch (const itk::ExceptionObject & e)
  {
    throw Failure("\"" + base + "\" cannot be read back: " + Bare(ToolkitFailureText(e), folder));
  }
  catch (const Failure & e)
  {
    throw Failure("\"" + base + "\" " + Bare(e.what(), folder));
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
      // Only data paths directly in the folder are compared; any other path gives an empty name,
      // which Holds does not match unless the typed name is empty.
      const std::string named = path.substr(0, folder.size() + 1) == folder + "/" ? path.substr(folder.size() + 1) : "";
      if (files.Holds(named))
      {
        throw Failure("\"" + named + "\" is the data file of \"" + entry +
                      "\", which would then read the new voxels; write under another name");
      }
    }
  }
  // For each pair header, the reader's candidate image files are walked in order until one of ours
  // is reached.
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
      // A non-negative size means the file exists and would be read instead of ours.
      if (FileBytes(folder + "/" + tried) >= 0)
      {
        throw Failure("\"" + tried + "\" stands beside \"" + file + "\", and the toolkit would read it in place of the "
                      "new \"" + formats::CompanionOf(file) + "\"; move it away first");
      }
    }
  }
}
