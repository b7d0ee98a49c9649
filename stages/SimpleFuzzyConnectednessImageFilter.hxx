/*
 * Computes a fuzzy connectedness scene from one seed and thresholds it into a binary output.
 * GenerateData checks the variance and the seed, ComputeFuzzyScene fills m_FuzzyScene with each
 * voxel's strongest-path strength, and the output takes the inside value wherever that strength
 * exceeds the threshold's share of MaximumStrength. Grow builds the scene by bucketed best-first
 * growth from the seed. Affinity gives each neighbour pair's strength, either directly or, for
 * whole-number images of narrow span, through a table that GrowByLevels indexes with compact
 * per-voxel levels. Both requested-region overrides ask for whole images, since growth can reach
 * any voxel.
 */
#ifndef VOXELMERE_SIMPLEFUZZYCONNECTEDNESSIMAGEFILTER_HXX
#define VOXELMERE_SIMPLEFUZZYCONNECTEDNESSIMAGEFILTER_HXX

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#if defined(__linux__)
#  include <sys/mman.h>
#endif

#include "itkNumericTraits.h"

template <typename TInputImage, typename TOutputImage>
SimpleFuzzyConnectednessImageFilter<TInputImage, TOutputImage>::SimpleFuzzyConnectednessImageFilter()
{
  // The seed starts at index zero in every dimension; GenerateData rejects it if that index lies
  // outside the input's buffered region.
  m_ObjectSeed.Fill(0);
}

template <typename TInputImage, typename TOutputImage>
unsigned short
SimpleFuzzyConnectednessImageFilter<TInputImage, TOutputImage>::Affinity(double f1, double f2, double mean,
                                                                         double variance)
{
  // The strength depends only on how far the pair's average lies from mean, scaled by variance:
  // for f1 = f2 = mean the exponent is 0 and the result is MaximumStrength, and it falls towards 0
  // as the average moves away.
  const double difference = 0.5 * (f1 + f2) - mean;
  const double affinity = MaximumStrength * std::exp(-0.5 * difference * difference / variance);
  // NaN (from NaN or opposite infinite voxel values) counts as no affinity at all.
  if (!(affinity > 0.0))
  {
    return 0;
  }
  // Values at or above MaximumStrength are clamped so the result stays in the scene's range.
  if (affinity >= MaximumStrength)
  {
    return MaximumStrength;
  }
  // Anything in between is truncated towards zero, not rounded.
  return static_cast<unsigned short>(affinity);
}

template <typename TInputImage, typename TOutputImage>
void
SimpleFuzzyConnectednessImageFilter<TInputImage, TOutputImage>::AdviseLargePages(void * buffer, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Large pages are taken as 2 MiB, and only whole such blocks lying inside the buffer are
  // advised.
  const std::uintptr_t large = std::uintptr_t{ 1 } << 21;
  // begin rounds the buffer's start up and end rounds its finish down to a 2 MiB boundary: a 3 MiB
  // buffer at 0x1F0000 ends at 0x4F0000, which gives begin 0x200000 and end 0x400000, so one block
  // is advised.
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(buffer) + large - 1) & ~(large - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(buffer) + bytes) & ~(large - 1);
  // A buffer that spans no aligned block, including any buffer under 2 MiB, gets no advice.
  if (end > begin)
  {
    madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE); // only advice: failure changes nothing
  }
#else
  (void)buffer;
  (void)bytes;
#endif
}

template <typename TInputImage, typename TOutputImage>
void
SimpleFuzzyConnectednessImageFilter<TInputImage, TOutputImage>::GenerateInputRequestedRegion()
{
  Superclass::GenerateInputRequestedRegion();
  // The growth can reach any voxel of the input, so the whole image is requested; the cast is
  // needed because GetInput returns a const pointer.
  if (InputImageType * input = const_cast<InputImageType *>(this->GetInput()))
  {
    input->SetRequestedRegionToLargestPossibleRegion();
  }
}

template <typename TInputImage, typename TOutputImage>
void
SimpleFuzzyConnectednessImageFilter<TInputImage, TOutputImage>::EnlargeOutputRequestedRegion(itk::DataObject * output)
{
  Superclass::EnlargeOutputRequestedRegion(output);
  // GenerateData writes every output voxel, so the output is always produced whole.
  output->SetRequestedRegionToLargestPossibleRegion();
}

template <typename TInputImage, typename TOutputImage>
void
SimpleFuzzyConnectednessImageFilter<TInputImage, TOutputImage>::ComputeFuzzyScene(const InputImageType * input)
{
  // The scene shares the input's buffered region and geometry, so one linear offset indexes both
  // buffers alike.
  const RegionType region = input->GetBufferedRegion();
  m_FuzzyScene = FuzzySceneType::New();
  m_FuzzyScene->CopyInformation(input);
  m_FuzzyScene->SetRegions(region);
  m_FuzzyScene->Allocate();
  const InputPixelType * values = input->GetBufferPointer();
  const std::size_t count = region.GetNumberOfPixels();
  unsigned short * scene = m_FuzzyScene->GetBufferPointer();
  AdviseLargePages(scene, count * sizeof *scene);
  // Zero marks a voxel that no path has reached; Grow relies on this, since it only raises a
  // strength above what a voxel already holds.
  std::fill(scene, scene + count, static_cast<unsigned short>(0));

  // Whole-number voxel values within a span of 65535 take every affinity from a table
  // indexed by the sum of two values less twice the smallest: the sum of two such values is
  // exact, so each entry is the very number Affinity gives for any pair with that sum.
  double lowest = 0.0;
  double highest = 0.0;
  // An empty region takes the direct path.
  bool whole = count > 0;
  for (std::size_t n = 0; n < count && whole; ++n)
  {
    const double value = values[n];
    // The check stops at the first value that is fractional, NaN, infinite or outside the 32-bit
    // signed range, which also keeps the later conversions to a 64-bit integer exact; lowest and
    // highest may then be partial, but they are used only when every value passed.
    whole = value >= -2147483648.0 && value <= 2147483647.0 && value == std::floor(value);
    if (n == 0 || value < lowest)
    {
      lowest = value;
    }
    if (n == 0 || value > highest)
    {
      highest = value;
    }
  }
  if (whole && highest - lowest <= 65535.0)
  {
    // Level sums run from 0 to twice the span, so the table holds 2 * span + 1 entries: for values
    // 10 to 13 it has 7.
    std::vector<unsigned short> table(2 * static_cast<std::size_t>(highest - lowest) + 1);
    for (std::size_t sum = 0; sum < table.size(); ++sum)
    {
      // Entry sum stands for any pair whose values add to 2 * lowest + sum; Affinity uses only f1
      // + f2, so passing that total with 0 gives the same number. For values 11 and 13 with lowest
      // 10 the levels are 1 and 3, the index is 4, and the entry is Affinity(24, 0).
      table[sum] = Affinity(2.0 * lowest + static_cast<double>(sum), 0.0, m_Mean, m_Variance);
    }
    // A span of at most 255 fits each level in one byte; otherwise each takes two.
    if (highest - lowest <= 255.0)
    {
      GrowByLevels<std::uint8_t>(region, values, scene, lowest, table.data());
    }
    else
    {
      GrowByLevels<std::uint16_t>(region, values, scene, lowest, table.data());
    }
  }
  else
  {
    const double mean = m_Mean;
    const double variance = m_Variance;
    // Otherwise each pair's affinity is computed from the voxel values at the two linear offsets.
    Grow(region, values, scene, [values, mean, variance](std::uint64_t a, std::uint64_t b) {
      return Affinity(values[a], values[b], mean, variance);
    });
  }
}

template <typename TInputImage, typename TOutputImage>
template <typename TLevel>
void
SimpleFuzzyConnectednessImageFilter<TInputImage, TOutputImage>::GrowByLevels(const RegionType & region,
                                                                             const InputPixelType * values,
                                                                             unsigned short * scene, double lowest,
                                                                             const unsigned short * table)
{
  // Each voxel's value less the smallest, in as few bytes as it needs: less memory to wait for.
  const std::size_t count = region.GetNumberOfPixels();
  // One level per voxel, in the buffer's order, indexed by the same linear offsets as the scene.
  std::unique_ptr<TLevel[]> levels(new TLevel[count]);
  AdviseLargePages(levels.get(), count * sizeof(TLevel));
  // lowest is whole and within the 32-bit range, so this conversion is exact.
  const auto low = static_cast<std::int64_t>(lowest);
  for (std::size_t n = 0; n < count; ++n)
  {
    // Each difference lies between 0 and the span that ComputeFuzzyScene checked, so it fits
    // TLevel.
    levels[n] = static_cast<TLevel>(static_cast<std::int64_t>(values[n]) - low);
  }
  const TLevel * level = levels.get();
  // The table index is the sum of the two levels, matching how ComputeFuzzyScene filled the table.
  Grow(region, level, scene,
       [level, table](std::uint64_t a, std::uint64_t b) { return table[std::size_t{ level[a] } + level[b]]; });
}

template <typename TInputImage, typename TOutputImage>
template <typename TData, typename TAffinity>
void
SimpleFuzzyConnectednessImageFilter<TInputImage, TOutputImage>::Grow(const RegionType & region, const TData * data,
                                                                     unsigned short * scene, TAffinity affinity)
{
  // A voxel travels as its coordinates packed into one word, each in a bit field wide
  // enough for its extent, so that neighbours and borders need no division.
  std::uint64_t size[ImageDimension];
  std::uint64_t stride[ImageDimension];
  unsigned int shift[ImageDimension];
  std::uint64_t mask[ImageDimension];
  // step ends as the total voxel count, and stride[d] is the linear distance between neighbours
  // along d.
  std::uint64_t step = 1;
  unsigned int bits = 0;
  for (unsigned int d = 0; d < ImageDimension; ++d)
  {
    size[d] = region.GetSize(d);
    stride[d] = step;
    step *= size[d];
    shift[d] = bits;
    unsigned int width = 0;
    // width is the fewest bits that hold every coordinate from 0 to size - 1: a size of 5 needs 3
    // bits and mask 7, and a size of 1 needs no bits and mask 0.
    while (width < 64 && (std::uint64_t{ 1 } << width) < size[d])
    {
      ++width;
    }
    mask[d] = width < 64 ? (std::uint64_t{ 1 } << width) - 1 : ~std::uint64_t{ 0 };
    bits += width;
  }
  // A 256 by 256 by 100 region takes 8 + 8 + 7 = 23 bits; only regions whose widths add up past 64
  // are refused.
  if (bits > 64)
  {
    itkExceptionMacro(<< "The image region " << region.GetSize() << " is too large for the fuzzy scene.");
  }
  std::uint64_t start = 0;
  std::uint64_t seed = 0;
  for (unsigned int d = 0; d < ImageDimension; ++d)
  {
    // The seed is made relative to the region's start; start holds it packed and seed holds it as
    // a linear offset.
    const auto coordinate = static_cast<std::uint64_t>(m_ObjectSeed[d] - region.GetIndex(d));
    start |= coordinate << shift[d];
    seed += coordinate * stride[d];
  }
  // Tentative voxels filed by strength, strongest first: strengths only fall as voxels
  // settle, so one cursor moves down the buckets once. A voxel whose strength rose after it
  // was filed stays behind in its old bucket and is skipped there.
  std::vector<std::vector<std::uint64_t>> buckets(std::size_t{ MaximumStrength } + 1);
  // Unpacks a word into its linear offset.
  auto offset = [&](std::uint64_t packed) {
    std::uint64_t voxel = 0;
    for (unsigned int d = 0; d < ImageDimension; ++d)
    {
      voxel += ((packed >> shift[d]) & mask[d]) * stride[d];
    }
    return voxel;
  };
  auto prefetch = [data, scene](std::uint64_t voxel) {
    __builtin_prefetch(&scene[voxel], 1);
    __builtin_prefetch(&data[voxel]);
  };
  // How many entries below the back of the bucket are fetched early.
  constexpr std::size_t Ahead = 4;
  scene[seed] = MaximumStrength;
  buckets[MaximumStrength].push_back(start);

  // Strength 0 is never processed, so voxels reached only with no affinity stay at 0 and spread
  // nothing.
  for (long strength = MaximumStrength; strength > 0; --strength)
  {
    std::vector<std::uint64_t> & bucket = buckets[strength];
    // through never exceeds strength, so new entries land in this bucket or lower ones; an entry
    // that ties lands here, which is why the bucket is drained until empty rather than walked
    // once.
    while (!bucket.empty())
    {
      // Waiting for memory is most of the cost: fetch ahead the voxel that comes a few
      // entries later, and its neighbours across rows and slices.
      if (bucket.size() > Ahead)
      {
        // Entries are popped from the back, so this one is taken Ahead pops later, unless newer
        // entries push it further back.
        const std::uint64_t later = offset(bucket[bucket.size() - 1 - Ahead]);
        prefetch(later);
        // Neighbours along the first dimension sit next to the voxel in memory, so only the other
        // dimensions are fetched; the two checks keep the offsets inside the buffer.
        for (unsigned int d = 1; d < ImageDimension; ++d)
        {
          if (later >= stride[d])
          {
            prefetch(later - stride[d]);
          }
          if (later + stride[d] < step)
          {
            prefetch(later + stride[d]);
          }
        }
      }
      const std::uint64_t packed = bucket.back();
      bucket.pop_back();
      std::uint64_t coordinate[ImageDimension];
      std::uint64_t voxel = 0;
      for (unsigned int d = 0; d < ImageDimension; ++d)
      {
        coordinate[d] = (packed >> shift[d]) & mask[d];
        voxel += coordinate[d] * stride[d];
      }
      if (scene[voxel] != strength)
      {
        continue; // a stale entry: the voxel settled with a stronger path
      }
      for (unsigned int d = 0; d < ImageDimension; ++d)
      {
        for (int side = 0; side < 2; ++side)
        {
          // Borders are found from the unpacked coordinates, not by dividing the offset.
          if (side == 0 ? coordinate[d] == 0 : coordinate[d] + 1 == size[d])
          {
            continue;
          }
          const std::uint64_t neighbour = side == 0 ? voxel - stride[d] : voxel + stride[d];
          // Settled neighbours, and those that already hold at least this strength,
          // cannot gain through this voxel.
          const unsigned short held = scene[neighbour];
          if (held >= strength)
          {
            continue;
          }
          // A path through this voxel is only as strong as its weakest link: the voxel's own
          // strength or the pair's affinity.
          const unsigned short through =
            std::min(static_cast<unsigned short>(strength), affinity(voxel, neighbour));
          if (through > held)
          {
            scene[neighbour] = through;
            const std::uint64_t unit = std::uint64_t{ 1 } << shift[d];
            // The voxel is not on that border, so adding or taking one unit changes only field d,
            // with no carry into the next field.
            buckets[through].push_back(side == 0 ? packed - unit : packed + unit);
          }
        }
      }
    }
    // Swapping with an empty vector releases the storage, which clear would keep.
    std::vector<std::uint64_t>().swap(bucket); // never filled again
  }
}

template <typename TInputImage, typename TOutputImage>
void
SimpleFuzzyConnectednessImageFilter<TInputImage, TOutputImage>::GenerateData()
{
  const InputImageType * input = this->GetInput();
  // Written this way so that NaN is refused too; a variance of 0 or below would break the exponent
  // in Affinity.
  if (!(m_Variance > 0.0))
  {
    itkExceptionMacro(<< "The variance of the fuzzy affinity must be greater than 0; it is " << m_Variance << ".");
  }
  const RegionType region = input->GetBufferedRegion();
  // The seed must lie in the buffered region, whose start need not be zero.
  if (!region.IsInside(m_ObjectSeed))
  {
    itkExceptionMacro(<< "The object seed " << m_ObjectSeed << " lies outside the image region, which starts at "
                      << region.GetIndex() << " with size " << region.GetSize() << ".");
  }
  ComputeFuzzyScene(input);

  this->AllocateOutputs();
  OutputImageType * output = this->GetOutput();
  // The scene and the output are walked with one linear offset, so their regions must match.
  if (output->GetBufferedRegion() != region)
  {
    itkExceptionMacro(<< "The output region " << output->GetBufferedRegion() << " differs from the input's.");
  }
  // cut is a share of MaximumStrength and the test is strict: a threshold of 0 leaves out only
  // unreached voxels, and a threshold below 0 puts every voxel inside.
  const double cut = MaximumStrength * m_Threshold;
  const OutputPixelType inside = itk::NumericTraits<OutputPixelType>::max();
  const OutputPixelType outside = itk::NumericTraits<OutputPixelType>::ZeroValue();
  const unsigned short * scene = m_FuzzyScene->GetBufferPointer();
  OutputPixelType * out = output->GetBufferPointer();
  const std::size_t count = region.GetNumberOfPixels();
  AdviseLargePages(out, count * sizeof *out);
  for (std::size_t n = 0; n < count; ++n)
  {
    out[n] = scene[n] > cut ? inside : outside;
  }
}

template <typename TInputImage, typename TOutputImage>
void
SimpleFuzzyConnectednessImageFilter<TInputImage, TOutputImage>::PrintSelf(std::ostream & os, itk::Indent indent) const
{
  Superclass::PrintSelf(os, indent);
  os << indent << "ObjectSeed: " << m_ObjectSeed << std::endl;
  os << indent << "Mean: " << m_Mean << std::endl;
  os << indent << "Variance: " << m_Variance << std::endl;
  os << indent << "Threshold: " << m_Threshold << std::endl;
}

#endif
