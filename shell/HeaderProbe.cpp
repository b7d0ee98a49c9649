#include "shell/HeaderProbe.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "itkImageIOFactory.h"
#include "shell/Failure.h"
#include "shell/VolumeChecks.h"

namespace
{
// The program's end of its connection to the server; -1 without a server.
int g_ProbeSocket = -1;
std::uint32_t g_LastRequest = 0;

// One-voxel files that every child reads while it waits, and the program while it waits
// for its first answer: a process's first header read sets up the toolkit's readers and
// takes many times longer than later ones.
std::string g_WarmFolder;
std::string g_WarmFiles[2];

// A header read that takes longer than this is taken to spin.
constexpr int kTimeLimitMilliseconds = 5000;

// Answers to the program, each followed by the number of the request.
constexpr char kFinished = 'F';
constexpr char kNotFinite = 'N';
constexpr char kCrashed = 'C';
constexpr char kTimedOut = 'H';
constexpr char kAskAgain = 'A';

// What a child tells the server.
constexpr char kStarted = 'S';
constexpr char kAnswered = 'D';
constexpr char kLeaving = 'L';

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

bool
Answer(int socket, char verdict, std::uint32_t request)
{
  char message[5] = { verdict };
  std::memcpy(message + 1, &request, sizeof(request));
  return WriteAll(socket, message, sizeof(message));
}

// The header read of the program's own load: the image IO alone, since a reader would
// start the toolkit's thread pool in the child.
char
ReadHeader(const std::string & name, bool & clean)
{
  clean = false;
  try
  {
    itk::ImageIOBase::Pointer io =
      itk::ImageIOFactory::CreateImageIO(name.c_str(), itk::ImageIOFactory::IOFileModeEnum::ReadMode);
    if (io.IsNotNull())
    {
      io->SetFileName(name);
      io->ReadImageInformation();
      // The reader would hand a NaN or infinite geometry to the toolkit's linear algebra.
      clean = FiniteGeometry(io);
      return clean ? kFinished : kNotFinite;
    }
  }
  catch (...)
  {
  }
  return kFinished;
}

// Names the files in a fresh folder; the server writes them.
void
NameWarmFiles()
{
  const char * base = std::getenv("TMPDIR");
  std::string folder = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/voxelmere-probe-XXXXXX";
  if (mkdtemp(&folder[0]) == nullptr)
  {
    return;
  }
  g_WarmFolder = folder;
  g_WarmFiles[0] = folder + "/warm.nii.gz";
  g_WarmFiles[1] = folder + "/warm.mha";
}

void
MakeWarmFiles()
{
  if (g_WarmFolder.empty())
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
  if (gzFile out = gzopen(g_WarmFiles[0].c_str(), "wb"))
  {
    gzwrite(out, nifti, sizeof(nifti));
    gzclose(out);
  }
  std::ofstream meta(g_WarmFiles[1], std::ios::binary);
  meta << "ObjectType = Image\nNDims = 3\nDimSize = 1 1 1\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n";
  meta.put('\0');
}

// Reads the one-voxel files, stopping as soon as something waits to be read on socket.
void
WarmUp(int socket)
{
  for (const std::string & file : g_WarmFiles)
  {
    pollfd waiting = { socket, POLLIN, 0 };
    if (file.empty() || (socket >= 0 && poll(&waiting, 1, 0) > 0))
    {
      return;
    }
    bool clean = false;
    ReadHeader(file, clean);
  }
}

void
RemoveWarmFiles()
{
  for (const std::string & file : g_WarmFiles)
  {
    std::remove(file.c_str());
  }
  if (!g_WarmFolder.empty())
  {
    rmdir(g_WarmFolder.c_str());
  }
}

// In a child: takes the next request from the program, reads the header, answers.
[[noreturn]] void
RunChild(int socket, int status)
{
  WarmUp(socket);
  for (;;)
  {
    std::uint32_t request = 0;
    std::uint32_t length = 0;
    std::string name;
    if (!ReadAll(socket, &request, sizeof(request)) || !ReadAll(socket, &length, sizeof(length)) ||
        length > 65536 || !ReadAll(socket, &(name = std::string(length, '\0'))[0], length))
    {
      _exit(0); // the program has ended
    }
    char started[5] = { kStarted };
    std::memcpy(started + 1, &request, sizeof(request));
    (void)!write(status, started, sizeof(started));
    bool clean = false;
    if (!Answer(socket, ReadHeader(name, clean), request))
    {
      _exit(0);
    }
    (void)!write(status, &kAnswered, 1);
    if (!clean)
    {
      // A child goes on only after headers it read without a fault.
      (void)!write(status, &kLeaving, 1);
      _exit(0);
    }
  }
}

// In the server: forks a child and watches it answer request after request, each under the
// time limit; answers for it when it crashes or overruns. False when the program has ended.
bool
SuperviseChild(int socket)
{
  int status[2];
  if (pipe(status) != 0)
  {
    return false;
  }
  const pid_t child = fork();
  if (child == 0)
  {
    close(status[0]);
    RunChild(socket, status[1]);
  }
  close(status[1]);
  if (child < 0)
  {
    close(status[0]);
    return false;
  }
  bool programEnded = false;
  int served = 0;
  for (;;)
  {
    char report = 0;
    if (!ReadAll(status[0], &report, 1) || report != kStarted)
    {
      programEnded = report != kLeaving;
      break;
    }
    std::uint32_t request = 0;
    ReadAll(status[0], &request, sizeof(request));
    pollfd wait = { status[0], POLLIN, 0 };
    int ready;
    do
    {
      ready = poll(&wait, 1, kTimeLimitMilliseconds);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0 && read(status[0], &report, 1) == 1 && report == kAnswered)
    {
      ++served;
      continue;
    }
    if (ready == 0)
    {
      kill(child, SIGKILL);
    }
    // A child that read other headers before may have been harmed by one of them: the
    // program asks again, and a fresh child answers.
    const char verdict = served > 0 ? kAskAgain : (ready == 0 ? kTimedOut : kCrashed);
    programEnded = !Answer(socket, verdict, request);
    break;
  }
  close(status[0]);
  int exitStatus = 0;
  while (waitpid(child, &exitStatus, 0) < 0 && errno == EINTR)
  {
  }
  return !programEnded;
}

[[noreturn]] void
Serve(int socket)
{
  // The server and its children hold none of the program's standard streams open.
  const int quiet = open("/dev/null", O_RDWR);
  if (quiet >= 0)
  {
    dup2(quiet, STDIN_FILENO);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
  }
  MakeWarmFiles();
  while (SuperviseChild(socket))
  {
  }
  RemoveWarmFiles();
  _exit(0);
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
  NameWarmFiles();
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
    RemoveWarmFiles();
    return;
  }
  g_ProbeSocket = ends[0];
}

bool
ProbeHeader(const char * name)
{
  if (g_ProbeSocket < 0)
  {
    return false;
  }
  const std::string text(name);
  const std::uint32_t length = static_cast<std::uint32_t>(text.size());
  char message[5] = { kAskAgain };
  for (int attempt = 0; attempt < 2 && message[0] == kAskAgain; ++attempt)
  {
    const std::uint32_t request = ++g_LastRequest;
    bool sent = WriteAll(g_ProbeSocket, &request, sizeof(request)) &&
                WriteAll(g_ProbeSocket, &length, sizeof(length)) && WriteAll(g_ProbeSocket, text.data(), text.size());
    if (request == 1)
    {
      // The program's own first read is as slow: it warms up while the child works.
      WarmUp(g_ProbeSocket);
    }
    // Each answer carries its request's number: one left over from an earlier request is passed by.
    std::uint32_t answered = 0;
    do
    {
      sent = sent && ReadAll(g_ProbeSocket, message, sizeof(message));
      std::memcpy(&answered, message + 1, sizeof(answered));
    } while (sent && answered != request);
    if (!sent)
    {
      // The server is gone: read without it from now on.
      close(g_ProbeSocket);
      g_ProbeSocket = -1;
      return false;
    }
  }
  switch (message[0])
  {
    case kCrashed:
      throw Failure("Could not read \"" + text + "\": its header is damaged (the toolkit's reader crashed on it).");
    case kTimedOut:
      throw Failure("Could not read \"" + text + "\": its header is damaged (the toolkit's reader did not finish within " +
                    std::to_string(kTimeLimitMilliseconds / 1000) + " s).");
    case kNotFinite:
      throw Failure("Could not read \"" + text + "\": " + kNonFiniteGeometry);
    default:
      return true;
  }
}
