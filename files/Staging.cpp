/*
 * Makes, records and removes the staging folder of a write, and journals its landing. MakeStaging
 * builds the folder with its journal and its new and old subfolders, then keeps its path in
 * g_Staging and the journal's locked descriptor in g_StagingLock. RemoveStaging and the handler
 * installed by RemoveStagingOnSignals clear them again. Both globals change only while SIGINT,
 * SIGTERM and SIGHUP are held back, so the handler never sees a half-copied path. JournalLanding
 * appends one line per name, then the landing tag.
 */
#include "files/Staging.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Failure.h"
#include "files/StagingLayout.h"

namespace
{
// The staging folder of the write in progress ("" when none), for the signal handler.
char g_Staging[4096];
// Its journal, open with the writer's lock on it (-1 when none).
int g_StagingLock = -1;

// Removes a staging folder of this run (see DeleteStagingFilesSafely).
void
RemoveStagingSafely(const char * staging, bool keepOld)
{
  // O_NOFOLLOW: a link put where the staging folder was is not opened, and the folder itself goes
  // only once everything in it has.
  const int fd = open(staging, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
  {
    return;
  }
  const bool deleted = DeleteStagingFilesSafely(fd, keepOld);
  close(fd);
  if (deleted)
  {
    rmdir(staging);
  }
}

extern "C" void
RemoveStagingAndEnd(int signal)
{
  // The handler reads the fixed buffer rather than a std::string, so nothing is allocated inside
  // it.
  if (g_Staging[0] != '\0')
  {
    RemoveStagingSafely(g_Staging, false);
  }
  // The default action is restored and the signal raised again, so the program ends with the
  // signal's own status. The raised signal is blocked until the handler returns, then acts.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

sigset_t
EndingSignals()
{
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

std::string
IdentityText(const FileIdentity & identity)
{
  // Four numbers separated by spaces; a default identity gives "0 0 -1 0".
  return std::to_string(static_cast<unsigned long long>(identity.device)) + " " +
         std::to_string(static_cast<unsigned long long>(identity.inode)) + " " + std::to_string(identity.size) + " " +
         std::to_string(identity.modified);
}
} // namespace

EndingSignalsHeld::EndingSignalsHeld()
{
  const sigset_t set = EndingSignals();
  // The previous mask is kept and restored rather than the signals unblocked, so nested holds keep
  // them back until the outermost ends.
  sigprocmask(SIG_BLOCK, &set, &m_Old);
}

EndingSignalsHeld::~EndingSignalsHeld()
{
  sigprocmask(SIG_SETMASK, &m_Old, nullptr);
}

std::vector<std::string>
ListFolder(const std::string & folder)
{
  std::vector<std::string> names;
  if (DIR * dir = opendir(folder.c_str()))
  {
    while (dirent * entry = readdir(dir))
    {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      {
        names.push_back(entry->d_name);
      }
    }
    closedir(dir);
  }
  return names;
}

FileIdentity
IdentityOfStat(const struct stat & info)
{
  FileIdentity identity;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = static_cast<long long>(info.st_size);
  // Nanoseconds since the epoch: 1 s and 5 ns give 1000000005.
  identity.modified = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
  return identity;
}

bool
IdentityOf(const std::string & path, FileIdentity & identity)
{
  struct stat info;
  // lstat: a link is identified itself, not what it points to.
  if (lstat(path.c_str(), &info) != 0)
  {
    return false;
  }
  identity = IdentityOfStat(info);
  return true;
}

std::string
MakeStaging(const std::string & folder, const std::string & name)
{
  std::string pattern = folder + "/" + kStagingPrefix + std::to_string(getpid()) + "-XXXXXX";
  // The path must fit g_Staging with room to spare: a pattern of 4080 characters or more is
  // refused before anything is made.
  if (pattern.size() + 16 >= sizeof(g_Staging))
  {
    throw Failure("Cannot write \"" + name + "\": the folder's name is too long.");
  }
  // Held from before mkdtemp until return, so a kill finds either no folder or one recorded in
  // g_Staging.
  EndingSignalsHeld held;
  if (mkdtemp(&pattern[0]) == nullptr)
  {
    throw Failure("Cannot write \"" + name + "\" into the folder \"" + folder + "\": " + std::strerror(errno));
  }
  std::memcpy(g_Staging, pattern.c_str(), pattern.size() + 1);
  // The head names the folder by its last part, e.g. "voxelmere staging .voxelmere-123-abcdef".
  const std::string head = JournalHead(pattern.substr(pattern.rfind('/') + 1));
  const int fd = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int journal = -1;
  // The journal is locked before others may open it; where no lock can be taken the
  // process number tells this writer alive.
  const bool made =
    fd >= 0 && fchmod(fd, kStagingMode) == 0 &&
    (journal = openat(fd, kJournalName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kJournalMadeMode)) >= 0 &&
    (HoldAsWriter(journal) || true) && fchmod(journal, kJournalMode) == 0 &&
    write(journal, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
    mkdirat(fd, kNewName, kNewMode) == 0 && fchmodat(fd, kNewName, kNewMode, 0) == 0 &&
    mkdirat(fd, kOldName, kOldMode) == 0 && fchmodat(fd, kOldName, kOldMode, 0) == 0;
  // errno is read at once, before close can change it. The chain in made stops at its first
  // failing step.
  const std::string reason = std::strerror(errno);
  if (fd >= 0)
  {
    close(fd);
  }
  if (!made)
  {
    // A half-made folder goes along with whatever journal it got; nothing was set aside, so
    // keepOld is false.
    RemoveStagingSafely(pattern.c_str(), false);
    g_Staging[0] = '\0';
    if (journal >= 0)
    {
      close(journal);
    }
    throw Failure("Cannot write \"" + name + "\" into the folder \"" + folder + "\": " + reason);
  }
  // The journal stays open with its lock while the folder lives. Closing it would drop the lock
  // and let recovery take this writer as ended.
  g_StagingLock = journal;
  return pattern;
}

void
RemoveStaging(const std::string & staging, bool keepSetAside)
{
  EndingSignalsHeld held;
  RemoveStagingSafely(staging.c_str(), keepSetAside);
  g_Staging[0] = '\0';
  // A folder that stays (holding files set aside) keeps its writer's lock while this run lives.
  struct stat info;
  // A failing lstat means the folder is gone, so its lock guards nothing.
  if (g_StagingLock >= 0 && lstat(staging.c_str(), &info) != 0)
  {
    close(g_StagingLock);
  }
  g_StagingLock = -1;
}

void
JournalLanding(const std::string & staging, const std::vector<LandingEntry> & entries)
{
  std::string text;
  for (const LandingEntry & entry : entries)
  {
    // Each entry is one line ending in the name, so a name holding a newline or slash cannot be
    // recorded.
    if (!PlainName(entry.name) || entry.name.find('\n') != std::string::npos)
    {
      throw Failure("\"" + entry.name + "\" cannot be recorded in the list of files to land");
    }
    // E.g. "file 2049 131 4096 1000 1 2049 77 2048 900 a.nrrd"; with no old file the flag is 0 and
    // the second identity is "0 0 -1 0".
    text += std::string(kEntryTag) + " " + IdentityText(entry.staged) + " " + (entry.hadOld ? "1 " : "0 ") +
            IdentityText(entry.hadOld ? entry.old : FileIdentity()) + " " + entry.name + "\n";
  }
  text += std::string(kLandingTag) + "\n";
  const std::string path = staging + "/" + kJournalName;
  // Appended after the head line. With O_NOFOLLOW, a link named journal is not written through.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  // The entries and the landing tag go in one write, so a list cut off before its tag is not
  // taken.
  const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const std::string reason = std::strerror(errno);
  if (fd >= 0)
  {
    close(fd);
  }
  if (!written)
  {
    throw Failure("the list of files to land cannot be written (" + reason + ")");
  }
}

void
RemoveStagingOnSignals()
{
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = RemoveStagingAndEnd;
  action.sa_mask = EndingSignals();
  // All three get the same action, and sa_mask blocks all three while it runs, so a second ending
  // signal waits for the first.
  for (const int signal : { SIGINT, SIGTERM, SIGHUP })
  {
    struct sigaction old;
    // A signal ignored by whoever started the program stays ignored.
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
    {
      sigaction(signal, &action, nullptr);
    }
  }
}
