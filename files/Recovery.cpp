#include "files/Recovery.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/Failure.h"
#include "files/Locks.h"
#include "files/Staging.h"
#include "files/StagingLayout.h"

namespace
{
bool
Same(const FileIdentity & a, const FileIdentity & b)
{
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified == b.modified;
}

// The identity of name in the folder open as fd, no link followed, and with owner its
// owner. False when there is none; errno then says why (ENOENT: nothing there).
bool
IdentityAt(int fd, const std::string & name, FileIdentity & identity, uid_t * owner = nullptr)
{
  struct stat info;
  if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
  {
    return false;
  }
  identity = IdentityOfStat(info);
  if (owner != nullptr)
  {
    *owner = info.st_uid;
  }
  return true;
}

bool
ReadIdentity(std::istream & in, FileIdentity & identity)
{
  unsigned long long device = 0;
  unsigned long long inode = 0;
  in >> device >> inode >> identity.size >> identity.modified;
  identity.device = static_cast<dev_t>(device);
  identity.inode = static_cast<ino_t>(inode);
  return static_cast<bool>(in);
}

// A journal entry: "file <staged> <0|1> <old> <name>".
bool
ReadEntry(const std::string & line, LandingEntry & entry)
{
  std::istringstream in(line);
  std::string tag;
  int hadOld = -1;
  in >> tag;
  if (tag != kEntryTag || !ReadIdentity(in, entry.staged) || !(in >> hadOld) || (hadOld != 0 && hadOld != 1) ||
      !ReadIdentity(in, entry.old) || in.get() != ' ')
  {
    return false;
  }
  entry.hadOld = hadOld == 1;
  std::getline(in, entry.name);
  return PlainName(entry.name);
}

struct Journal
{
  bool landing = false; // files began to land
  std::vector<LandingEntry> entries;
};

// The text of the regular file name in the folder open as fd, of owner with mode and one
// link, at most limit bytes; false when there is no such file.
bool
ReadOwnFile(int fd, const char * name, uid_t owner, mode_t mode, long long limit, std::string & text)
{
  const int file = openat(fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file < 0)
  {
    return false;
  }
  struct stat info;
  bool read = fstat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == owner &&
              (info.st_mode & 07777) == mode && info.st_nlink == 1 && info.st_size <= limit;
  if (read)
  {
    text.assign(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    for (ssize_t got = 1; done < text.size() && got > 0; done += got > 0 ? static_cast<std::size_t>(got) : 0)
    {
      got = ::read(file, &text[done], text.size() - done);
    }
    read = done == text.size();
  }
  close(file);
  return read;
}

// The journal of the staging folder entry open as fd, made by owner; false when it holds
// none this program wrote. Entries that are not plain names of the folder are left out.
bool
ReadJournal(int fd, const std::string & entry, uid_t owner, Journal & journal)
{
  std::string text;
  const std::string head = JournalHead(entry);
  if (!ReadOwnFile(fd, kJournalName, owner, kJournalMode, kJournalLimit, text) || text.compare(0, head.size(), head) != 0)
  {
    return false;
  }
  std::istringstream lines(text.substr(head.size()));
  std::vector<LandingEntry> entries;
  for (std::string line; std::getline(lines, line);)
  {
    LandingEntry landing;
    if (line == kLandingTag)
    {
      journal.landing = true;
      journal.entries = entries;
      break;
    }
    if (ReadEntry(line, landing))
    {
      entries.push_back(landing);
    }
  }
  return true;
}

// Removes a staging folder whose making was cut short: nothing in it but an empty new/ and
// old/ and a journal holding part of its first line. Anything else stays as it is.
void
RemoveUnfinished(int folderFd, int fd, const std::string & entry, uid_t owner)
{
  bool other = false;
  bool journal = false;
  ForEachEntry(fd, [&](const char * name) {
    journal = journal || std::strcmp(name, kJournalName) == 0;
    other = other || (std::strcmp(name, kJournalName) != 0 && std::strcmp(name, kNewName) != 0 &&
                      std::strcmp(name, kOldName) != 0);
    return !other;
  });
  const std::string head = JournalHead(entry);
  std::string text;
  // Until its writer holds its lock the journal is empty and 0600.
  if (other || (journal && (!(ReadOwnFile(fd, kJournalName, owner, kJournalMode, static_cast<long long>(head.size()) - 1,
                                          text) ||
                              ReadOwnFile(fd, kJournalName, owner, kJournalMadeMode, 0, text)) ||
                            head.compare(0, text.size(), text) != 0)))
  {
    return;
  }
  unlinkat(fd, kNewName, AT_REMOVEDIR);
  unlinkat(fd, kOldName, AT_REMOVEDIR);
  if (journal)
  {
    unlinkat(fd, kJournalName, 0);
  }
  unlinkat(folderFd, entry.c_str(), AT_REMOVEDIR);
}

// The largest process number of the system: a staging folder names one at most that.
long
LargestPid()
{
  static const long largest = [] {
    std::ifstream file("/proc/sys/kernel/pid_max");
    long value = 0;
    return file >> value && value > 0 ? value : 4194304L;
  }();
  return largest;
}

// Whether the writer of the staging folder entry (named for process pid) in the folder open
// as folderFd lives. From the making of its journal on it holds a write lock on it, so a
// journal that holds its first line and no lock is a dead writer's, whatever process has its
// number now. Before that (and where the file system takes no locks) its process tells.
bool
WriterLives(int folderFd, const std::string & entry, long pid)
{
  const int fd = openat(folderFd, entry.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
  {
    return false;
  }
  struct stat info;
  int journal = -1;
  if (fstatat(fd, kJournalName, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
  {
    journal = openat(fd, kJournalName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  close(fd);
  WriterLock lock = WriterLock::Unknown;
  bool begun = false;
  if (journal >= 0)
  {
    if (fstat(journal, &info) == 0 && S_ISREG(info.st_mode))
    {
      lock = WriterLockOn(journal);
      begun = info.st_size >= static_cast<off_t>(JournalHead(entry).size());
    }
    close(journal);
  }
  if (lock != WriterLock::Unknown && (lock == WriterLock::Held || begun))
  {
    return lock == WriterLock::Held;
  }
  return pid == static_cast<long>(getpid()) || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// Whether entry of the folder open as folderFd is named as a staging folder of a run that
// has ended.
bool
EndedRunsName(int folderFd, const std::string & entry)
{
  const std::string prefix = kStagingPrefix;
  if (entry.compare(0, prefix.size(), prefix) != 0)
  {
    return false;
  }
  char * end = nullptr;
  const long pid = std::strtol(entry.c_str() + prefix.size(), &end, 10);
  return end != entry.c_str() + prefix.size() && pid > 0 && pid <= LargestPid() && *end == '-' &&
         std::strlen(end + 1) == kTailLength && !WriterLives(folderFd, entry, pid);
}

// A landing cut short that is left as it is.
struct Interrupted
{
  std::string staging;
  std::vector<std::string> names;
  bool own = true;       // else another user's
  uid_t owner = 0;       // whose it is
  bool changed = false;  // a name holds a file the landing did not leave there
  bool mixed = false;    // some names hold their new file, some their old one
  std::string reason;    // why it was not put right
};

enum class Holds
{
  New,
  Old,
  Nothing,
  Other
};

// Puts right the landing a journal of owner records in folderFd, the set-aside files in
// oldFd: every name back to its old file, or, when every new file landed, all kept. False
// (with interrupted telling why) when it is left as it is; with barred saying why it may
// not be acted on, only what the names hold is told.
bool
PutRight(int folderFd, int oldFd, const Journal & journal, uid_t owner, const std::string & barred,
         Interrupted & interrupted)
{
  // Another user's journal counts only for that user's files (or the very file it set
  // aside): none makes a file of someone else's look part of its landing.
  const bool trusted = owner == geteuid() || owner == 0;
  std::vector<Holds> holds;
  std::vector<bool> aside;
  bool allNew = true;
  bool anyNew = false;
  bool anyOldAside = false;
  for (const LandingEntry & entry : journal.entries)
  {
    FileIdentity target;
    FileIdentity kept;
    uid_t holder = 0;
    const bool there = IdentityAt(folderFd, entry.name, target, &holder);
    if (!there && errno != ENOENT)
    {
      interrupted.reason = std::strerror(errno);
      return false;
    }
    Holds now = !there ? Holds::Nothing
                       : (Same(target, entry.staged) ? Holds::New
                                                     : (entry.hadOld && Same(target, entry.old) ? Holds::Old : Holds::Other));
    aside.push_back(entry.hadOld && oldFd >= 0 && IdentityAt(oldFd, entry.name, kept) && Same(kept, entry.old));
    if (!trusted && (now == Holds::New || now == Holds::Old) && holder != owner && !(now == Holds::Old && aside.back()))
    {
      now = Holds::Other;
    }
    holds.push_back(now);
    interrupted.names.push_back(entry.name);
    interrupted.changed = interrupted.changed || now == Holds::Other;
    allNew = allNew && now == Holds::New;
    anyNew = anyNew || now == Holds::New;
    anyOldAside = anyOldAside || (now == Holds::Old && aside.back());
  }
  interrupted.mixed = anyNew && anyOldAside && !interrupted.changed;
  if (interrupted.changed)
  {
    interrupted.reason = "its files have changed since";
    return false;
  }
  if (!barred.empty())
  {
    interrupted.reason = barred;
    return false;
  }
  if (allNew)
  {
    return true;
  }
  for (std::size_t i = 0; i < holds.size(); ++i)
  {
    if (holds[i] == Holds::New && journal.entries[i].hadOld && !aside[i])
    {
      interrupted.reason = "the file it set aside is gone";
      return false;
    }
  }
  for (std::size_t i = 0; i < holds.size(); ++i)
  {
    const char * name = journal.entries[i].name.c_str();
    const bool putBack = aside[i] && (holds[i] == Holds::New || holds[i] == Holds::Nothing);
    const bool removeNew = holds[i] == Holds::New && !journal.entries[i].hadOld;
    if ((putBack && renameat(oldFd, name, folderFd, name) != 0) || (removeNew && unlinkat(folderFd, name, 0) != 0))
    {
      interrupted.reason = std::strerror(errno);
      return false;
    }
  }
  return true;
}

// Looks at the staging folder entry of folder (open as folderFd) that an ended run left,
// puts its landing right where it is this user's and may be (unlocked says why it may not be
// acted on, "" when the folder's lock is held); false with interrupted told when a landing
// cut short is left there.
bool
RecoverStaging(int folderFd, const std::string & folder, const std::string & entry, const std::string & unlocked,
               Interrupted & interrupted)
{
  const int fd = OpenToLookUp(folderFd, entry.c_str());
  struct stat info;
  if (fd < 0)
  {
    return true;
  }
  if (fstat(fd, &info) != 0)
  {
    close(fd);
    return true;
  }
  const mode_t mode = info.st_mode & 07777;
  const bool own = info.st_uid == geteuid();
  Journal journal;
  if (mode != kStagingMode || !ReadJournal(fd, entry, info.st_uid, journal))
  {
    if (own && unlocked.empty() && (mode == kStagingMode || (mode & ~kMadeModeBits) == 0))
    {
      RemoveUnfinished(folderFd, fd, entry, info.st_uid);
    }
    close(fd);
    return true;
  }
  interrupted.staging = folder + "/" + entry;
  interrupted.own = own;
  interrupted.owner = info.st_uid;
  const std::string barred = !own ? "it is another user's" : unlocked;
  const int oldFd = OpenFolderAt(fd, kOldName, info.st_uid, kOldMode);
  const bool right = !journal.landing || PutRight(folderFd, oldFd, journal, info.st_uid, barred, interrupted);
  if (oldFd >= 0)
  {
    close(oldFd);
  }
  // The names as put right reach the disk before the files set aside are removed.
  if (right && barred.empty() && journal.landing)
  {
    fsync(folderFd);
  }
  if (right && barred.empty() && DeleteStagingFilesSafely(fd, !journal.landing))
  {
    unlinkat(folderFd, entry.c_str(), AT_REMOVEDIR);
  }
  close(fd);
  return right;
}

// Tells once per run, on the error stream, a landing of this user's that was left as it is.
void
Tell(const std::string & folder, const Interrupted & interrupted)
{
  static std::set<std::string> told;
  if (interrupted.own && told.insert(interrupted.staging).second)
  {
    std::cerr << "A write into \"" << folder << "\" was cut short, and "
              << (interrupted.changed ? "its files have changed since, so nothing was put back"
                                      : "it could not be put right (" + interrupted.reason + ")")
              << ": \"" << interrupted.staging << "\" holds what it left (in old/ the files that stood there, in new/ "
              << "those it wrote)." << std::endl;
  }
}
} // namespace

void
RecoverFolder(const std::string & folder, const std::string & reading)
{
  const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0)
  {
    return;
  }
  std::vector<std::string> ended;
  bool anyOwn = false;
  ForEachEntry(folderFd, [folderFd, &ended, &anyOwn](const char * entry) {
    struct stat info;
    if (EndedRunsName(folderFd, entry))
    {
      ended.push_back(entry);
      anyOwn = anyOwn || (fstatat(folderFd, entry, &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_uid == geteuid());
    }
    return true;
  });
  std::vector<Interrupted> left;
  if (!ended.empty())
  {
    // Only this user's staging is acted on, under the folder's lock (a run putting it right
    // holds it a moment); kept for a minute, and another user's, it is only looked at.
    std::optional<FolderLock> lock;
    std::string unlocked;
    if (anyOwn)
    {
      lock.emplace(folder);
      const std::string holder = lock->Refused() ? lock->Holder() : "";
      unlocked = !lock->Refused() ? "" : (holder.empty() ? "another program" : holder) + " keeps the folder locked";
    }
    EndingSignalsHeld held;
    for (const std::string & entry : ended)
    {
      Interrupted interrupted;
      if (!RecoverStaging(folderFd, folder, entry, unlocked, interrupted))
      {
        left.push_back(interrupted);
      }
    }
  }
  close(folderFd);
  const std::string base = reading.substr(reading.rfind('/') + 1);
  for (const Interrupted & interrupted : left)
  {
    const bool refused = !reading.empty() && interrupted.mixed &&
                         std::find(interrupted.names.begin(), interrupted.names.end(), base) != interrupted.names.end();
    if (refused)
    {
      throw Failure("Could not read \"" + reading +
                    "\": a write of its files was cut short and could not be put right (" + interrupted.reason +
                    "), so they are a mix of old and new ones (the write's staging folder is \"" +
                    interrupted.staging + "\"). Make the folder writable and load it again as the user who wrote "
                    "it (" + UserName(interrupted.owner) + "): the old files are then put back.");
    }
    Tell(folder, interrupted);
  }
}
