/*
 * Checks before a write that the file's folder, under its free disk space and the process's file
 * size limit, has room for the voxel bytes plus a 1 MiB allowance, and throws a Failure otherwise.
 */
#include "files/WriteRoom.h"

#include <algorithm>
#include <string>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include "base/Failure.h"

namespace
{
// What HDF5 (under MINC too) adds to the voxels: its superblock, groups and the metadata.
constexpr unsigned long long kContainerBytes = 1 << 20;
} // namespace

void
CheckRoomFor(const std::string & name, unsigned long long bytes)
{
  const std::string::size_type slash = name.rfind('/');
  // The folder keeps its trailing slash: "out/scan.mnc" gives "out/", and a bare name gives ".".
  const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  const unsigned long long needed = bytes + kContainerBytes;
  struct statvfs disk;
  struct rlimit limit;
  // Room starts unbounded, so a failed statvfs or getrlimit lets the write go ahead.
  unsigned long long room = ~0ULL;
  if (statvfs(folder.c_str(), &disk) == 0)
  {
    room = static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize;
  }
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
  {
    room = std::min<unsigned long long>(room, limit.rlim_cur);
  }
  if (room < needed)
  {
    throw Failure("Cannot write \"" + name + "\": it needs about " + std::to_string(needed) + " bytes and the disk (or " +
                  "the file size limit) leaves " + std::to_string(room) + "; nothing was replaced.");
  }
}
