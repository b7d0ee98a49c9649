#include "files/Locks.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{
// A lock held for a minute is taken for one never let go: 6000 waits of 10 ms; after 200 of
// them the wait is said.
constexpr int kLockWaits = 6000;
constexpr int kLockWaitsUntold = 200;
constexpr useconds_t kLockWaitMicroseconds = 10000;

// The system's table of locks is read this far at most.
constexpr int kLockLines = 100000;

// A name a process gave itself, made fit to be quoted in a message.
std::string
Printable(const std::string & text)
{
  std::string shown;
  for (const char c : text)
  {
    shown += c >= ' ' && c <= '~' && c != '"' && c != '\\' ? c : '?';
  }
  return shown;
}

// The first line of the file at path, "" when it cannot be read.
std::string
FirstLine(const std::string & path)
{
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// The process that holds a whole-file lock (FLOCK) on the file of device and inode, from
// /proc/locks ("1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; a waiter's line has "->"
// after its number); 0 when none is found.
long
FlockHolder(dev_t device, ino_t inode)
{
  std::ifstream locks("/proc/locks");
  std::string line;
  for (int lines = 0; lines < kLockLines && std::getline(locks, line); ++lines)
  {
    std::istringstream fields(line);
    std::string number;
    std::string kind;
    std::string advisory;
    std::string access;
    long pid = 0;
    std::string where;
    if (!(fields >> number >> kind >> advisory >> access >> pid >> where) || kind != "FLOCK" || pid <= 0)
    {
      continue;
    }
    char * end = nullptr;
    const unsigned long major = std::strtoul(where.c_str(), &end, 16);
    if (*end != ':')
    {
      continue;
    }
    const unsigned long minor = std::strtoul(end + 1, &end, 16);
    if (*end != ':')
    {
      continue;
    }
    const unsigned long long node = std::strtoull(end + 1, &end, 10);
    if (*end == '\0' && major == ::major(device) && minor == ::minor(device) && node == static_cast<unsigned long long>(inode))
    {
      return pid;
    }
  }
  return 0;
}
// A lock of type over the whole file.
struct flock
WholeFile(short type)
{
  struct flock lock;
  std::memset(&lock, 0, sizeof(lock));
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}
} // namespace

std::string
UserName(uid_t uid)
{
  const passwd * user = getpwuid(uid);
  return user != nullptr ? "\"" + Printable(user->pw_name) + "\"" : "number " + std::to_string(uid);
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
    if (waited == kLockWaitsUntold)
    {
      const std::string holder = Holder();
      std::cerr << "The folder \"" << folder << "\" is locked" << (holder.empty() ? "" : " by " + holder)
                << ": waiting for it, a minute at most." << std::endl;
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

std::string
FolderLock::Holder() const
{
  struct stat info;
  const long pid = m_Descriptor >= 0 && fstat(m_Descriptor, &info) == 0 ? FlockHolder(info.st_dev, info.st_ino) : 0;
  if (pid <= 0)
  {
    return "";
  }
  const std::string process = "/proc/" + std::to_string(pid);
  std::ifstream status(process + "/status");
  std::string line;
  long uid = -1;
  while (uid < 0 && std::getline(status, line))
  {
    if (line.compare(0, 4, "Uid:") == 0)
    {
      // Real, then effective user.
      std::istringstream ids(line.substr(4));
      long real = -1;
      ids >> real >> uid;
    }
  }
  const std::string command = Printable(FirstLine(process + "/comm"));
  const std::string which = "process " + std::to_string(pid) + (command.empty() ? "" : ", \"" + command + "\"");
  return uid >= 0 ? "the user " + UserName(static_cast<uid_t>(uid)) + " (" + which + ")" : which;
}

bool
HoldAsWriter(int fd)
{
  struct flock lock = WholeFile(F_WRLCK);
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

WriterLock
WriterLockOn(int fd)
{
  // Asked as for a read lock: only a write lock stands in its way, and only a writer that
  // opened the file for writing can hold one.
  struct flock lock = WholeFile(F_RDLCK);
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0)
  {
    return WriterLock::Unknown;
  }
  return lock.l_type == F_UNLCK ? WriterLock::Free : WriterLock::Held;
}
