#ifndef VOXELMERE_SIMPLEFUZZYCONNECTEDNESSIMAGEFILTER_HXX
#define VOXELMERE_SIMPLEFUZZYCONNECTEDNESSIMAGEFILTER_HXX

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "itkImageRegionConstIterator.h"
#include "itkImageRegionIterator.h"
#include "itkNumericTraits.h"

template <typename TInputImage, typename TOutputImage>
SimpleFuzzyConnectednessImageFilter<TInputImage, TOutputImage>::SimpleFuzzyConnectednessImageFilter()
{
  m_ObjectSeed.Fill(0);
}

template <typename TInputImage, typename TOutputImage>
unsigned short
SimpleFuzzyConnectednessImageFilter<TInputImage, TOutputImage>::Affinity(double f1, double f2, double mean,
                                                                         double variance)
{
  const double difference = 0.5 * (f1 + f2) - mean;
  const double affinity = MaximumStrength * std::exp(-0.5 * difference * difference / variance);
  // NaN (from NaN or opposite infinite voxel values) counts as no affinity at all.
  if (!(affinity > 0.0))
  {
    return 0;
  }
  if (affinity >= MaximumStrength)
  {
    return MaximumStrength;
  }
  return static_cast<unsigned short>(affinity);
}

template <typename TInputImage, typename TOutputImage>
void
SimpleFuzzyConnectednessImageFilter<TInputImage, TOutputImage>::GenerateInputRequestedRegion()
{
  Superclass::GenerateInputRequestedRegion();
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
  output->SetRequestedRegionToLargestPossibleRegion();
}

template <typename TInputImage, typename TOutputImage>
void
SimpleFuzzyConnectednessImageFilter<TInputImage, TOutputImage>::ComputeFuzzyScene(const InputImageType * input)
{
  const RegionType region = input->GetBufferedRegion();
  m_FuzzyScene = FuzzySceneType::New();
  m_FuzzyScene->CopyInformation(input);
  m_FuzzyScene->SetRegions(region);
  m_FuzzyScene->Allocate();
  m_FuzzyScene->FillBuffer(0);

  std::uint64_t size[ImageDimension];
  std::uint64_t stride[ImageDimension];
  std::uint64_t seed = 0;
  std::uint64_t step = 1;
  for (unsigned int d = 0; d < ImageDimension; ++d)
  {
    size[d] = region.GetSize(d);
    stride[d] = step;
    seed += static_cast<std::uint64_t>(m_ObjectSeed[d] - region.GetIndex(d)) * step;
    step *= size[d];
  }

  const typename InputImageType::PixelType * values = input->GetBufferPointer();
  unsigned short * scene = m_FuzzyScene->GetBufferPointer();

  // The tentative voxels in strongest-first order: a max-heap of the strengths that some
  // tentative voxel holds, and for each strength the voxels that were given it. A voxel
  // whose strength rose after it was filed stays behind in its old bucket and is skipped.
  std::vector<unsigned short> strengths;
  std::vector<std::vector<std::uint64_t>> buckets(std::size_t{ MaximumStrength } + 1);
  auto file = [&](unsigned short strength, std::uint64_t voxel) {
    std::vector<std::uint64_t> & bucket = buckets[strength];
    if (bucket.empty())
    {
      strengths.push_back(strength);
      std::push_heap(strengths.begin(), strengths.end());
    }
    bucket.push_back(voxel);
  };
  scene[seed] = MaximumStrength;
  file(MaximumStrength, seed);

  while (!strengths.empty())
  {
    const unsigned short strength = strengths.front();
    std::vector<std::uint64_t> & bucket = buckets[strength];
    const std::uint64_t voxel = bucket.back();
    bucket.pop_back();
    if (bucket.empty())
    {
      std::pop_heap(strengths.begin(), strengths.end());
      strengths.pop_back();
    }
    if (strength != scene[voxel])
    {
      continue; // a stale entry: the voxel settled with a stronger path
    }
    const double value = values[voxel];
    std::uint64_t rest = voxel;
    for (unsigned int d = 0; d < ImageDimension; ++d)
    {
      const std::uint64_t coordinate = rest % size[d];
      rest /= size[d];
      for (int side = 0; side < 2; ++side)
      {
        if (side == 0 ? coordinate == 0 : coordinate + 1 == size[d])
        {
          continue;
        }
        const std::uint64_t neighbour = side == 0 ? voxel - stride[d] : voxel + stride[d];
        // Settled neighbours, and those that already hold at least this strength,
        // cannot gain through this voxel.
        if (scene[neighbour] >= strength)
        {
          continue;
        }
        const unsigned short through =
          std::min(strength, Affinity(value, values[neighbour], m_Mean, m_Variance));
        if (through > scene[neighbour])
        {
          scene[neighbour] = through;
          file(through, neighbour);
        }
      }
    }
  }
}

template <typename TInputImage, typename TOutputImage>
void
SimpleFuzzyConnectednessImageFilter<TInputImage, TOutputImage>::GenerateData()
{
  const InputImageType * input = this->GetInput();
  if (!(m_Variance > 0.0))
  {
    itkExceptionMacro(<< "The variance of the fuzzy affinity must be greater than 0; it is " << m_Variance << ".");
  }
  const RegionType region = input->GetBufferedRegion();
  if (!region.IsInside(m_ObjectSeed))
  {
    itkExceptionMacro(<< "The object seed " << m_ObjectSeed << " lies outside the image region, which starts at "
                      << region.GetIndex() << " with size " << region.GetSize() << ".");
  }
  ComputeFuzzyScene(input);

  this->AllocateOutputs();
  OutputImageType * output = this->GetOutput();
  if (output->GetBufferedRegion() != region)
  {
    itkExceptionMacro(<< "The output region " << output->GetBufferedRegion() << " differs from the input's.");
  }
  const double cut = MaximumStrength * m_Threshold;
  const OutputPixelType inside = itk::NumericTraits<OutputPixelType>::max();
  const OutputPixelType outside = itk::NumericTraits<OutputPixelType>::ZeroValue();
  itk::ImageRegionConstIterator<FuzzySceneType> in(m_FuzzyScene, region);
  itk::ImageRegionIterator<OutputImageType> out(output, region);
  for (; !in.IsAtEnd(); ++in, ++out)
  {
    out.Set(in.Get() > cut ? inside : outside);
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
