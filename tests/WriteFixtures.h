#ifndef VOXELMERE_TESTS_WRITE_FIXTURES_H
#define VOXELMERE_TESTS_WRITE_FIXTURES_H

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Harness.h"

// The two volumes the write tests write and replace each other with: a 16 x 16 x 8 ramp whose
// every voxel differs, and a smaller one of another size.
inline testkit::Volume::Pointer
Brain()
{
  return testkit::MakeVolume(16, 16, 8, [](int x, int y, int z) { return static_cast<float>(x + 16 * y + 256 * z); });
}

inline testkit::Volume::Pointer
Other()
{
  return testkit::MakeVolume(6, 5, 4, [](int x, int, int) { return static_cast<float>(100 - x); });
}

// The staging folders a write leaves in folder.
inline int
StagingFolders(const std::string & folder)
{
  int count = 0;
  if (DIR * dir = opendir(folder.c_str()))
  {
    while (dirent * entry = readdir(dir))
    {
      count += std::string(entry->d_name).rfind(".voxelmere-", 0) == 0 ? 1 : 0;
    }
    closedir(dir);
  }
  return count;
}

// A process number that no process holds: a child's, after it ended.
inline pid_t
EndedPid()
{
  const pid_t pid = fork();
  if (pid == 0)
  {
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

// A folder at path shaped as the program's staging folder: mode 0711, a journal (0644)
// whose first line names the folder, and old/ (0711).
inline void
MakeStagingShape(const std::string & path)
{
  mkdir(path.c_str(), 0711);
  chmod(path.c_str(), 0711);
  mkdir((path + "/old").c_str(), 0711);
  chmod((path + "/old").c_str(), 0711);
  std::ofstream(path + "/journal") << "voxelmere staging " << path.substr(path.rfind('/') + 1) << "\n";
  chmod((path + "/journal").c_str(), 0644);
}

// A script that runs the program through command (setpriv, strace...) with its arguments.
class Wrapper
{
public:
  explicit Wrapper(const std::string & command)
  {
    std::ofstream(Path()) << "#!/bin/sh\nexec " << command << " '" << VOXELMERE_BINARY << "'\n";
    chmod(Path().c_str(), 0755);
  }
  std::string Path() const { return m_Dir / "run"; }

private:
  testkit::TempDir m_Dir;
};

// strace with options, to start the program in a Wrapper: the sanitizer's leak check cannot
// run under ptrace, so it is off there.
inline std::string
Strace(const std::string & options)
{
  return "env ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace " + options;
}

// setpriv's options that run a command as the user uid, in the group of the same number
// alone.
inline std::string
AsUser(unsigned int uid)
{
  const std::string id = std::to_string(uid);
  return "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups";
}

const unsigned int kNobody = 65534;

// The number command prints first; -1 when it prints none.
inline int
PrintedNumber(const std::string & command)
{
  FILE * out = popen(command.c_str(), "r");
  int number = -1;
  if (out == nullptr || std::fscanf(out, "%d", &number) != 1)
  {
    number = -1;
  }
  if (out != nullptr)
  {
    pclose(out);
  }
  return number;
}

// The user id of the local user name, made (without a home) when missing; -1 when it
// cannot be.
inline int
TestUser(const std::string & name)
{
  const std::string id = "id -u " + name + " > /dev/null 2>&1";
  if (std::system(id.c_str()) != 0 &&
      std::system(("useradd -M -N -s /usr/sbin/nologin " + name + " > /dev/null 2>&1").c_str()) != 0 &&
      std::system(id.c_str()) != 0)
  {
    return -1;
  }
  return PrintedNumber("id -u " + name);
}

// The group id of the local group name, made when missing; -1 when it cannot be.
inline int
TestGroup(const std::string & name)
{
  const std::string get = "getent group " + name + " > /dev/null 2>&1";
  if (std::system(get.c_str()) != 0 && std::system(("groupadd " + name + " > /dev/null 2>&1").c_str()) != 0 &&
      std::system(get.c_str()) != 0)
  {
    return -1;
  }
  return PrintedNumber("getent group " + name + " | cut -d: -f3");
}

#endif
