#include "files/Transaction.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/syscall.h>
#include <fstream>
#include <sys/stat.h>
#include <iostream>
#include <limits>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "itkImageIOFactory.h"
#include "base/Failure.h"
#include "base/Strings.h"
#include "files/StagedHeaders.h"

namespace
{
// The staging folder of the write in progress ("" when none), for the signal handler.
char g_Staging[4096];

const char * const kStagingPrefix = ".voxelmere-";

// The folder the write in progress hands the toolkit, and how the typed name shows it.
std::string g_StagedPrefix;
std::string g_ShownPrefix;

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
      // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
      unsigned short length = 0;
      std::memcpy(&length, buffer + at + 16, sizeof(length));
      const char * entry = buffer + at + 19;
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

// Removes a staging folder: the files the toolkit wrote ("new") and those set aside
// ("old"). With keepOld a folder that still holds set-aside files is kept.
void
RemoveStagingSafely(const char * staging, bool keepOld)
{
  char path[sizeof(g_Staging) + 8];
  const std::size_t length = std::strlen(staging);
  if (length + 5 >= sizeof(path))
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

// Holds SIGINT, SIGTERM and SIGHUP back while it lives: they act once it is gone.
class EndingSignalsHeld
{
public:
  EndingSignalsHeld()
  {
    const sigset_t set = EndingSignals();
    sigprocmask(SIG_BLOCK, &set, &m_Old);
  }
  ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &m_Old, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld &) = delete;
  EndingSignalsHeld & operator=(const EndingSignalsHeld &) = delete;

private:
  sigset_t m_Old;
};

// Removes the staging folders of runs that ended without removing theirs (killed): those
// whose process is gone. A folder that still holds files set aside is kept.
void
RemoveLeftovers(const std::string & folder)
{
  const std::string prefix = kStagingPrefix;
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
      RemoveStagingSafely(path.c_str(), true);
    }
  }
}

// Makes the staging folder, with the subfolders "new" and "old", and records it for the
// signal handler.
std::string
MakeStaging(const std::string & folder, const std::string & name)
{
  std::string pattern = folder + "/" + kStagingPrefix + std::to_string(getpid()) + "-XXXXXX";
  if (pattern.size() + 8 >= sizeof(g_Staging))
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
RemoveStaging(const std::string & staging)
{
  EndingSignalsHeld held;
  RemoveStagingSafely(staging.c_str(), false);
  g_Staging[0] = '\0';
}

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

// The old file of a target: kept as a second link in the staging folder, or moved there.
enum class Kept
{
  None,
  Linked,
  Moved
};

// Moves the staged files into place as one step under the folder's lock (a second
// instance writing the same name waits for it): sets every old file aside, renames
// every new one in, and on any failure puts the old files back as they were.
void
Land(const std::string & folder, const std::string & staging, const std::vector<std::string> & files,
     const std::string & name)
{
  // A folder that cannot be opened or locked (a file system without locks) is written
  // unlocked; a lock held for a minute is taken for one never let go.
  const int lock = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int waited = 0;
  while (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK && waited < 6000)
  {
    usleep(10000);
    ++waited;
  }
  EndingSignalsHeld held;
  std::string problem;
  if (waited == 6000)
  {
    problem = "another program has kept the folder \"" + folder + "\" locked for a minute";
  }
  for (const std::string & file : files)
  {
    const std::string target = folder + "/" + file;
    struct stat info;
    if (stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    {
      problem = "\"" + target + "\" is a folder";
    }
    else if (stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    {
      // A device or pipe would be replaced by a plain file.
      problem = "\"" + target + "\" is not a regular file";
    }
  }
  std::vector<Kept> kept(files.size(), Kept::None);
  std::size_t landed = 0;
  for (std::size_t i = 0; problem.empty() && i < files.size(); ++i)
  {
    const std::string target = folder + "/" + files[i];
    const std::string aside = staging + "/old/" + files[i];
    struct stat info;
    if (lstat(target.c_str(), &info) != 0)
    {
      continue;
    }
    if (link(target.c_str(), aside.c_str()) == 0)
    {
      kept[i] = Kept::Linked;
    }
    else if (std::rename(target.c_str(), aside.c_str()) == 0)
    {
      kept[i] = Kept::Moved;
    }
    else
    {
      problem = "\"" + target + "\" cannot be replaced (" + std::strerror(errno) + ")";
    }
  }
  for (; problem.empty() && landed < files.size(); ++landed)
  {
    const std::string target = folder + "/" + files[landed];
    if (std::rename((staging + "/new/" + files[landed]).c_str(), target.c_str()) != 0)
    {
      problem = "\"" + target + "\" cannot be replaced (" + std::strerror(errno) + ")";
      break;
    }
  }
  std::string lost;
  for (std::size_t i = 0; !problem.empty() && i < files.size(); ++i)
  {
    const std::string target = folder + "/" + files[i];
    const std::string aside = staging + "/old/" + files[i];
    const bool put = kept[i] == Kept::Moved || (kept[i] == Kept::Linked && i < landed);
    if ((put && std::rename(aside.c_str(), target.c_str()) != 0) ||
        (kept[i] == Kept::None && i < landed && std::remove(target.c_str()) != 0))
    {
      lost += "; \"" + target + "\" could not be put back (the old file is kept as \"" + aside + "\")";
    }
  }
  if (lock >= 0)
  {
    close(lock);
  }
  if (!problem.empty())
  {
    // With an old file not put back the folder stays: it holds that file.
    if (lost.empty())
    {
      RemoveStagingSafely(staging.c_str(), false);
    }
    g_Staging[0] = '\0';
    throw Failure("Cannot write \"" + name + "\": " + problem +
                  (lost.empty() ? "; the files that stood there are unchanged." : lost + "."));
  }
}

} // namespace


void
WriteReplacing(const std::string & name, const std::function<void(const std::string &)> & write,
               const ReadBackProof & readBack)
{
  const std::string::size_type slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.empty())
  {
    throw Failure("Cannot write \"" + name + "\": the name has no file part.");
  }
  RemoveLeftovers(folder);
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
    std::ostringstream text;
    text << e;
    throw Failure(refused + Replaced(text.str(), written + "/", shown));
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
  std::string problem;
  std::vector<std::string> files;
  try
  {
    files = AccountedFiles(written, base);
    for (const std::string & file : ListFolder(written))
    {
      if (std::find(files.begin(), files.end(), file) == files.end())
      {
        problem = "the toolkit writes it as \"" + shown + file + "\", a file the name does not account for";
      }
    }
    for (const std::string & file : files)
    {
      if (problem.empty() && access((written + "/" + file).c_str(), F_OK) != 0)
      {
        problem = "\"" + file + "\" was not written";
      }
    }
    if (problem.empty())
    {
      ProveWritten(written, base, readBack);
    }
  }
  catch (const Failure & e)
  {
    problem = e.what();
  }
  if (!problem.empty())
  {
    RemoveStaging(staging);
    throw Failure("Cannot write \"" + name + "\": " + problem + "; the files that stood there are unchanged.");
  }
  // The typed name lands last, after the files it refers to.
  std::rotate(files.begin(), files.begin() + 1, files.end());
  Land(folder, staging, files, name);
  RemoveStaging(staging);
}

void
PrepareWriting()
{
  itk_TIFFSetWarningHandler(ReportTiff);
  itk_TIFFSetErrorHandler(ReportTiff);
  std::signal(SIGXFSZ, SIG_IGN);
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
