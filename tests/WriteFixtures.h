#ifndef VOXELMERE_TESTS_WRITE_FIXTURES_H
#define VOXELMERE_TESTS_WRITE_FIXTURES_H

#include <dirent.h>
#include <string>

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

#endif
