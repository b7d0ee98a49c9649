#ifndef VOXELMERE_STAGING_LAYOUT_H
#define VOXELMERE_STAGING_LAYOUT_H

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// The layout of a staging folder (see files/Staging.h), shared by its writer and by the
// recovery after a kill: its names and modes, and the walks over it that follow no link.

const char * const kStagingPrefix = ".voxelmere-";
const char * const kJournalName = "journal";
const char * const kNewName = "new";
const char * const kOldName = "old";
// The journal's first line: this, then the staging folder's own name.
const char * const kJournalHead = "voxelmere staging ";
const char * const kEntryTag = "file";
// Ends the entries of a landing: entries without it are not taken.
const char * const kLandingTag = "landing";

constexpr mode_t kStagingMode = 0711;
// As mkdtemp makes it: 0700 less the umask, set-group-id in a set-group-id folder.
constexpr mode_t kMadeModeBits = S_ISGID | S_IRWXU;
constexpr mode_t kNewMode = 0700;
constexpr mode_t kOldMode = 0711;
constexpr mode_t kJournalMode = 0644;
constexpr mode_t kJournalMadeMode = 0600; // until its writer holds its lock
// The X's of the mkdtemp pattern.
constexpr std::size_t kTailLength = 6;
// A journal is a few lines: a longer file is not one.
constexpr long long kJournalLimit = 65536;

// struct linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
constexpr int kDirentLengthAt = 16;
constexpr int kDirentNameAt = 19;

// Calls each(name) for the names in the folder open as fd, "." and ".." left out, until it
// returns false. Only async-signal-safe calls (getdents64 is a plain system call), for the
// signal handler.
template <typename Each>
void
ForEachEntry(int fd, Each each)
{
  alignas(8) char buffer[4096];
  long got = 0;
  lseek(fd, 0, SEEK_SET);
  while ((got = syscall(SYS_getdents64, fd, buffer, sizeof(buffer))) > 0)
  {
    for (long at = 0; at < got;)
    {
      unsigned short length = 0;
      std::memcpy(&length, buffer + at + kDirentLengthAt, sizeof(length));
      const char * entry = buffer + at + kDirentNameAt;
      if (std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0 && !each(entry))
      {
        return;
      }
      at += length;
    }
  }
}

// The folder name in the folder open as at, without following a link. Another user's folder
// of mode 0711 cannot be listed, but the names in it can be looked up: it is opened for that
// alone (O_PATH).
int OpenToLookUp(int at, const char * name);

// The folder name in the folder open as at (see OpenToLookUp); -1 when it is not a folder of
// owner with mode.
int OpenFolderAt(int at, const char * name, uid_t owner, mode_t mode);

// Deletes what the staging folder open as fd holds: the files the toolkit wrote, those set
// aside, then the journal; false when something stays. With keepOld a folder whose old/
// holds files is left as it is.
bool DeleteStagingFilesSafely(int fd, bool keepOld);

// The journal's first line for the staging folder stagingName.
std::string JournalHead(const std::string & stagingName);

// A name of the folder itself: no slash, not "." or "..".
bool PlainName(const std::string & name);

#endif
