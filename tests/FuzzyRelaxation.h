#ifndef VOXELMERE_FUZZYRELAXATION_H
#define VOXELMERE_FUZZYRELAXATION_H

// The fuzzy scene the slow, plain way, as a yardstick for the project's filter: Udupa and
// Samarasekera's relaxation with a first-in first-out queue of voxels that may gain, until
// the queue is empty. It knows nothing of the filter's code and shares none of it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <vector>

namespace fuzzyrelaxation
{
// 65535 * exp(-0.5 * ((f1 + f2) / 2 - mean)^2 / variance), truncated; NaN counts as 0.
inline unsigned short
Affinity(double f1, double f2, double mean, double variance)
{
  const double d = (f1 + f2) / 2.0 - mean;
  const double affinity = 65535.0 * std::exp(-0.5 * d * d / variance);
  if (!(affinity > 0.0))
  {
    return 0;
  }
  return static_cast<unsigned short>(std::min(affinity, 65535.0));
}

// The strongest-path strength from the seed to every voxel of the image's buffered region,
// in the buffer's order: 65535 at the seed, 0 where no path of non-zero strength arrives.
template <typename TImage>
std::vector<unsigned short>
FifoScene(const TImage * image, const typename TImage::IndexType & seed, double mean, double variance)
{
  constexpr unsigned int dimension = TImage::ImageDimension;
  const typename TImage::RegionType region = image->GetBufferedRegion();
  const auto * values = image->GetBufferPointer();
  std::size_t size[dimension];
  std::size_t stride[dimension];
  std::size_t start = 0;
  std::size_t count = 1;
  for (unsigned int d = 0; d < dimension; ++d)
  {
    size[d] = region.GetSize(d);
    stride[d] = count;
    start += static_cast<std::size_t>(seed[d] - region.GetIndex(d)) * count;
    count *= size[d];
  }
  std::vector<unsigned short> scene(count, 0);
  std::deque<std::size_t> queue;
  scene[start] = 65535;
  // The seed's neighbours first; then each voxel taken from the queue takes the strongest
  // of its neighbours' strengths through their affinities and, when that raises its own,
  // queues every neighbour that it raises in turn.
  auto neighbours = [&](std::size_t voxel, auto && visit) {
    std::size_t rest = voxel;
    for (unsigned int d = 0; d < dimension; ++d)
    {
      const std::size_t coordinate = rest % size[d];
      rest /= size[d];
      if (coordinate > 0)
      {
        visit(voxel - stride[d]);
      }
      if (coordinate + 1 < size[d])
      {
        visit(voxel + stride[d]);
      }
    }
  };
  neighbours(start, [&](std::size_t n) {
    if (Affinity(values[start], values[n], mean, variance) > 0)
    {
      queue.push_back(n);
    }
  });
  while (!queue.empty())
  {
    const std::size_t voxel = queue.front();
    queue.pop_front();
    unsigned short strongest = 0;
    neighbours(voxel, [&](std::size_t n) {
      strongest = std::max(strongest, std::min(scene[n], Affinity(values[voxel], values[n], mean, variance)));
    });
    if (strongest <= scene[voxel])
    {
      continue;
    }
    scene[voxel] = strongest;
    neighbours(voxel, [&](std::size_t n) {
      if (std::min(strongest, Affinity(values[voxel], values[n], mean, variance)) > scene[n])
      {
        queue.push_back(n);
      }
    });
  }
  return scene;
}
} // namespace fuzzyrelaxation

#endif
