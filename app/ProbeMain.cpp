// voxelmere-probe: reads image headers for voxelmere in a process of its own, and reads and
// writes the voxels of the plugin's formats, so that a toolkit reader or writer that crashes,
// aborts or spins ends this process, not the program. voxelmere starts it with its end of a
// socket on descriptor 3 and its build identifier as the argument, watches each request under
// a time limit and starts a fresh helper after any request that was not clean.

#include <csignal>
#include <cstdint>
#include <iostream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/BuildId.h"
#include "files/ExtraFormats.h"

int
main(int argc, char * argv[])
{
  struct stat connection;
  if (argc != 2 || fstat(probe::kSocket, &connection) != 0 || !S_ISSOCK(connection.st_mode))
  {
    std::cerr << "voxelmere-probe is started by voxelmere, which hands it a socket.\n";
    return 1;
  }
  // Nothing the program's own caller left open stays open here, and the helper ends with the
  // program even in the middle of a read that spins.
  close_range(probe::kSocket + 1, ~0U, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A file size limit fails the write rather than ending the helper.
  std::signal(SIGXFSZ, SIG_IGN);
  const bool sameBuild = std::strcmp(argv[1], kBuildId) == 0;
  if (!probe::SendMessage(probe::kSocket, probe::Message{ sameBuild ? probe::kReady : probe::kOtherBuild, 0 }) ||
      !sameBuild)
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
    const int descriptor = request.kind == probe::kWriteVoxels ? probe::ReceiveVoxels(probe::kSocket) : -1;
    // The program gives up on a request after its time limit; the helper ends itself a little later.
    alarm(request.seconds + 5);
    const bool clean = helper::Serve(request, descriptor);
    alarm(0);
    if (descriptor >= 0)
    {
      close(descriptor);
    }
    // A helper goes on only after requests it served without a fault; the libraries' own
    // clean-up at exit is not run after one (HDF5's can crash after a failed write).
    if (!clean)
    {
      _exit(0);
    }
  }
}
