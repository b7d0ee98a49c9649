#include "shell/HeaderProbe.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "itkImage.h"
#include "itkImageFileReader.h"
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

// In the child: the same header read as the program's own, then a report byte.
[[noreturn]] void
ReadHeaderAndExit(const std::string & name, int report)
{
  const int quiet = open("/dev/null", O_RDWR);
  if (quiet >= 0)
  {
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
  }
  char outcome = kThrew;
  try
  {
    using ReaderType = itk::ImageFileReader<itk::Image<float, 3>>;
    ReaderType::Pointer reader = ReaderType::New();
    reader->SetFileName(name);
    reader->UpdateOutputInformation();
    outcome = kRead;
  }
  catch (...)
  {
  }
  (void)!write(report, &outcome, 1);
  _exit(0);
}

// In the server: one header in a fresh child, under the time limit.
char
ProbeInChild(const std::string & name)
{
  int report[2];
  if (pipe(report) != 0)
  {
    return kFinished;
  }
  const pid_t child = fork();
  if (child == 0)
  {
    close(report[0]);
    ReadHeaderAndExit(name, report[1]);
  }
  close(report[1]);
  if (child < 0)
  {
    close(report[0]);
    return kFinished;
  }
  pollfd wait = { report[0], POLLIN, 0 };
  int ready;
  do
  {
    ready = poll(&wait, 1, kTimeLimitMilliseconds);
  } while (ready < 0 && errno == EINTR);
  char outcome = 0;
  const bool reported = ready > 0 && read(report[0], &outcome, 1) == 1;
  close(report[0]);
  if (ready == 0)
  {
    kill(child, SIGKILL);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR)
  {
  }
  if (ready == 0)
  {
    return kTimedOut;
  }
  const bool clean = reported && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return clean ? kFinished : kCrashed;
}

[[noreturn]] void
Serve(int socket)
{
  const int quiet = open("/dev/null", O_RDWR);
  if (quiet >= 0)
  {
    dup2(quiet, STDIN_FILENO);
  }
  for (;;)
  {
    std::uint32_t length = 0;
    if (!ReadAll(socket, &length, sizeof(length)) || length > 65536)
    {
      _exit(0);
    }
    std::string name(length, '\0');
    if (!ReadAll(socket, &name[0], length))
    {
      _exit(0);
    }
    const char reply = ProbeInChild(name);
    if (!WriteAll(socket, &reply, 1))
    {
      _exit(0);
    }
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
