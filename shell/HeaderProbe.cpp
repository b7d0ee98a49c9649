#include "shell/HeaderProbe.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "itkImageIOFactory.h"
#include "shell/Failure.h"

namespace
{
// The server's end of the connection in the program; -1 without a server.
int g_ProbeSocket = -1;

// A header read that takes longer than this is taken to spin.
constexpr int kTimeLimitMilliseconds = 5000;

// What a child reports before it exits.
constexpr char kRead = 'R';
constexpr char kThrew = 'T';

// Replies of the server.
constexpr char kFinished = 'F';
constexpr char kCrashed = 'C';
constexpr char kTimedOut = 'H';

bool
WriteAll(int fd, const void * data, std::size_t size)
{
  const char * bytes = static_cast<const char *>(data);
  while (size > 0)
  {
    const ssize_t done = send(fd, bytes, size, MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR)
    {
      continue;
    }
    if (done <= 0)
    {
      return false;
    }
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

bool
ReadAll(int fd, void * data, std::size_t size)
{
  char * bytes = static_cast<char *>(data);
  while (size > 0)
  {
    const ssize_t done = read(fd, bytes, size);
    if (done < 0 && errno == EINTR)
    {
      continue;
    }
    if (done <= 0)
    {
      return false;
    }
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

// The header read of the program's own load: the image IO alone, since a reader would
// start the toolkit's thread pool in the child.
void
ReadHeader(const std::string & name)
{
  itk::ImageIOBase::Pointer io =
    itk::ImageIOFactory::CreateImageIO(name.c_str(), itk::ImageIOFactory::IOFileModeEnum::ReadMode);
  if (io.IsNotNull())
  {
    io->SetFileName(name);
    io->ReadImageInformation();
  }
}

// In a child: waits for a name, reads its header as the program's own read does, reports.
[[noreturn]] void
RunChild(int request, int report)
{
  const int quiet = open("/dev/null", O_RDWR);
  if (quiet >= 0)
  {
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
  }
  std::uint32_t length = 0;
  if (!ReadAll(request, &length, sizeof(length)) || length > 65536)
  {
    _exit(0);
  }
  std::string name(length, '\0');
  if (!ReadAll(request, &name[0], length))
  {
    _exit(0);
  }
  char outcome = kThrew;
  try
  {
    ReadHeader(name);
    outcome = kRead;
  }
  catch (...)
  {
  }
  (void)!write(report, &outcome, 1);
  _exit(0);
}

// A child forked ahead of its header, with the server's ends of its two pipes.
struct Child
{
  pid_t pid = -1;
  int request = -1;
  int report = -1;
};

Child
ForkChild()
{
  Child made;
  int request[2];
  int report[2];
  if (pipe(request) != 0)
  {
    return made;
  }
  if (pipe(report) != 0)
  {
    close(request[0]);
    close(request[1]);
    return made;
  }
  made.pid = fork();
  if (made.pid == 0)
  {
    close(request[1]);
    close(report[0]);
    RunChild(request[0], report[1]);
  }
  close(request[0]);
  close(report[1]);
  made.request = request[1];
  made.report = report[0];
  if (made.pid < 0)
  {
    close(made.request);
    close(made.report);
  }
  return made;
}

void
Reap(Child & child)
{
  close(child.request);
  close(child.report);
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR)
  {
  }
  child.pid = -1;
}

// In the server: one header in the waiting child, under the time limit.
char
Probe(Child & child, const std::string & name)
{
  const std::uint32_t length = static_cast<std::uint32_t>(name.size());
  if (child.pid < 0 || write(child.request, &length, sizeof(length)) != sizeof(length) ||
      write(child.request, name.data(), name.size()) != static_cast<ssize_t>(name.size()))
  {
    return kFinished;
  }
  pollfd wait = { child.report, POLLIN, 0 };
  int ready;
  do
  {
    ready = poll(&wait, 1, kTimeLimitMilliseconds);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0)
  {
    kill(child.pid, SIGKILL);
    return kTimedOut;
  }
  char outcome = 0;
  return read(child.report, &outcome, 1) == 1 && (outcome == kRead || outcome == kThrew) ? kFinished : kCrashed;
}

// Reads a one-voxel NIfTI (compressed) and MetaImage file in the server, so that each
// child inherits the toolkit's readers set up and starts at once.
void
WarmUp()
{
  const char * base = std::getenv("TMPDIR");
  std::string folder = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/voxelmere-probe-XXXXXX";
  if (mkdtemp(&folder[0]) == nullptr)
  {
    return;
  }
  char nifti[353] = {};
  const std::int32_t headerSize = 348;
  const std::int16_t dimensions[8] = { 3, 1, 1, 1, 1, 1, 1, 1 };
  const std::int16_t type[2] = { 2, 8 }; // unsigned char, 8 bits
  const float spacing[8] = { 1, 1, 1, 1, 1, 1, 1, 1 };
  const float offset = 352;
  std::memcpy(nifti, &headerSize, 4);
  std::memcpy(nifti + 40, dimensions, sizeof(dimensions));
  std::memcpy(nifti + 70, type, sizeof(type));
  std::memcpy(nifti + 76, spacing, sizeof(spacing));
  std::memcpy(nifti + 108, &offset, 4);
  std::memcpy(nifti + 344, "n+1", 4);
  const std::string niftiName = folder + "/warm.nii.gz";
  if (gzFile out = gzopen(niftiName.c_str(), "wb"))
  {
    gzwrite(out, nifti, sizeof(nifti));
    gzclose(out);
  }
  const std::string metaName = folder + "/warm.mha";
  {
    std::ofstream meta(metaName, std::ios::binary);
    meta << "ObjectType = Image\nNDims = 3\nDimSize = 1 1 1\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n";
    meta.put('\0');
  }
  try
  {
    ReadHeader(niftiName);
    ReadHeader(metaName);
  }
  catch (...)
  {
  }
  std::remove(niftiName.c_str());
  std::remove(metaName.c_str());
  rmdir(folder.c_str());
}

[[noreturn]] void
Serve(int socket)
{
  signal(SIGPIPE, SIG_IGN);
  const int quiet = open("/dev/null", O_RDWR);
  if (quiet >= 0)
  {
    dup2(quiet, STDIN_FILENO);
  }
  WarmUp();
  Child child = ForkChild();
  for (;;)
  {
    std::uint32_t length = 0;
    std::string name;
    if (!ReadAll(socket, &length, sizeof(length)) || length > 65536 ||
        !ReadAll(socket, &(name = std::string(length, '\0'))[0], length))
    {
      if (child.pid > 0)
      {
        kill(child.pid, SIGKILL);
        Reap(child);
      }
      _exit(0);
    }
    const char reply = Probe(child, name);
    const bool sent = WriteAll(socket, &reply, 1);
    // The next child is made while the program reads the file.
    if (child.pid > 0)
    {
      Reap(child);
    }
    if (!sent)
    {
      _exit(0);
    }
    child = ForkChild();
  }
}
} // namespace

void
StartHeaderProbe()
{
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
  {
    return;
  }
  const pid_t server = fork();
  if (server == 0)
  {
    close(ends[0]);
    Serve(ends[1]);
  }
  close(ends[1]);
  if (server < 0)
  {
    close(ends[0]);
    return;
  }
  g_ProbeSocket = ends[0];
}

void
ProbeHeader(const char * name)
{
  if (g_ProbeSocket < 0)
  {
    return;
  }
  const std::string text(name);
  const std::uint32_t length = static_cast<std::uint32_t>(text.size());
  char reply = 0;
  if (!WriteAll(g_ProbeSocket, &length, sizeof(length)) || !WriteAll(g_ProbeSocket, text.data(), text.size()) ||
      !ReadAll(g_ProbeSocket, &reply, 1))
  {
    // The server is gone: read without it from now on.
    close(g_ProbeSocket);
    g_ProbeSocket = -1;
    return;
  }
  if (reply == kCrashed)
  {
    throw Failure("Could not read \"" + text + "\": its header is damaged (the toolkit's reader crashed on it).");
  }
  if (reply == kTimedOut)
  {
    throw Failure("Could not read \"" + text + "\": its header is damaged (the toolkit's reader did not finish within " +
                  std::to_string(kTimeLimitMilliseconds / 1000) + " s).");
  }
}
