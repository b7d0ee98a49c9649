#ifndef VOXELMERE_SEEDS_H
#define VOXELMERE_SEEDS_H

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "itkIndex.h"
#include "shell/Images.h"
#include "shell/RunLoop.h"

// One seed: a voxel index of the scratch image.
struct SeedPoint
{
  SeedPoint() = default;
  SeedPoint(std::int32_t x, std::int32_t y, std::int32_t z)
    : m_X(x)
    , m_Y(y)
    , m_Z(z)
  {}
  itk::Index<3> ToIndex() const
  {
    itk::Index<3> index;
    index[0] = m_X;
    index[1] = m_Y;
    index[2] = m_Z;
    return index;
  }

  std::int32_t m_X = 0;
  std::int32_t m_Y = 0;
  std::int32_t m_Z = 0;
};

// The seeds of one operation; constructing the list asks the user for them.
class SeedList
{
public:
  // A count of 0 or more fixes the number of seeds; a negative count asks it.
  // A maximum of -1 means no maximum.
  SeedList(int count, int maximum);
  // Seeds given, not asked (for running a pipeline directly).
  explicit SeedList(std::vector<SeedPoint> seeds)
    : m_Count(static_cast<int>(seeds.size()))
    , m_Maximum(-1)
    , m_Seeds(std::move(seeds))
  {}

  void Prompt();
  int GetCount() const { return m_Count; }
  // i from 0 to GetCount() - 1; any other i fails with std::out_of_range.
  const SeedPoint & GetSeed(int i) const { return m_Seeds.at(static_cast<std::size_t>(i)); }

  // Fails, naming the seed and the image's index range, when a seed lies outside image.
  void CheckInside(const ImageType * image) const;

private:
  int m_Count;
  int m_Maximum;
  std::vector<SeedPoint> m_Seeds;
};

// Asks the seeds of one operation (a negative count: the user says how many) and refuses
// any that lies outside the image it runs on.
std::unique_ptr<SeedList> AskSeeds(int count, const ImageType * image);

// A seeded pipeline: the input image, the typed values and the seeds give the output.
using SeededPipeline = ImageType::Pointer (*)(const ImageType * input, const ParameterValues & values,
                                              const SeedList & seeds);

// The run loop with the seeds asked once, after the parameters (a negative count: the user
// says how many). Seeds outside the input image are refused there, before the operation
// input is stored.
void RunSeededOperation(const ParameterTable & parameters, int count, SeededPipeline pipeline, bool ranged);

// The runner of a record whose pipeline takes count seeds.
template <int Count, SeededPipeline P>
void
RunSeeded(const Operation & operation, bool ranged)
{
  RunSeededOperation(operation.parameters, Count, P, ranged);
}

#endif
