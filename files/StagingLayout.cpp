/*
 * Opens and empties the parts of a staging folder without following links. Folders are opened by
 * descriptor with O_NOFOLLOW and checked for owner and mode, and files are removed relative to
 * those descriptors. The journal is removed only once new and old are both gone.
 */
#include "files/StagingLayout.h"

#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool
HoldsEntries(int fd)
{
  bool holds = false;
  ForEachEntry(fd, [&holds](const char *) {
    holds = true;
    return false;
  });
  return holds;
}

// Deletes the files in the folder open as fd (a folder in it stays), passing again while a
// pass removes something.
void
DeleteFilesIn(int fd)
{
  // Each pass restarts the listing. A pass that removes nothing ends the loop, including one that
  // meets only folders.
  for (bool removed = true; removed;)
  {
    removed = false;
    ForEachEntry(fd, [fd, &removed](const char * entry) {
      removed = unlinkat(fd, entry, 0) == 0 || removed;
      return true;
    });
  }
}
} // namespace

int
OpenToLookUp(int at, const char * name)
{
  const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Only on EACCES: another user's 0711 folder can be searched but not read.
  return fd < 0 && errno == EACCES ? openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : fd;
}

int
OpenFolderAt(int at, const char * name, uid_t owner, mode_t mode)
{
  const int fd = OpenToLookUp(at, name);
  struct stat info;
  // All twelve mode bits are compared, so 02711 does not match 0711.
  if (fd >= 0 && (fstat(fd, &info) != 0 || info.st_uid != owner || (info.st_mode & 07777) != mode))
  {
    close(fd);
    return -1;
  }
  return fd;
}

bool
DeleteStagingFilesSafely(int fd, bool keepOld)
{
  // The effective user: only its own subfolders are emptied.
  const uid_t owner = geteuid();
  const int oldFd = OpenFolderAt(fd, kOldName, owner, kOldMode);
  if (keepOld && oldFd >= 0 && HoldsEntries(oldFd))
  {
    close(oldFd);
    return false;
  }
  const int newFd = OpenFolderAt(fd, kNewName, owner, kNewMode);
  for (const int sub : { newFd, oldFd })
  {
    if (sub >= 0)
    {
      DeleteFilesIn(sub);
      close(sub);
    }
  }
  // The journal goes last, and only with the rest: without it the folder is not taken for one.
  bool emptied = true;
  for (const char * sub : { kNewName, kOldName })
  {
    // Each removal is tried even after one fails; a subfolder already missing counts as removed.
    emptied = (unlinkat(fd, sub, AT_REMOVEDIR) == 0 || errno == ENOENT) && emptied;
  }
  if (emptied)
  {
    unlinkat(fd, kJournalName, 0);
  }
  return emptied;
}

std::string
JournalHead(const std::string & stagingName)
{
  return kJournalHead + stagingName + "\n";
}

bool
PlainName(const std::string & name)
{
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}
