#include "files/Staging.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/Failure.h"

namespace
{
// The staging folder of the write in progress ("" when none), for the signal handler.
char g_Staging[4096];

const char * const kStagingPrefix = ".voxelmere-";
const char * const kPlanName = "landing";

// struct linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
constexpr int kDirentLengthAt = 16;
constexpr int kDirentNameAt = 19;

// A lock held for a minute is taken for one never let go: 6000 waits of 10 ms.
constexpr int kLockWaits = 6000;
constexpr useconds_t kLockWaitMicroseconds = 10000;

// Whether folder holds any file; with remove, removes its files, then folder. Only
// async-signal-safe calls (getdents64 is a plain system call), for the signal handler.
bool
HoldsFilesSafely(const char * folder, bool remove)
{
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
  {
    return false;
  }
  bool holds = false;
  alignas(8) char buffer[4096];
  long got = 0;
  while ((got = syscall(SYS_getdents64, fd, buffer, sizeof(buffer))) > 0)
  {
    for (long at = 0; at < got;)
    {
      unsigned short length = 0;
      std::memcpy(&length, buffer + at + kDirentLengthAt, sizeof(length));
      const char * entry = buffer + at + kDirentNameAt;
      if (std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0)
      {
        holds = true;
        if (remove)
        {
          unlinkat(fd, entry, 0);
        }
      }
      at += length;
    }
  }
  close(fd);
  if (remove)
  {
    rmdir(folder);
  }
  return holds;
}

// Removes a staging folder: the files the toolkit wrote ("new"), those set aside ("old")
// and the landing plan. With keepOld a folder that still holds set-aside files is kept.
void
RemoveStagingSafely(const char * staging, bool keepOld)
{
  char path[sizeof(g_Staging) + 16];
  const std::size_t length = std::strlen(staging);
  if (length + 16 >= sizeof(path))
  {
    return;
  }
  std::memcpy(path, staging, length);
  std::memcpy(path + length, "/old", 5);
  if (keepOld && HoldsFilesSafely(path, false))
  {
    return;
  }
  HoldsFilesSafely(path, true);
  std::memcpy(path + length, "/new", 5);
  HoldsFilesSafely(path, true);
  path[length] = '/';
  std::memcpy(path + length + 1, kPlanName, std::strlen(kPlanName) + 1);
  unlink(path);
  rmdir(staging);
}

extern "C" void
RemoveStagingAndEnd(int signal)
{
  if (g_Staging[0] != '\0')
  {
    RemoveStagingSafely(g_Staging, false);
  }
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

bool
Exists(const std::string & path)
{
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Rolls back (or, when every new file landed, keeps) the landing a staging folder records;
// false when a file could not be put back, so that the folder must stay.
bool
PutRight(const std::string & folder, const std::string & staging)
{
  std::ifstream plan(staging + "/" + kPlanName);
  std::vector<std::string> files;
  for (std::string file; std::getline(plan, file);)
  {
    if (!file.empty() && file.find('/') == std::string::npos)
    {
      files.push_back(file);
    }
  }
  const bool allLanded =
    std::none_of(files.begin(), files.end(), [&](const std::string & file) { return Exists(staging + "/new/" + file); });
  if (allLanded)
  {
    return true;
  }
  bool whole = true;
  for (const std::string & file : files)
  {
    const std::string target = folder + "/" + file;
    const std::string aside = staging + "/old/" + file;
    if (Exists(aside))
    {
      whole = std::rename(aside.c_str(), target.c_str()) == 0 && whole;
    }
    else if (!Exists(staging + "/new/" + file))
    {
      // Landed where nothing stood before.
      whole = (std::remove(target.c_str()) == 0 || errno == ENOENT) && whole;
    }
  }
  return whole;
}
} // namespace

EndingSignalsHeld::EndingSignalsHeld()
{
  const sigset_t set = EndingSignals();
  sigprocmask(SIG_BLOCK, &set, &m_Old);
}

EndingSignalsHeld::~EndingSignalsHeld()
{
  sigprocmask(SIG_SETMASK, &m_Old, nullptr);
}

FolderLock::FolderLock(const std::string & folder, bool wait)
  : m_Descriptor(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
  int waited = 0;
  while (m_Descriptor >= 0 && flock(m_Descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
  {
    if (!wait || ++waited == kLockWaits)
    {
      m_Refused = true;
      break;
    }
    usleep(kLockWaitMicroseconds);
  }
}

FolderLock::~FolderLock()
{
  if (m_Descriptor >= 0)
  {
    close(m_Descriptor);
  }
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

void
RecoverFolder(const std::string & folder)
{
  const std::string prefix = kStagingPrefix;
  std::vector<std::string> ended;
  for (const std::string & entry : ListFolder(folder))
  {
    if (entry.compare(0, prefix.size(), prefix) != 0)
    {
      continue;
    }
    char * end = nullptr;
    const long pid = std::strtol(entry.c_str() + prefix.size(), &end, 10);
    struct stat info;
    const std::string path = folder + "/" + entry;
    if (pid > 0 && *end == '-' && pid != static_cast<long>(getpid()) && kill(static_cast<pid_t>(pid), 0) != 0 &&
        errno == ESRCH && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    {
      ended.push_back(path);
    }
  }
  if (ended.empty())
  {
    return;
  }
  const FolderLock lock(folder, false);
  if (lock.Refused())
  {
    return;
  }
  EndingSignalsHeld held;
  for (const std::string & staging : ended)
  {
    const bool planned = Exists(staging + "/" + kPlanName);
    if (!planned || PutRight(folder, staging))
    {
      RemoveStagingSafely(staging.c_str(), !planned);
    }
  }
}

std::string
MakeStaging(const std::string & folder, const std::string & name)
{
  std::string pattern = folder + "/" + kStagingPrefix + std::to_string(getpid()) + "-XXXXXX";
  if (pattern.size() + 16 >= sizeof(g_Staging))
  {
    throw Failure("Cannot write \"" + name + "\": the folder's name is too long.");
  }
  EndingSignalsHeld held;
  if (mkdtemp(&pattern[0]) == nullptr || mkdir((pattern + "/new").c_str(), 0700) != 0 ||
      mkdir((pattern + "/old").c_str(), 0700) != 0)
  {
    const std::string reason = std::strerror(errno);
    rmdir(pattern.c_str());
    throw Failure("Cannot write \"" + name + "\" into the folder \"" + folder + "\": " + reason);
  }
  std::memcpy(g_Staging, pattern.c_str(), pattern.size() + 1);
  return pattern;
}

void
RemoveStaging(const std::string & staging, bool keepSetAside)
{
  EndingSignalsHeld held;
  RemoveStagingSafely(staging.c_str(), keepSetAside);
  g_Staging[0] = '\0';
}

void
WriteLandingPlan(const std::string & staging, const std::vector<std::string> & files)
{
  std::string text;
  for (const std::string & file : files)
  {
    text += file + "\n";
  }
  const std::string path = staging + "/" + kPlanName;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0)
  {
    close(fd);
  }
  if (!written)
  {
    throw Failure("the list of files to land cannot be written (" + std::string(std::strerror(errno)) + ")");
  }
}

void
RemoveStagingOnSignals()
{
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = RemoveStagingAndEnd;
  action.sa_mask = EndingSignals();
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
