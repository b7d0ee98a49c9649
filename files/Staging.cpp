#include "files/Staging.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/Failure.h"

namespace
{
// The staging folder of the write in progress ("" when none), for the signal handler.
char g_Staging[4096];
// Its journal, open with the writer's lock on it (-1 when none).
int g_StagingLock = -1;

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
  for (bool removed = true; removed;)
  {
    removed = false;
    ForEachEntry(fd, [fd, &removed](const char * entry) {
      removed = unlinkat(fd, entry, 0) == 0 || removed;
      return true;
    });
  }
}

// The folder name in the folder open as at, without following a link. Another user's folder
// of mode 0711 cannot be listed, but the names in it can be looked up: it is opened for that
// alone (O_PATH).
int
OpenToLookUp(int at, const char * name)
{
  const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd < 0 && errno == EACCES ? openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : fd;
}

// The folder name in the folder open as at (see OpenToLookUp); -1 when it is not a folder of
// owner with mode.
int
OpenFolderAt(int at, const char * name, uid_t owner, mode_t mode)
{
  const int fd = OpenToLookUp(at, name);
  struct stat info;
  if (fd >= 0 && (fstat(fd, &info) != 0 || info.st_uid != owner || (info.st_mode & 07777) != mode))
  {
    close(fd);
    return -1;
  }
  return fd;
}

// Deletes what the staging folder open as fd holds: the files the toolkit wrote, those set
// aside, then the journal; false when something stays. With keepOld a folder whose old/
// holds files is left as it is.
bool
DeleteStagingFilesSafely(int fd, bool keepOld)
{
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
    emptied = (unlinkat(fd, sub, AT_REMOVEDIR) == 0 || errno == ENOENT) && emptied;
  }
  if (emptied)
  {
    unlinkat(fd, kJournalName, 0);
  }
  return emptied;
}

// Removes a staging folder of this run (see DeleteStagingFilesSafely).
void
RemoveStagingSafely(const char * staging, bool keepOld)
{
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

std::string
JournalHead(const std::string & stagingName)
{
  return kJournalHead + stagingName + "\n";
}

FileIdentity
IdentityOfStat(const struct stat & info)
{
  FileIdentity identity;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = static_cast<long long>(info.st_size);
  identity.modified = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
  return identity;
}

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

std::string
IdentityText(const FileIdentity & identity)
{
  return std::to_string(static_cast<unsigned long long>(identity.device)) + " " +
         std::to_string(static_cast<unsigned long long>(identity.inode)) + " " + std::to_string(identity.size) + " " +
         std::to_string(identity.modified);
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

// A name of the folder itself: no slash, not "." or "..".
bool
PlainName(const std::string & name)
{
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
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

EndingSignalsHeld::EndingSignalsHeld()
{
  const sigset_t set = EndingSignals();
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

bool
IdentityOf(const std::string & path, FileIdentity & identity)
{
  struct stat info;
  if (lstat(path.c_str(), &info) != 0)
  {
    return false;
  }
  identity = IdentityOfStat(info);
  return true;
}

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

std::string
MakeStaging(const std::string & folder, const std::string & name)
{
  std::string pattern = folder + "/" + kStagingPrefix + std::to_string(getpid()) + "-XXXXXX";
  if (pattern.size() + 16 >= sizeof(g_Staging))
  {
    throw Failure("Cannot write \"" + name + "\": the folder's name is too long.");
  }
  EndingSignalsHeld held;
  if (mkdtemp(&pattern[0]) == nullptr)
  {
    throw Failure("Cannot write \"" + name + "\" into the folder \"" + folder + "\": " + std::strerror(errno));
  }
  std::memcpy(g_Staging, pattern.c_str(), pattern.size() + 1);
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
  const std::string reason = std::strerror(errno);
  if (fd >= 0)
  {
    close(fd);
  }
  if (!made)
  {
    RemoveStagingSafely(pattern.c_str(), false);
    g_Staging[0] = '\0';
    if (journal >= 0)
    {
      close(journal);
    }
    throw Failure("Cannot write \"" + name + "\" into the folder \"" + folder + "\": " + reason);
  }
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
    if (!PlainName(entry.name) || entry.name.find('\n') != std::string::npos)
    {
      throw Failure("\"" + entry.name + "\" cannot be recorded in the list of files to land");
    }
    text += std::string(kEntryTag) + " " + IdentityText(entry.staged) + " " + (entry.hadOld ? "1 " : "0 ") +
            IdentityText(entry.hadOld ? entry.old : FileIdentity()) + " " + entry.name + "\n";
  }
  text += std::string(kLandingTag) + "\n";
  const std::string path = staging + "/" + kJournalName;
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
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
