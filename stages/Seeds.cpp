/*
 * Reads seed voxel indices from standard input and checks them against an image before a seeded
 * operation runs. Constructing a SeedList prompts at once. With a negative count it first asks how
 * many seeds, then asks x, y and z for each through AskIndex. RunSeededOperation plugs this into
 * the run loop: askOnce builds the list from the input image, and every later build hands that
 * same list to the pipeline.
 */
#include "stages/Seeds.h"

#include <iostream>
#include <limits>
#include <sstream>

#include "base/Failure.h"
#include "base/Limits.h"
#include "shell/Prompts.h"

namespace
{
// Asks one index of a seed until a whole number of 32-bit range is typed. After the
// last index of a seed the one character that follows it (the line end) is consumed.
std::int32_t
AskIndex(int seed, const char * axis, bool last)
{
  for (;;)
  {
    std::cout << "Seed " << seed << " " << axis << ":" << std::flush;
    long long value = 0;
    if (ReadIntegerLeavingLineEnd(value))
    {
      // A typed 3000000000 fails here, since it exceeds 2147483647, and the index is asked again.
      if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max())
      {
        if (last)
        {
          ConsumeOne();
        }
        return static_cast<std::int32_t>(value);
      }
      // A number out of range: drop the rest of its line, as for a reply that is no number.
      std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    std::cout << "\nPlease type a whole voxel index.\n";
  }
}
} // namespace

SeedList::SeedList(int count, int maximum)
  : m_Count(count)
  , m_Maximum(maximum)
{
  Prompt();
}

void
SeedList::Prompt()
{
  std::cout << "This operation requires seeding:\n";
  // Only an accepted answer ends this loop. A negative answer, or one above a set maximum, is
  // asked again without any message.
  while (m_Count < 0)
  {
    std::cout << "How many seeds are you entering? ";
    if (m_Maximum == -1)
    {
      std::cout << "No Maximum. \n";
    }
    else
    {
      std::cout << "(Max:" << m_Maximum << ")\n";
    }
    long long answer = -1;
    if (!ReadInteger(answer))
    {
      std::cout << "Please type a whole number of seeds.\n";
      continue;
    }
    if (answer < 0 || (m_Maximum != -1 && answer > m_Maximum))
    {
      continue;
    }
    if (answer > LargestSeedCount())
    {
      std::cout << "There can be at most " << LargestSeedCount()
                << " seeds: more do not fit in this machine's memory.\n";
      continue;
    }
    m_Count = static_cast<int>(answer);
  }
  // Clearing makes a repeated Prompt replace the seeds rather than append to them.
  m_Seeds.clear();
  for (int i = 0; i < m_Count; ++i)
  {
    const std::int32_t x = AskIndex(i, "x", false);
    const std::int32_t y = AskIndex(i, "y", false);
    const std::int32_t z = AskIndex(i, "z", true);
    m_Seeds.emplace_back(x, y, z);
    std::cout << "\n";
  }
}

void
SeedList::CheckInside(const ImageType * image) const
{
  if (image == nullptr)
  {
    throw Failure("There is no scratch image to place the seeds in.");
  }
  const ImageType::RegionType region = image->GetBufferedRegion();
  for (int i = 0; i < m_Count; ++i)
  {
    const SeedPoint & seed = GetSeed(i);
    if (!region.IsInside(seed.ToIndex()))
    {
      const ImageType::IndexType first = region.GetIndex();
      std::ostringstream text;
      // The last index on each axis is first plus size minus 1, widened to long long. For example,
      // start 0 and size 64 give 63.
      text << "Seed " << i << " (" << seed.m_X << ", " << seed.m_Y << ", " << seed.m_Z
           << ") lies outside the image, whose index runs from (" << first[0] << ", " << first[1] << ", " << first[2]
           << ") to (" << first[0] + static_cast<long long>(region.GetSize(0)) - 1 << ", "
           << first[1] + static_cast<long long>(region.GetSize(1)) - 1 << ", "
           << first[2] + static_cast<long long>(region.GetSize(2)) - 1 << ").";
      throw Failure(text.str());
    }
  }
}

std::unique_ptr<SeedList>
AskSeeds(int count, const ImageType * image)
{
  // A maximum of -1 leaves LargestSeedCount as the only bound on an asked count.
  auto seeds = std::make_unique<SeedList>(count, -1);
  seeds->CheckInside(image);
  return seeds;
}

void
RunSeededOperation(const ParameterTable & parameters, int count, SeededPipeline pipeline, bool ranged)
{
  std::unique_ptr<SeedList> seeds;
  OperationSpec spec;
  spec.parameters = parameters;
  // seeds is captured by reference and stays null until askOnce runs, so build dereferences it
  // only after askOnce has filled it.
  spec.askOnce = [&](const ImageType * input) { seeds = AskSeeds(count, input); };
  spec.build = [&](const ImageType * input, const ParameterValues & values) { return pipeline(input, values, *seeds); };
  RunOperation(spec, ranged);
}
