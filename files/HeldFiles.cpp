#include "files/HeldFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>
#include <zlib.h>

#include "base/Failure.h"
#include "files/HeaderRead.h"
#include "files/Staging.h"
#include "files/VolumeChecks.h"
#include "formats/Formats.h"

namespace
{
// How long a load waits for the folder's lock: 20 tries 50 ms apart.
constexpr int kLockTries = 20;
constexpr useconds_t kLockTryMicroseconds = 50000;

// More files than this (a long list of slices) are read by their names.
constexpr std::size_t kMostHeld = 200;

// A NIfTI header (with its extensions) larger than this is read where it lies.
constexpr std::size_t kLargestCopiedHeader = 1 << 20;

// The NIfTI-1 magic's place, and the magic of a pair's header.
constexpr std::size_t kNiftiMagic = 344;
constexpr char kPairMagic[4] = { 'n', 'i', '1', '\0' };
constexpr float kSmallestSingleOffset = 352.0f;

std::string
BaseName(const std::string & path)
{
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string
FolderPrefix(const std::string & path)
{
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string
LockedFolder(const std::string & path)
{
  const std::string prefix = FolderPrefix(path);
  return prefix.empty() ? "." : (prefix == "/" ? prefix : prefix.substr(0, prefix.size() - 1));
}

// A relative name without "." and empty parts; "" when it goes through "..".
std::string
Normal(const std::string & relative)
{
  std::istringstream parts(relative);
  std::string part;
  std::string normal;
  while (std::getline(parts, part, '/'))
  {
    if (part == "..")
    {
      return "";
    }
    if (!part.empty() && part != ".")
    {
      normal += (normal.empty() ? "" : "/") + part;
    }
  }
  return normal;
}

// The same file, unwritten: a write moves the modification time. The change time is not
// compared: a rename of the file, or a link made or removed, moves it too, and the file
// system may show that move a moment after the renamed name.
bool
SameFile(const struct stat & a, const struct stat & b)
{
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::string
PrivateFolderPattern()
{
  const char * base = std::getenv("TMPDIR");
  return std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/voxelmere-read-XXXXXX";
}

// The first size bytes of the file at path (inflated when gzipped), or of descriptor.
bool
ReadStart(const std::string & path, int descriptor, bool gzipped, std::string & bytes)
{
  if (gzipped)
  {
    gzFile in = gzopen(path.c_str(), "rb");
    const int read = in == nullptr ? -1 : gzread(in, &bytes[0], static_cast<unsigned>(bytes.size()));
    if (in != nullptr)
    {
      gzclose(in);
    }
    return read == static_cast<int>(bytes.size());
  }
  std::size_t done = 0;
  while (done < bytes.size())
  {
    const ssize_t read = pread(descriptor, &bytes[done], bytes.size() - done, static_cast<off_t>(done));
    if (read < 0 && errno == EINTR)
    {
      continue;
    }
    if (read <= 0)
    {
      return false;
    }
    done += static_cast<std::size_t>(read);
  }
  return true;
}

bool
WriteNewFile(const std::string & path, const std::string & bytes)
{
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
  {
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size())
  {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR)
    {
      continue;
    }
    if (wrote <= 0)
    {
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return close(fd) == 0 && done == bytes.size();
}
} // namespace

HeldFiles::HeldFiles(const char * name)
  : m_Name(name)
  , m_Path(name)
{
  try
  {
    // A landing of the program's own there (a moment's renames) finishes before anything is
    // opened; a folder kept locked longer is read unlocked.
    std::unique_ptr<FolderLock> lock;
    for (int tried = 0; tried < kLockTries && (lock == nullptr || lock->Refused()); ++tried)
    {
      if (tried > 0)
      {
        usleep(kLockTryMicroseconds);
      }
      lock = std::make_unique<FolderLock>(LockedFolder(m_Name), false);
    }
    Held header;
    header.name = m_Name;
    if (!Hold(m_Name, header))
    {
      if (errno == ENOENT || errno == ENOTDIR)
      {
        RefuseMissing(name);
      }
      return; // the toolkit's reader says why it cannot be read
    }
    m_Held.push_back(header);
    CheckWholeFile(name, header.opened);
    std::string folder = PrivateFolderPattern();
    if (formats::ReadsFilesAbove(m_Name) || mkdtemp(&folder[0]) == nullptr)
    {
      return;
    }
    m_Folder = folder;
    m_Shown.emplace_back(m_Folder + "/", FolderPrefix(m_Name));
    Link(m_Held.front(), BaseName(m_Name));
    m_Path = m_Folder + "/" + BaseName(m_Name);
    // A pair's other file, and the image file its header leads the reader to.
    const std::string companion = formats::CompanionOf(m_Name);
    std::vector<std::string> needed;
    if (!companion.empty())
    {
      needed.push_back(companion);
    }
    for (const std::string & pair : { m_Name, companion })
    {
      const formats::Format * format = formats::FormatOf(pair);
      if (format != nullptr && format->pairHeader)
      {
        needed.push_back(formats::ReaderImageFile(pair));
      }
    }
    for (const std::string & path : needed)
    {
      HoldNeeded(path, BaseName(path));
    }
    HoldDataFiles();
    FreezeNiftiHeader();
  }
  catch (...)
  {
    RemoveFolder();
    for (const Held & held : m_Held)
    {
      close(held.descriptor);
    }
    throw;
  }
}

HeldFiles::~HeldFiles()
{
  RemoveFolder();
  for (const Held & held : m_Held)
  {
    close(held.descriptor);
  }
}

bool
HeldFiles::Hold(const std::string & path, Held & held) const
{
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
  {
    return false;
  }
  if (fstat(fd, &held.opened) != 0)
  {
    const int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  // Reads of a regular file block as the readers expect.
  if (S_ISREG(held.opened.st_mode))
  {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  held.descriptor = fd;
  return true;
}

void
HeldFiles::HoldNeeded(const std::string & path, const std::string & relative)
{
  if (path.empty() || std::any_of(m_Held.begin(), m_Held.end(), [&](const Held & held) { return held.name == path; }))
  {
    return;
  }
  Held held;
  held.name = path;
  if (m_Held.size() >= kMostHeld || !Hold(path, held))
  {
    return; // a missing file is told by the checks
  }
  m_Held.push_back(held);
  CheckDataFile(m_Name, path, held.opened);
  if (!relative.empty() && !m_Folder.empty())
  {
    Link(m_Held.back(), relative);
  }
}

void
HeldFiles::Link(const Held & held, const std::string & relative)
{
  // Folders of a relative name ("slices/s1.raw") first.
  for (std::string::size_type slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', slash + 1))
  {
    const std::string folder = m_Folder + "/" + relative.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) == 0)
    {
      m_Made.push_back(folder);
    }
  }
  const std::string link = m_Folder + "/" + relative;
  const std::string target = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(held.descriptor);
  if (symlink(target.c_str(), link.c_str()) == 0)
  {
    m_Made.push_back(link);
    m_Shown.emplace_back(link, held.name);
  }
}

void
HeldFiles::HoldDataFiles()
{
  const formats::DataFiles named = formats::NamedDataFiles(m_Path);
  if (named.local)
  {
    return;
  }
  // Each member as the header names it, relative to the private folder; "" when absolute.
  const std::string inside = m_Folder + "/";
  std::vector<std::pair<std::string, std::string>> members;
  for (const std::string & path : named.paths)
  {
    const bool relative = path.compare(0, inside.size(), inside) == 0;
    const std::string written = relative ? path.substr(inside.size()) : path;
    const std::string normal = relative ? Normal(written) : std::string();
    if (relative && normal.empty())
    {
      ReadByName(); // the reader would look above the private folder
    }
    members.emplace_back(formats::BesideHeader(m_Name, written), normal);
  }
  if (members.size() > kMostHeld)
  {
    ReadByName();
  }
  for (const auto & member : members)
  {
    HoldNeeded(member.first, member.second);
  }
}

void
HeldFiles::FreezeNiftiHeader()
{
  const formats::Format * format = formats::FormatOf(m_Name);
  if (m_Folder.empty() || format == nullptr || format->layout != formats::Layout::Nifti)
  {
    return;
  }
  if (format->companion[0] == '\0')
  {
    // A single file: its header (and extensions) copied as a pair's header, the file itself
    // linked as that pair's image file, whose voxels lie at the same offset.
    formats::NiftiHeader header;
    if (!formats::ReadNiftiHeader(m_Path, header) || !header.single || !(header.voxOffset >= kSmallestSingleOffset) ||
        !(header.voxOffset <= static_cast<float>(kLargestCopiedHeader)))
    {
      return;
    }
    std::string bytes(static_cast<std::size_t>(header.voxOffset), '\0');
    if (!ReadStart(m_Path, m_Held.front().descriptor, format->gzipped, bytes))
    {
      return;
    }
    std::memcpy(&bytes[kNiftiMagic], kPairMagic, sizeof(kPairMagic));
    const std::string base = BaseName(m_Name);
    const std::string stem = base.substr(0, base.size() - std::strlen(format->suffix));
    const std::string copy = m_Folder + "/" + stem + ".hdr";
    if (!WriteNewFile(copy, bytes))
    {
      return;
    }
    m_Made.push_back(copy);
    Link(m_Held.front(), stem + (format->gzipped ? ".img.gz" : ".img"));
    m_Path = copy;
    m_Shown.emplace_back(copy, m_Name);
    return;
  }
  // A pair: its header file copied in place of its link.
  const std::string headerName = format->pairHeader ? m_Name : formats::CompanionOf(m_Name);
  for (const Held & held : m_Held)
  {
    const std::string link = m_Folder + "/" + BaseName(held.name);
    if (held.name != headerName || held.opened.st_size <= 0 ||
        static_cast<std::size_t>(held.opened.st_size) > kLargestCopiedHeader)
    {
      continue;
    }
    std::string bytes(static_cast<std::size_t>(held.opened.st_size), '\0');
    if (ReadStart(link, held.descriptor, false, bytes) && unlink(link.c_str()) == 0 && !WriteNewFile(link, bytes))
    {
      Link(held, BaseName(held.name));
    }
  }
}

void
HeldFiles::ReadByName()
{
  RemoveFolder();
  m_Shown.clear();
  m_Path = m_Name;
}

void
HeldFiles::RemoveFolder()
{
  if (m_Folder.empty())
  {
    return;
  }
  for (auto made = m_Made.rbegin(); made != m_Made.rend(); ++made)
  {
    if (unlink(made->c_str()) != 0)
    {
      rmdir(made->c_str());
    }
  }
  rmdir(m_Folder.c_str());
  m_Made.clear();
  m_Folder.clear();
}

std::string
HeldFiles::Shown(std::string text) const
{
  std::vector<std::pair<std::string, std::string>> names = m_Shown;
  std::sort(names.begin(), names.end(), [](const auto & a, const auto & b) { return a.first.size() > b.first.size(); });
  for (const auto & name : names)
  {
    for (std::string::size_type at = text.find(name.first); at != std::string::npos;
         at = text.find(name.first, at + name.second.size()))
    {
      text.replace(at, name.first.size(), name.second);
    }
  }
  return text;
}

bool
HeldFiles::Unchanged() const
{
  const std::string inside = m_Folder + "/";
  for (const Held & held : m_Held)
  {
    struct stat now;
    if (fstat(held.descriptor, &now) != 0 || !SameFile(now, held.opened))
    {
      return false;
    }
    // A file read by its name must still be the one held.
    const bool linked = std::any_of(m_Shown.begin(), m_Shown.end(), [&](const auto & shown) {
      return shown.second == held.name && shown.first != inside;
    });
    if (!linked && (stat(held.name.c_str(), &now) != 0 || !SameFile(now, held.opened)))
    {
      return false;
    }
  }
  return true;
}

void
HeldFiles::CheckUnchanged() const
{
  if (!Unchanged())
  {
    throw Failure("Could not read \"" + m_Name + "\": " + kChangedWhileRead);
  }
}
