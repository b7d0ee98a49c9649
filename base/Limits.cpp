#include "base/Limits.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <unistd.h>

#include "base/Convert.h"

namespace
{
// Where the system does not give its memory, the limits assume this much.
constexpr double kAssumedMemoryBytes = 4.0e9;

// What one kernel or seed list may take: half the physical memory, the other half holding
// the images an operation keeps beside it (scratch, snapshot, operation input and output).
double
UsableMemoryBytes()
{
  const double memory = PhysicalMemoryBytes();
  return (memory > 0.0 ? memory : kAssumedMemoryBytes) / 2.0;
}

// The largest radius r for which (2r + 1)^power times across elements fit in memory.
long long
LargestRadius(double across, int power)
{
  const double elements = UsableMemoryBytes() / kBytesPerNeighbourhoodElement / across;
  const double width = std::floor(std::pow(elements, 1.0 / power));
  long long radius = width < 1.0 ? -1 : static_cast<long long>((width - 1.0) / 2.0);
  // pow rounds: step back until the radius fits, forward while the next one does.
  while (radius >= 0 && std::pow(2.0 * radius + 1.0, power) > elements)
  {
    --radius;
  }
  while (std::pow(2.0 * radius + 3.0, power) <= elements)
  {
    ++radius;
  }
  return radius;
}
} // namespace

double
PhysicalMemoryBytes()
{
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && pageSize > 0 ? static_cast<double>(pages) * static_cast<double>(pageSize) : 0.0;
}

unsigned int
ToBallRadius(double value, const char * name)
{
  return static_cast<unsigned int>(ToWhole(value, name, 0, LargestRadius(1.0, 3)));
}

unsigned long
ToBoxRadius(double value, const char * name, double across)
{
  return static_cast<unsigned long>(ToWhole(value, name, 0, LargestRadius(across, 1)));
}

long long
LargestSeedCount()
{
  const double fit = std::floor(UsableMemoryBytes() / kBytesPerSeed);
  const double largest = std::numeric_limits<int>::max();
  return static_cast<long long>(fit < largest ? fit : largest);
}

long long
LargestPassCount(long long voxels)
{
  const double passes =
    std::floor(kLongestRunSeconds / (kSecondsPerVoxelPass * static_cast<double>(voxels > 0 ? voxels : 1)));
  const double largest = std::numeric_limits<std::uint32_t>::max();
  return static_cast<long long>(passes < largest ? passes : largest);
}
