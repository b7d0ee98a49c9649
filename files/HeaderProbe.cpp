#include "files/HeaderProbe.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "base/Failure.h"
#include "files/ExtraFormats.h"
#include "files/HeaderRead.h"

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
  char * arguments[] = { const_cast<char *>("voxelmere-probe"), nullptr };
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

void
StopHelper()
{
  if (g_Helper.socket >= 0)
  {
    close(g_Helper.socket);
    kill(-g_Helper.process, SIGKILL);
    while (waitpid(g_Helper.process, nullptr, 0) < 0 && errno == EINTR)
    {
    }
  }
  g_Helper = Helper{};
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

// The helper's next message, waiting up to limit: false when the helper has ended or
// overrun it (timedOut).
bool
Receive(probe::Message & message, bool & timedOut, int limit = probe::kTimeLimitMilliseconds)
{
  timedOut = false;
  const long long deadline = NowMilliseconds() + limit;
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
    return ready > 0 && probe::ReadMessage(g_Helper.socket, message);
  }
}

enum class Outcome
{
  NoHelper,
  Finished,
  NotFinite,
  Crashed,
  TimedOut,
  AskAgain
};

// One request to the helper, started first when none runs.
Outcome
Ask(const std::string & name)
{
  if (g_Helper.socket < 0 && !SpawnHelper())
  {
    GiveUpProbe("Cannot start the header checker voxelmere-probe");
    return Outcome::NoHelper;
  }
  const std::uint32_t request = ++g_LastRequest;
  const bool sent = probe::SendRequest(g_Helper.socket, probe::Request{ request, name });
  probe::Message message;
  bool timedOut = false;
  if (!g_Helper.ready)
  {
    // The helper says so once it has started; one that never does cannot be used.
    bool started = Receive(message, timedOut, kStartQuietMilliseconds);
    if (!started && timedOut)
    {
      std::cerr << "Waiting for the header checker voxelmere-probe to start (at most "
                << kStartLimitMilliseconds / 1000 << " s)..." << std::endl;
      started = Receive(message, timedOut, kStartLimitMilliseconds - kStartQuietMilliseconds);
    }
    if (!started || message.verdict != probe::kReady)
    {
      GiveUpProbe(timedOut ? "The header checker voxelmere-probe did not start within " +
                               std::to_string(kStartLimitMilliseconds / 1000) + " s"
                           : std::string("The header checker voxelmere-probe did not start"));
      return Outcome::NoHelper;
    }
    g_Helper.ready = true;
  }
  // An answer carries its request's number: one left over from an earlier request is passed by.
  bool received = sent;
  do
  {
    received = received && Receive(message, timedOut);
  } while (received && message.request != request);
  if (!received)
  {
    // A helper that read other headers before may have been harmed by one of them: a
    // fresh helper is asked again.
    const bool harmedBefore = g_Helper.served > 0;
    StopHelper();
    return harmedBefore ? Outcome::AskAgain : (timedOut ? Outcome::TimedOut : Outcome::Crashed);
  }
  ++g_Helper.served;
  if (message.verdict != probe::kFinished)
  {
    // The helper ends after a read that was not clean.
    StopHelper();
  }
  return message.verdict == probe::kNotFinite ? Outcome::NotFinite : Outcome::Finished;
}
} // namespace

bool
ProbeHeader(const char * name)
{
  const std::string text(name);
  if (!g_ProbeAvailable || text.size() > probe::kLongestName)
  {
    return false;
  }
  Outcome outcome = Ask(text);
  if (outcome == Outcome::AskAgain)
  {
    outcome = Ask(text);
  }
  switch (outcome)
  {
    case Outcome::NoHelper:
      return false;
    case Outcome::Crashed:
    case Outcome::AskAgain:
      throw Failure("Could not read \"" + text + "\": its header is damaged (the toolkit's reader crashed on it).");
    case Outcome::TimedOut:
      throw Failure("Could not read \"" + text + "\": its header is damaged (the toolkit's reader did not finish within " +
                    std::to_string(probe::kTimeLimitMilliseconds / 1000) + " s).");
    case Outcome::NotFinite:
      throw Failure("Could not read \"" + text + "\": " + kNonFiniteGeometry);
    default:
      return true;
  }
}
