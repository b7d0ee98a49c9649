#include "files/HeaderProbe.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <thread>
#include <type_traits>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include "itkMetaDataObject.h"
#include "base/BuildId.h"
#include "base/Failure.h"
#include "formats/Formats.h"
#include "itkImportImageContainer.h"
extern char ** environ;

namespace
{
// The helper now running: its process, the program's end of the connection (-1 without a
// helper), whether it has said it is ready, and how many headers it has read.
struct Helper
{
  pid_t process = -1;
  int socket = -1;
  bool ready = false;
  int served = 0;
};
Helper g_Helper;

// False once the helper could not be started: every read is then made in the program.
bool g_ProbeAvailable = true;
// False once the plugin was refused, or crashed its helper as it was opened.
bool g_PluginUsable = true;
std::uint32_t g_LastRequest = 0;

// Starts a helper with its end of a fresh socket on its descriptor 3 and /dev/null for its
// standard streams.
bool
SpawnHelper()
{
  static const std::string helper = BesideExecutable("voxelmere-probe");
  int ends[2];
  if (helper.empty() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
  {
    return false;
  }
  // A descriptor put onto itself keeps its close-on-exec flag: an end that is 3 moves first.
  if (ends[1] == probe::kSocket)
  {
    const int moved = fcntl(ends[1], F_DUPFD_CLOEXEC, probe::kSocket + 1);
    close(ends[1]);
    ends[1] = moved;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int stream = 0; stream <= 2; ++stream)
  {
    posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", O_RDWR, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, ends[1], probe::kSocket);
  // In a process group of its own, so that stopping it stops whatever it started.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  char * arguments[] = { const_cast<char *>("voxelmere-probe"), const_cast<char *>(kBuildId), nullptr };
  pid_t process = -1;
  const int failed =
    ends[1] < 0 ? EBADF : posix_spawn(&process, helper.c_str(), &actions, &attributes, arguments, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (ends[1] >= 0)
  {
    close(ends[1]);
  }
  if (failed != 0)
  {
    close(ends[0]);
    return false;
  }
  g_Helper = Helper{ process, ends[0], false, 0 };
  return true;
}

// The helper's watchdog: a thread that kills the helper's process group once the deadline of
// the exchange under way passes, so that no wait on the helper (a send, a read, a descriptor)
// outlasts it. It kills only under its lock and only while armed, and the helper is disarmed
// before it is reaped, so no other process is ever killed in its place.
struct Watchdog
{
  std::mutex lock;
  std::condition_variable changed;
  pid_t group = -1; // armed for this process group; -1 disarmed
  std::chrono::steady_clock::time_point deadline;
  bool fired = false;
};

void
Watch(Watchdog & watchdog)
{
  std::unique_lock<std::mutex> hold(watchdog.lock);
  for (;;)
  {
    if (watchdog.group < 0)
    {
      watchdog.changed.wait(hold);
    }
    else if (std::chrono::steady_clock::now() >= watchdog.deadline)
    {
      kill(-watchdog.group, SIGKILL);
      watchdog.fired = true;
      watchdog.group = -1;
    }
    else
    {
      watchdog.changed.wait_until(hold, watchdog.deadline);
    }
  }
}

Watchdog &
TheWatchdog()
{
  // Made once and never destroyed: the thread waits on it until the program ends. The thread
  // takes no signals (those of the program's handlers stay with its own thread).
  static Watchdog * const watchdog = [] {
    auto * made = new Watchdog;
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    std::thread([made] { Watch(*made); }).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return made;
  }();
  return *watchdog;
}

// The helper is killed unless the exchange it starts ends within limit.
void
ArmWatchdog(int limit)
{
  Watchdog & watchdog = TheWatchdog();
  std::lock_guard<std::mutex> hold(watchdog.lock);
  watchdog.group = g_Helper.process;
  watchdog.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
  watchdog.fired = false;
  watchdog.changed.notify_one();
}

// Ends the watch; whether it had killed the helper.
bool
DisarmWatchdog()
{
  Watchdog & watchdog = TheWatchdog();
  std::lock_guard<std::mutex> hold(watchdog.lock);
  const bool fired = watchdog.fired;
  watchdog.group = -1;
  watchdog.fired = false;
  watchdog.changed.notify_one();
  return fired;
}

// Disarms the watchdog when an exchange ends, however it ends.
struct Exchange
{
  Exchange() = default;
  Exchange(const Exchange &) = delete;
  Exchange & operator=(const Exchange &) = delete;
  ~Exchange() { DisarmWatchdog(); }
};

// Whether the helper has ended by itself, waiting up to a second for it to do so (its end of
// the socket closes as it dies); the helper is not reaped.
bool
EndedByItself(pid_t process)
{
  for (int wait = 0; wait < 500; ++wait)
  {
    siginfo_t ended = {};
    if (waitid(P_PID, static_cast<id_t>(process), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == process)
    {
      return true;
    }
    const timespec pause = { 0, 2000000 };
    nanosleep(&pause, nullptr);
  }
  return false;
}

// Stops the helper with everything it started and reaps it; what ended it when it had ended
// by itself (ended: its answer broke off), "" when it was killed here.
std::string
StopHelper(bool ended = false)
{
  DisarmWatchdog();
  int status = 0;
  bool byItself = false;
  if (g_Helper.socket >= 0)
  {
    close(g_Helper.socket);
    byItself = ended && EndedByItself(g_Helper.process);
    kill(-g_Helper.process, SIGKILL);
    while (waitpid(g_Helper.process, &status, 0) < 0 && errno == EINTR)
    {
    }
  }
  g_Helper = Helper{};
  if (!byItself)
  {
    return "";
  }
  if (WIFSIGNALED(status))
  {
    return strsignal(WTERMSIG(status));
  }
  return WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status)) : std::string();
}

// An idle helper says nothing: one whose socket can be read or has closed has ended (killed,
// out of memory) and is reaped, and the next request starts a fresh one.
void
ReapEndedHelper()
{
  pollfd idle = { g_Helper.socket, POLLIN, 0 };
  if (g_Helper.socket >= 0 && poll(&idle, 1, 0) > 0)
  {
    StopHelper(true);
  }
}

void
GiveUpProbe(const std::string & why)
{
  StopHelper();
  g_ProbeAvailable = false;
  std::cerr << why << ": damaged image headers may end the program." << std::endl;
}

long long
NowMilliseconds()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// A helper's start-up is not a header read: it is given longer, for a machine under load,
// and said once it takes longer than a helper that starts normally.
constexpr int kStartLimitMilliseconds = 20000;
constexpr int kStartQuietMilliseconds = 2000;

// Whether the helper has something to say before deadline: false when it has not (timedOut).
bool
Readable(long long deadline, bool & timedOut)
{
  for (;;)
  {
    pollfd waiting = { g_Helper.socket, POLLIN, 0 };
    const long long left = deadline - NowMilliseconds();
    const int ready = left > 0 ? poll(&waiting, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR)
    {
      continue;
    }
    timedOut = ready == 0;
    return ready > 0;
  }
}

// The helper's next message, waiting up to limit: false when the helper has ended or
// overrun it (timedOut).
bool
Receive(probe::Message & message, bool & timedOut, int limit = probe::kTimeLimitMilliseconds)
{
  timedOut = false;
  return Readable(NowMilliseconds() + limit, timedOut) && probe::ReadMessage(g_Helper.socket, message);
}

enum class Outcome
{
  NoHelper,
  Answered,
  Crashed,
  TimedOut,
  AskAgain
};

// The helper's answer to a request: its verdict, the text or record that came with it and
// the voxels' memory file of a read (-1 none).
struct Answer
{
  char verdict = 0;
  std::string text;
  int descriptor = -1;
  std::string death; // what ended a helper that crashed
};

// Whether the helper's verdict carries a text (or a record).
bool
CarriesText(char verdict)
{
  return verdict == probe::kPluginHeader || verdict == probe::kVoxelsRead || verdict == probe::kFailed ||
         verdict == probe::kPluginRefused;
}

// Starts the helper when none runs and waits for it to say it is ready.
bool
Started()
{
  if (g_Helper.ready)
  {
    ReapEndedHelper();
  }
  if (g_Helper.socket < 0 && !SpawnHelper())
  {
    GiveUpProbe("Cannot start the header checker voxelmere-probe");
    return false;
  }
  if (g_Helper.ready)
  {
    return true;
  }
  // The helper says so once it has started; one that never does cannot be used.
  probe::Message message;
  bool timedOut = false;
  bool started = Receive(message, timedOut, kStartQuietMilliseconds);
  if (!started && timedOut)
  {
    std::cerr << "Waiting for the header checker voxelmere-probe to start (at most " << kStartLimitMilliseconds / 1000
              << " s)..." << std::endl;
    started = Receive(message, timedOut, kStartLimitMilliseconds - kStartQuietMilliseconds);
  }
  if (started && message.verdict == probe::kOtherBuild)
  {
    GiveUpProbe("The header checker voxelmere-probe beside the program belongs to another build");
    return false;
  }
  if (!started || message.verdict != probe::kReady)
  {
    GiveUpProbe(timedOut ? "The header checker voxelmere-probe did not start within " +
                             std::to_string(kStartLimitMilliseconds / 1000) + " s"
                         : std::string("The header checker voxelmere-probe did not start"));
    return false;
  }
  g_Helper.ready = true;
  return true;
}

// One request to the helper (with the voxels of a write), answered within limit.
Outcome
Ask(probe::Request request, int limit, Answer & answer, const void * voxels = nullptr, std::size_t bytes = 0)
{
  if (!Started())
  {
    return Outcome::NoHelper;
  }
  request.number = ++g_LastRequest;
  request.plugin = g_PluginUsable;
  request.seconds = static_cast<std::uint32_t>(limit / 1000 + 1);
  // One deadline for the whole exchange: the request, the voxels both ways and every answer.
  const long long deadline = NowMilliseconds() + limit;
  ArmWatchdog(limit);
  bool received = probe::SendRequest(g_Helper.socket, request) &&
                  (voxels == nullptr || probe::SendVoxels(g_Helper.socket, voxels, bytes));
  bool timedOut = false;
  bool opening = false;
  probe::Message message;
  for (;;)
  {
    received = received && Readable(deadline, timedOut) && probe::ReadMessage(g_Helper.socket, message);
    // An answer carries its request's number: one left over from an earlier request is passed by.
    if (received && message.request != request.number)
    {
      continue;
    }
    if (received && CarriesText(message.verdict))
    {
      received = probe::ReadText(g_Helper.socket, answer.text);
    }
    if (received && message.verdict == probe::kVoxelsRead)
    {
      answer.descriptor = probe::ReceiveVoxels(g_Helper.socket);
      received = answer.descriptor != -1;
    }
    if (!received || (message.verdict != probe::kOpening && message.verdict != probe::kOpened &&
                      message.verdict != probe::kPluginRefused))
    {
      break;
    }
    opening = message.verdict == probe::kOpening;
    if (message.verdict == probe::kPluginRefused)
    {
      g_PluginUsable = false;
      std::cerr << answer.text << std::endl;
    }
  }
  if (!received)
  {
    // A helper that read other headers before may have been harmed by one of them: a
    // fresh helper is asked again; so it is after the plugin crashed it as it was opened,
    // without the plugin.
    const bool harmedBefore = g_Helper.served > 0 && request.kind == probe::kReadHeader;
    timedOut = DisarmWatchdog() || timedOut;
    answer.death = StopHelper(!timedOut);
    if (answer.death.empty())
    {
      answer.death = timedOut ? "it did not finish" : "its answer broke off";
    }
    if (opening)
    {
      g_PluginUsable = false;
      std::cerr << "The image formats plugin voxelmere-formats.so beside the program crashed its helper as it was "
                   "opened (" << answer.death << "): " << kPluginFormats << " files cannot be read or written."
                << std::endl;
      return Outcome::AskAgain;
    }
    return harmedBefore ? Outcome::AskAgain : (timedOut ? Outcome::TimedOut : Outcome::Crashed);
  }
  ++g_Helper.served;
  answer.verdict = message.verdict;
  if (message.verdict != probe::kFinished && message.verdict != probe::kPluginHeader &&
      message.verdict != probe::kVoxelsRead && message.verdict != probe::kWritten)
  {
    // The helper ends after a request that was not clean.
    StopHelper();
  }
  return Outcome::Answered;
}

Outcome
AskTwice(const probe::Request & request, int limit, Answer & answer)
{
  Outcome outcome = Ask(request, limit, answer);
  if (outcome == Outcome::AskAgain)
  {
    answer = Answer{};
    outcome = Ask(request, limit, answer);
  }
  return outcome == Outcome::AskAgain ? Outcome::Crashed : outcome;
}

} // namespace

const char * const kPluginUnusable = "its format is read and written by the image formats plugin in the helper "
                                     "voxelmere-probe, and one of them cannot be used (said above).";

namespace
{
std::string
Seconds(int milliseconds)
{
  return std::to_string((milliseconds + 999) / 1000) + " s";
}

// An image IO that holds a header the helper read.
class RecordedImageIO : public itk::ImageIOBase
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(RecordedImageIO);
  using Self = RecordedImageIO;
  using Pointer = itk::SmartPointer<Self>;
  itkFactorylessNewMacro(Self);
  const char *
  GetNameOfClass() const override
  {
    return m_Class.c_str();
  }

  void
  Hold(const probe::Header & header, const std::string & name)
  {
    m_Class = header.io;
    SetFileName(name);
    SetNumberOfDimensions(static_cast<unsigned int>(header.size.size()));
    for (unsigned int axis = 0; axis < header.size.size(); ++axis)
    {
      SetDimensions(axis, static_cast<itk::SizeValueType>(header.size[axis]));
      if (axis < 3)
      {
        SetSpacing(axis, header.spacing[axis]);
        SetOrigin(axis, header.origin[axis]);
        std::vector<double> column(header.size.size(), 0.0);
        for (unsigned int row = 0; row < std::min<std::size_t>(3, header.size.size()); ++row)
        {
          column[row] = header.direction[3 * row + axis];
        }
        SetDirection(axis, column);
      }
    }
    SetComponentType(static_cast<itk::IOComponentEnum>(header.component));
    SetPixelType(static_cast<itk::IOPixelEnum>(header.pixel));
    SetNumberOfComponents(header.components);
    for (const auto & entry : header.strings)
    {
      itk::EncapsulateMetaData<std::string>(GetMetaDataDictionary(), entry.first, entry.second);
    }
  }

  bool
  CanReadFile(const char *) override
  {
    return false;
  }
  void
  ReadImageInformation() override
  {}
  void
  Read(void *) override
  {}
  bool
  CanWriteFile(const char *) override
  {
    return false;
  }
  void
  WriteImageInformation() override
  {}
  void
  Write(const void *) override
  {}

protected:
  RecordedImageIO() = default;
  ~RecordedImageIO() override = default;

private:
  std::string m_Class;
};

// Voxels in a memory file's mapping, unmapped with the container.
template <typename TPixel>
class MappedVoxels : public itk::ImportImageContainer<itk::SizeValueType, TPixel>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(MappedVoxels);
  using Self = MappedVoxels;
  using Superclass = itk::ImportImageContainer<itk::SizeValueType, TPixel>;
  using Pointer = itk::SmartPointer<Self>;
  itkFactorylessNewMacro(Self);
  itkTypeMacro(MappedVoxels, ImportImageContainer);

  void
  Adopt(void * mapping, std::size_t bytes, std::size_t count)
  {
    m_Mapping = mapping;
    m_Bytes = bytes;
    this->SetImportPointer(static_cast<TPixel *>(mapping), count, false);
  }

protected:
  MappedVoxels() = default;
  ~MappedVoxels() override
  {
    if (m_Mapping != nullptr)
    {
      munmap(m_Mapping, m_Bytes);
    }
  }

private:
  void * m_Mapping = nullptr;
  std::size_t m_Bytes = 0;
};

template <typename TPixel>
char
PixelCode()
{
  return std::is_same<TPixel, unsigned short>::value ? 's' : (std::is_same<TPixel, unsigned char>::value ? 'c' : 'f');
}

double
VoxelCount(const probe::Header & header)
{
  double count = 1.0;
  for (const std::uint64_t size : header.size)
  {
    count *= static_cast<double>(size);
  }
  return count;
}

// The image the helper's answer holds, on the mapping of its memory file; the voxels must
// be those of the header the program checked (checked), and reach the program within limit.
template <typename TPixel>
typename itk::Image<TPixel, 3>::Pointer
ImageOf(const std::string & name, const Answer & answer, const probe::Header & checked, int limit)
{
  using ImageType = itk::Image<TPixel, 3>;
  probe::Header header;
  struct stat file;
  const bool decoded = probe::Decode(answer.text, header) && header.size.size() == 3;
  std::size_t count = 0;
  std::size_t bytes = 0;
  if (decoded)
  {
    probe::VoxelBytes(header, sizeof(TPixel), count, bytes);
  }
  bool same = decoded;
  for (std::size_t axis = 0; axis < 3 && same; ++axis)
  {
    same = header.size[axis] == (axis < checked.size.size() ? checked.size[axis] : 1);
  }
  if (decoded && !same)
  {
    if (answer.descriptor >= 0)
    {
      close(answer.descriptor);
    }
    StopHelper();
    throw Failure("Could not read \"" + name + "\": " + kChangedWhileRead);
  }
  typename ImageType::Pointer image = ImageType::New();
  bool whole = false;
  if (count > 0 && answer.descriptor == probe::kVoxelsFollow)
  {
    // The bytes follow on the socket, into the image's own memory.
    typename ImageType::PixelContainer::Pointer voxels = ImageType::PixelContainer::New();
    voxels->Reserve(count, false);
    whole = probe::ReadAll(g_Helper.socket, voxels->GetBufferPointer(), bytes);
    image->SetPixelContainer(voxels);
  }
  else if (answer.descriptor >= 0)
  {
    void * mapping = count > 0 && fstat(answer.descriptor, &file) == 0 && static_cast<std::size_t>(file.st_size) == bytes
                       ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, answer.descriptor, 0)
                       : MAP_FAILED;
    close(answer.descriptor);
    if (mapping != MAP_FAILED)
    {
      typename MappedVoxels<TPixel>::Pointer voxels = MappedVoxels<TPixel>::New();
      voxels->Adopt(mapping, bytes, count);
      image->SetPixelContainer(voxels.GetPointer());
      whole = true;
    }
  }
  if (!whole)
  {
    const bool timedOut = DisarmWatchdog();
    const std::string death = StopHelper(!timedOut);
    const std::string cause = timedOut ? "did not finish within " + Seconds(limit)
                                       : "ended before its voxels reached the program whole" +
                                           (death.empty() ? std::string() : " (" + death + ")");
    throw HelperFault("Could not read \"" + name + "\": " +
                        (timedOut ? "the toolkit's reader did not finish within " + Seconds(limit) + "."
                                  : std::string("its voxels did not reach the program whole from its helper.")),
                      cause);
  }
  probe::TakeGeometry(header, image.GetPointer());
  return image;
}
} // namespace

int
HelperTimeLimit()
{
  static const int limit = [] {
    const char * set = std::getenv("VOXELMERE_HELPER_TIME_LIMIT");
    const double seconds = set != nullptr ? std::strtod(set, nullptr) : 0.0;
    return seconds > 0.0 && seconds < 3600.0 ? static_cast<int>(seconds * 1000.0) : probe::kTimeLimitMilliseconds;
  }();
  return limit;
}

Probed
ProbeHeader(const char * name, probe::Header & header)
{
  const std::string text(name);
  if (!g_ProbeAvailable || text.size() > probe::kLongestName)
  {
    return Probed::InProgram;
  }
  probe::Request request;
  request.name = text;
  Answer answer;
  const Exchange exchange;
  const int limit = HelperTimeLimit();
  switch (AskTwice(request, limit, answer))
  {
    case Outcome::NoHelper:
      return Probed::InProgram;
    case Outcome::TimedOut:
      throw HelperFault("Could not read \"" + text + "\": its header is damaged (the toolkit's reader did not finish "
                        "within " + Seconds(limit) + ").",
                        "did not finish within " + Seconds(limit));
    case Outcome::Answered:
      break;
    default:
      throw HelperFault("Could not read \"" + text + "\": its header is damaged (the toolkit's reader crashed on it).",
                        "ended as it read its header (" + answer.death + ")");
  }
  if (answer.verdict == probe::kNotFinite)
  {
    throw Failure("Could not read \"" + text + "\": " + kNonFiniteGeometry);
  }
  if (answer.verdict == probe::kPluginHeader && probe::Decode(answer.text, header))
  {
    return Probed::Plugin;
  }
  return Probed::Linked;
}

itk::ImageIOBase::Pointer
RecordedIO(const probe::Header & header, const std::string & name)
{
  RecordedImageIO::Pointer io = RecordedImageIO::New();
  io->Hold(header, name);
  return io.GetPointer();
}

bool
ForTheHelper(const std::string & name, itk::ImageIOFactory::IOFileModeEnum mode)
{
  const formats::Format * format = formats::FormatEndingName(name);
  return (format != nullptr && format->pluginFirst) || itk::ImageIOFactory::CreateImageIO(name.c_str(), mode).IsNull();
}

bool
PluginFormatsAvailable()
{
  return g_ProbeAvailable && g_PluginUsable;
}

template <typename TPixel>
typename itk::Image<TPixel, 3>::Pointer
ReadVoxelsInHelper(const std::string & name, const probe::Header & header, const std::string & path)
{
  const int limit = probe::VoxelTimeLimitMilliseconds(VoxelCount(header) * sizeof(TPixel), HelperTimeLimit());
  probe::Request request;
  request.kind = probe::kReadVoxels;
  request.pixel = PixelCode<TPixel>();
  request.name = path.empty() ? name : path;
  Answer answer;
  const Exchange exchange;
  switch (Ask(request, limit, answer))
  {
    case Outcome::NoHelper:
    case Outcome::AskAgain:
      throw HelperFault("Could not read \"" + name + "\": " + kPluginUnusable, "cannot be used (said above)");
    case Outcome::TimedOut:
      throw HelperFault("Could not read \"" + name + "\": the toolkit's reader did not finish within " +
                          Seconds(limit) + ".",
                        "did not finish within " + Seconds(limit));
    case Outcome::Answered:
      break;
    default:
      throw HelperFault("Could not read \"" + name + "\": the toolkit's reader crashed on its voxels (" + answer.death +
                          ").",
                        "ended as it read its voxels (" + answer.death + ")");
  }
  if (answer.verdict != probe::kVoxelsRead)
  {
    throw Failure("Could not read \"" + name + "\": " +
                  (answer.verdict == probe::kFailed ? answer.text : std::string("its helper did not read it.")));
  }
  return ImageOf<TPixel>(name, answer, header, limit);
}

template <typename TPixel>
typename itk::Image<TPixel, 3>::Pointer
ReadInHelper(const std::string & name)
{
  probe::Header header;
  if (ProbeHeader(name.c_str(), header) != Probed::Plugin)
  {
    throw Failure("Could not read \"" + name + "\": none of the plugin's image formats recognises it.");
  }
  return ReadVoxelsInHelper<TPixel>(name, header);
}

template <typename TPixel>
void
WriteInHelper(const itk::Image<TPixel, 3> * image, const std::string & path)
{
  if (!PluginFormatsAvailable())
  {
    throw Failure(kPluginUnusable);
  }
  probe::Header header;
  probe::RecordGeometry(image, header);
  header.component = static_cast<int>(itk::ImageIOBase::MapPixelType<TPixel>::CType);
  header.pixel = static_cast<int>(itk::IOPixelEnum::SCALAR);
  const itk::MetaDataDictionary & dictionary = image->GetMetaDataDictionary();
  for (const std::string & key : dictionary.GetKeys())
  {
    std::string value;
    if (itk::ExposeMetaData<std::string>(dictionary, key, value))
    {
      header.strings.emplace_back(key, value);
    }
  }
  const std::size_t bytes = image->GetPixelContainer()->Size() * sizeof(TPixel);
  const int limit = probe::VoxelTimeLimitMilliseconds(static_cast<double>(bytes), HelperTimeLimit());
  probe::Request request;
  request.kind = probe::kWriteVoxels;
  request.pixel = PixelCode<TPixel>();
  request.name = path;
  request.record = probe::Encode(header);
  Answer answer;
  const Exchange exchange;
  const Outcome outcome = Ask(request, limit, answer, image->GetBufferPointer(), bytes);
  switch (outcome)
  {
    case Outcome::NoHelper:
    case Outcome::AskAgain:
      throw Failure(kPluginUnusable);
    case Outcome::TimedOut:
      throw Failure("the toolkit's writer did not finish within " + Seconds(limit) + ".");
    case Outcome::Answered:
      break;
    default:
      throw Failure("the toolkit's writer crashed (" + answer.death + ").");
  }
  if (answer.verdict != probe::kWritten)
  {
    throw Failure(answer.verdict == probe::kFailed ? answer.text : std::string("its helper did not write it."));
  }
}

#define VOXELMERE_HELPER_PIXEL(TPixel)                                                                              \
  template itk::Image<TPixel, 3>::Pointer ReadVoxelsInHelper<TPixel>(const std::string &, const probe::Header &,    \
                                                                      const std::string &);                        \
  template itk::Image<TPixel, 3>::Pointer ReadInHelper<TPixel>(const std::string &);                             \
  template void WriteInHelper<TPixel>(const itk::Image<TPixel, 3> *, const std::string &);
VOXELMERE_HELPER_PIXEL(float)
VOXELMERE_HELPER_PIXEL(unsigned short)
VOXELMERE_HELPER_PIXEL(unsigned char)
