// voxelmere-probe: reads image headers for voxelmere in a process of its own, so that a
// toolkit reader that crashes or spins on a damaged header ends this process, not the
// program. voxelmere starts it with its end of a socket on descriptor 3, watches each read
// under a time limit and starts a fresh helper after any read that was not clean.

#include <csignal>
#include <cstdint>
#include <iostream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/HeaderRead.h"

int
main(int argc, char *[])
{
  struct stat connection;
  if (argc != 1 || fstat(probe::kSocket, &connection) != 0 || !S_ISSOCK(connection.st_mode))
  {
    std::cerr << "voxelmere-probe is started by voxelmere, which hands it a socket.\n";
    return 1;
  }
  // Nothing the program's own caller left open stays open here, and the helper ends with the
  // program even in the middle of a read that spins.
  close_range(probe::kSocket + 1, ~0U, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (!probe::SendMessage(probe::kSocket, probe::Message{ probe::kReady, 0 }))
  {
    return 0;
  }
  for (;;)
  {
    probe::Request request;
    if (!probe::ReadRequest(probe::kSocket, request))
    {
      return 0; // the program has ended
    }
    // The program gives up on a read after the time limit; the helper ends itself a little later.
    alarm(probe::kTimeLimitMilliseconds / 1000 + 5);
    const char verdict = probe::ReadHeader(request.name);
    alarm(0);
    // A helper goes on only after headers it read without a fault.
    if (!probe::SendMessage(probe::kSocket, probe::Message{ verdict, request.number }) || verdict != probe::kFinished)
    {
      return 0;
    }
  }
}
