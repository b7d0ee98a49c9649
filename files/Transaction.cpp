#include "files/Transaction.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/Failure.h"
#include "base/Strings.h"
#include "files/Recovery.h"
#include "files/StagedHeaders.h"
#include "files/Staging.h"

namespace
{
// The folder the write in progress hands the toolkit, and how the typed name shows it.
std::string g_StagedPrefix;
std::string g_ShownPrefix;

// Every occurrence of from in text replaced by to.
std::string
Replaced(std::string text, const std::string & from, const std::string & to)
{
  for (std::string::size_type at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
  {
    text.replace(at, from.size(), to);
  }
  return text;
}

} // namespace

// The toolkit's copy of libtiff reports straight to the error stream, naming the staged
// file: its hooks let the reports name the typed file instead.
extern "C"
{
  using TiffReport = void (*)(const char *, const char *, va_list);
  TiffReport itk_TIFFSetWarningHandler(TiffReport);
  TiffReport itk_TIFFSetErrorHandler(TiffReport);
}

namespace
{
extern "C" void
ReportTiff(const char * module, const char * format, va_list arguments)
{
  char text[2048];
  std::vsnprintf(text, sizeof(text), format, arguments);
  const std::string line = (module != nullptr ? std::string(module) + ": " : std::string()) + text;
  std::cerr << (g_StagedPrefix.empty() ? line : Replaced(line, g_StagedPrefix, g_ShownPrefix)) << std::endl;
}


// The folder a typed name lies in.
std::string
FolderOf(const std::string & name)
{
  const std::string::size_type slash = name.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
}

// One landing of staged files under the folder's lock: every old file is set aside (kept
// as a second link in the staging folder, or moved there), every new one renamed in, and
// on any failure the old ones are put back as they were.
class Landing
{
public:
  Landing(const std::string & folder, const std::string & staging, std::vector<std::string> files)
    : m_Folder(folder)
    , m_Staging(staging)
    , m_Files(std::move(files))
    , m_Kept(m_Files.size(), Kept::None)
  {}

  // Fails when a target is a folder, is not a regular file (a device or pipe would be
  // replaced by a plain file) or may not be written by this user.
  void CheckTargets() const
  {
    for (const std::string & file : m_Files)
    {
      const std::string target = Target(file);
      struct stat info;
      if (stat(target.c_str(), &info) != 0)
      {
        continue;
      }
      if (S_ISDIR(info.st_mode))
      {
        throw Failure("\"" + target + "\" is a folder");
      }
      if (!S_ISREG(info.st_mode))
      {
        throw Failure("\"" + target + "\" is not a regular file");
      }
      if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES)
      {
        throw Failure("\"" + target + "\" may not be written by this user (" + std::strerror(errno) + ")");
      }
    }
  }

  // Records in the staging folder's journal what each name holds now and is to hold.
  void Journal()
  {
    m_Entries.clear();
    for (const std::string & file : m_Files)
    {
      LandingEntry entry;
      entry.name = file;
      if (!IdentityOf(Staged(file), entry.staged))
      {
        throw Failure("\"" + file + "\" was not written");
      }
      entry.hadOld = IdentityOf(Target(file), entry.old);
      m_Entries.push_back(entry);
    }
    JournalLanding(m_Staging, m_Entries);
  }

  // Sets every old file aside, as the journal recorded it, and gives each new file the owner,
  // group and mode it is to have (see Settle). When any old file stood there, every new file
  // is synced to the disk, then the journal, the files set aside and the folder, before any
  // lands.
  void SetOldAside()
  {
    m_Replacing = std::any_of(m_Entries.begin(), m_Entries.end(), [](const LandingEntry & entry) { return entry.hadOld; });
    for (std::size_t i = 0; i < m_Files.size(); ++i)
    {
      const std::string target = Target(m_Files[i]);
      const std::string aside = m_Staging + "/old/" + m_Files[i];
      struct stat info;
      if (!m_Entries[i].hadOld)
      {
        Settle(i, nullptr);
        continue;
      }
      if (link(target.c_str(), aside.c_str()) == 0)
      {
        m_Kept[i] = Kept::Linked;
      }
      else if (std::rename(target.c_str(), aside.c_str()) == 0)
      {
        m_Kept[i] = Kept::Moved;
      }
      else
      {
        throw Failure("\"" + target + "\" cannot be replaced (" + std::strerror(errno) + ")");
      }
      FileIdentity kept;
      if (!IdentityOf(aside, kept) || kept.device != m_Entries[i].old.device || kept.inode != m_Entries[i].old.inode)
      {
        throw Failure("\"" + target + "\" changed while it was being replaced");
      }
      // The name itself, not what a link there points to.
      const bool taken = lstat(aside.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                         (info.st_uid == geteuid() || geteuid() == 0);
      Settle(i, taken ? &info : nullptr);
    }
    if (m_Replacing)
    {
      for (const std::string & path : { m_Staging + "/journal", m_Staging + "/old", m_Staging })
      {
        Sync(path, O_NOFOLLOW);
      }
      Sync(m_Folder, 0);
    }
  }

  void RenameNewIn()
  {
    for (; m_Landed < m_Files.size(); ++m_Landed)
    {
      const std::string target = Target(m_Files[m_Landed]);
      if (std::rename(Staged(m_Files[m_Landed]).c_str(), target.c_str()) != 0)
      {
        throw Failure("\"" + target + "\" cannot be replaced (" + std::strerror(errno) + ")");
      }
    }
    // The renames reach the disk before the files they replaced are removed.
    if (m_Replacing)
    {
      Sync(m_Folder, 0);
    }
  }

  // Puts every old file back (relative to the folders' descriptors); what could not be,
  // said as "; ... could not be put back".
  std::string PutBack() const
  {
    const int folderFd = open(m_Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int oldFd = open((m_Staging + "/old").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::string lost;
    for (std::size_t i = 0; i < m_Files.size(); ++i)
    {
      const char * file = m_Files[i].c_str();
      const bool landed = i < m_Landed;
      const bool put = m_Kept[i] == Kept::Moved || (m_Kept[i] == Kept::Linked && landed);
      if ((put && renameat(oldFd, file, folderFd, file) != 0) ||
          (m_Kept[i] == Kept::None && landed && unlinkat(folderFd, file, 0) != 0))
      {
        lost += "; \"" + Target(m_Files[i]) + "\" could not be put back (the old file is kept as \"" + m_Staging +
                "/old/" + m_Files[i] + "\")";
      }
    }
    for (const int fd : { folderFd, oldFd })
    {
      if (fd >= 0)
      {
        close(fd);
      }
    }
    return lost;
  }

private:
  enum class Kept
  {
    None,
    Linked,
    Moved
  };

  std::string Target(const std::string & file) const { return m_Folder + "/" + file; }
  std::string Staged(const std::string & file) const { return m_Staging + "/new/" + file; }

  // Gives the staged file of m_Files[i] the owner, group and mode of old (a regular file this
  // user may take them from), set-id bits left out; without old, those a plain new file
  // there gets: this user's, the folder's group where the folder is set-group-id. Syncs it
  // when the landing replaces files.
  void Settle(std::size_t i, const struct stat * old) const
  {
    const int fd = open(Staged(m_Files[i]).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat folder;
    // The owner first: changing it clears the set-user and set-group bits.
    const bool owned = fd >= 0 && old != nullptr &&
                       (fchown(fd, old->st_uid, old->st_gid) == 0 || fchown(fd, static_cast<uid_t>(-1), old->st_gid) == 0);
    if (fd >= 0 && !owned && stat(m_Folder.c_str(), &folder) == 0 && (folder.st_mode & S_ISGID) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), folder.st_gid) != 0)
    {
      // Not a member of the folder's group: the new file keeps this user's.
    }
    const bool settled =
      fd >= 0 && (old == nullptr || fchmod(fd, old->st_mode & 0777) == 0) && (!m_Replacing || fsync(fd) == 0);
    const std::string reason = std::strerror(errno);
    if (fd >= 0)
    {
      close(fd);
    }
    if (!settled)
    {
      throw Failure("\"" + Target(m_Files[i]) + "\" cannot be replaced (" + reason + ")");
    }
  }

  // Makes what path holds (a file, or a folder's names) reach the disk.
  static void Sync(const std::string & path, int flags)
  {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    const bool synced = fd >= 0 && fsync(fd) == 0;
    const std::string reason = std::strerror(errno);
    if (fd >= 0)
    {
      close(fd);
    }
    if (!synced)
    {
      throw Failure("its files cannot be synced to the disk (" + reason + ")");
    }
  }

  const std::string m_Folder;
  const std::string m_Staging;
  const std::vector<std::string> m_Files;
  std::vector<LandingEntry> m_Entries;
  std::vector<Kept> m_Kept;
  std::size_t m_Landed = 0;
  bool m_Replacing = false; // an old file stood under a name
};

// Moves the staged files into place as one step under the folder's lock (a second
// instance writing the same name waits for it), first recording them so that a landing
// cut short by a kill is put right by the next run there.
void
Land(const std::string & folder, const std::string & staging, const WrittenFiles & files, const std::string & name)
{
  const FolderLock lock(folder);
  EndingSignalsHeld held;
  Landing landing(folder, staging, files.LandingOrder());
  try
  {
    if (lock.Refused())
    {
      const std::string holder = lock.Holder();
      throw Failure("another program has kept the folder \"" + folder + "\" locked for a minute" +
                    (holder.empty() ? "" : " (" + holder + " holds its lock)"));
    }
    landing.CheckTargets();
    CheckLandingBeside(folder, files);
    landing.Journal();
    landing.SetOldAside();
    landing.RenameNewIn();
  }
  catch (...)
  {
    const std::string lost = landing.PutBack();
    // With an old file not put back the folder stays: it holds that file.
    RemoveStaging(staging, !lost.empty());
    try
    {
      throw;
    }
    catch (const Failure & problem)
    {
      throw Failure("Cannot write \"" + name + "\": " + problem.what() +
                    (lost.empty() ? "; the files that stood there are unchanged." : lost + "."));
    }
  }
}
// The files the toolkit wrote into written for base: exactly those the name accounts for,
// each there and proven whole; else a Failure that says why.
WrittenFiles
ProvenStagedFiles(const std::string & written, const std::string & base, const std::string & shown,
                  const ReadBackProof & readBack)
{
  const WrittenFiles files = AccountedFiles(written, base);
  for (const std::string & file : ListFolder(written))
  {
    if (!files.Holds(file))
    {
      throw Failure("the toolkit writes it as \"" + shown + file + "\", a file the name does not account for");
    }
  }
  for (const std::string & file : files.LandingOrder())
  {
    if (access((written + "/" + file).c_str(), F_OK) != 0)
    {
      throw Failure("\"" + file + "\" was not written");
    }
  }
  ProveWritten(written, base, readBack);
  return files;
}
} // namespace

void
WriteReplacing(const std::string & name, const std::function<void(const std::string &)> & write,
               const ReadBackProof & readBack)
{
  const std::string::size_type slash = name.rfind('/');
  const std::string folder = FolderOf(name);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.empty())
  {
    throw Failure("Cannot write \"" + name + "\": the name has no file part.");
  }
  RecoverFolder(folder);
  const std::string staging = MakeStaging(folder, name);
  const std::string written = staging + "/new";
  // The toolkit's messages name the staged file: show the typed name instead.
  const std::string shown = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string refused = "Cannot write \"" + name + "\"; the files that stood there are unchanged:\n";
  g_StagedPrefix = written + "/";
  g_ShownPrefix = shown;
  try
  {
    write(written + "/" + base);
    UnstageHeader(written + "/" + base);
    g_StagedPrefix.clear();
  }
  catch (const itk::ExceptionObject & e)
  {
    g_StagedPrefix.clear();
    RemoveStaging(staging);
    throw Failure(refused + Replaced(ToolkitFailureText(e), written + "/", shown));
  }
  catch (const std::bad_alloc &)
  {
    g_StagedPrefix.clear();
    RemoveStaging(staging);
    throw;
  }
  catch (const std::exception & e)
  {
    g_StagedPrefix.clear();
    RemoveStaging(staging);
    throw Failure(refused + Replaced(e.what(), written + "/", shown));
  }
  catch (...)
  {
    // The HDF5 library's own exceptions pass through the toolkit's writer.
    g_StagedPrefix.clear();
    RemoveStaging(staging);
    throw Failure(refused + "the toolkit's writer failed (an exception of the format's own library).");
  }
  WrittenFiles files;
  try
  {
    files = ProvenStagedFiles(written, base, shown, readBack);
  }
  catch (const Failure & e)
  {
    RemoveStaging(staging);
    throw Failure("Cannot write \"" + name + "\": " + e.what() + "; the files that stood there are unchanged.");
  }
  catch (...)
  {
    // Out of memory while reading back, say: nothing has landed.
    RemoveStaging(staging);
    throw;
  }
  Land(folder, staging, files, name);
  RemoveStaging(staging);
}

void
PrepareWriting()
{
  itk_TIFFSetWarningHandler(ReportTiff);
  itk_TIFFSetErrorHandler(ReportTiff);
  std::signal(SIGXFSZ, SIG_IGN);
  RemoveStagingOnSignals();
}

void
RecoverBeforeReading(const std::string & name)
{
  RecoverFolder(FolderOf(name), name);
}
