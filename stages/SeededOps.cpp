#include "stages/SeededOps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <limits>
#include <queue>
#include <sstream>
#include <vector>

#include "itkConfidenceConnectedImageFilter.h"
#include "itkConnectedThresholdImageFilter.h"
#include "itkFastMarchingImageFilter.h"
#include "itkIsolatedConnectedImageFilter.h"
#include "itkLevelSetNode.h"
#include "itkNeighborhoodConnectedImageFilter.h"
#include "itkVectorContainer.h"
#include "base/Convert.h"
#include "base/Failure.h"
#include "shell/Images.h"
#include "base/Limits.h"
#include "stages/RunFilter.h"

double
confidence::IterationCountCheck(double value, const char * name, const RuleContext & context)
{
  return static_cast<double>(ToWhole(
    value, name, 0, LargestPassCount(static_cast<long long>(context.image->GetBufferedRegion().GetNumberOfPixels()))));
}

ImageType::Pointer
fastMarching::March(const ImageType * input, const ParameterValues & values, const SeedList & seeds)
{
  const double stoppingTime = values[kStoppingTime];

  using FilterType = itk::FastMarchingImageFilter<ImageType, ImageType>;
  using NodeType = itk::LevelSetNode<float, 3>;
  using NodeContainer = itk::VectorContainer<unsigned int, NodeType>;
  FilterType::Pointer filter = FilterType::New();
  filter->SetOutputSize(input->GetBufferedRegion().GetSize());
  filter->SetInput(input);
  filter->SetStoppingValue(stoppingTime);
  NodeContainer::Pointer trialPoints = NodeContainer::New();
  for (int i = 0; i < seeds.GetCount(); ++i)
  {
    NodeType node;
    node.SetValue(0.0f);
    node.SetIndex(seeds.GetSeed(i).ToIndex());
    trialPoints->InsertElement(static_cast<unsigned int>(i), node);
  }
  filter->SetTrialPoints(trialPoints);
  filter->Update();
  return TakeOutput(filter.GetPointer());
}

ImageType::Pointer
confidence::Grow(const ImageType * input, const ParameterValues & values, const SeedList & seeds)
{
  const double multiplier = values[kMultiplier];
  const unsigned int iterations = values[kIterations];
  const float replaceValue = values[kReplaceValue];

  using FilterType = itk::ConfidenceConnectedImageFilter<ImageType, ImageType>;
  return RunFilter<FilterType>(input, [&](FilterType * filter) {
    filter->SetMultiplier(multiplier);
    filter->SetNumberOfIterations(iterations);
    filter->SetReplaceValue(replaceValue);
    filter->SetSeed(seeds.GetSeed(0).ToIndex());
  });
}

namespace
{
// The smallest upper threshold at which the toolkit's flood from `from` within [lower, upper]
// (face neighbours) takes in `to`: the least, over the paths between them, of the largest
// value on the path. Infinity when no threshold joins them.
double
JoiningValue(const ImageType * image, float lower, const ImageType::IndexType & from, const ImageType::IndexType & to)
{
  const ImageType::RegionType region = image->GetBufferedRegion();
  const ImageType::SizeType size = region.GetSize();
  const float * values = image->GetBufferPointer();
  const auto inside = [lower](float value) { return value >= lower && value <= std::numeric_limits<float>::max(); };
  const auto offset = [&](const ImageType::IndexType & index) {
    const ImageType::IndexType start = region.GetIndex();
    return static_cast<std::size_t>(index[0] - start[0]) +
           size[0] * (static_cast<std::size_t>(index[1] - start[1]) + size[1] * static_cast<std::size_t>(index[2] - start[2]));
  };
  const std::size_t first = offset(from);
  const std::size_t last = offset(to);
  if (!inside(values[first]) || !inside(values[last]))
  {
    return std::numeric_limits<double>::infinity();
  }
  using Entry = std::pair<float, std::size_t>;
  std::vector<float> best(region.GetNumberOfPixels(), std::numeric_limits<float>::infinity());
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
  best[first] = values[first];
  queue.emplace(values[first], first);
  const std::size_t strides[3] = { 1, size[0], size[0] * size[1] };
  while (!queue.empty())
  {
    const Entry top = queue.top();
    queue.pop();
    if (top.second == last)
    {
      return top.first;
    }
    if (top.first > best[top.second])
    {
      continue;
    }
    std::size_t rest = top.second;
    for (unsigned int axis = 0; axis < 3; ++axis)
    {
      const std::size_t at = rest % size[axis];
      rest /= size[axis];
      const std::size_t stride = strides[axis];
      for (int side = 0; side < 2; ++side)
      {
        if ((side == 0 && at == 0) || (side == 1 && at + 1 == size[axis]))
        {
          continue;
        }
        const std::size_t next = side == 0 ? top.second - stride : top.second + stride;
        if (!inside(values[next]))
        {
          continue;
        }
        const float joined = std::max(top.first, values[next]);
        if (joined < best[next])
        {
          best[next] = joined;
          queue.emplace(joined, next);
        }
      }
    }
  }
  return std::numeric_limits<double>::infinity();
}

// The toolkit's bisection for the isolating value, replayed with its arithmetic: a double
// interval that stops when it is narrower than the tolerance of 1, probed at float precision.
// Where doubles lie more than 1 apart the interval can stall on a guess equal to its upper
// end (about 1e16 and beyond); the search then never ends.
bool
IsolatingSearchEnds(float lower, double joining, float replaceValue)
{
  double low = lower;
  double upper = std::numeric_limits<float>::max();
  double guess = upper;
  // An ending search halves its interval at most a few hundred times.
  for (int step = 0; step < 4096; ++step)
  {
    if (!(low + 1.0 < guess))
    {
      return true;
    }
    // The second seed counts as taken in only when it holds a replace value other than 0.
    if (replaceValue != 0.0f && static_cast<double>(static_cast<float>(guess)) >= joining)
    {
      upper = guess;
    }
    else
    {
      low = guess;
    }
    guess = (upper + low) / 2;
  }
  return false;
}

// Whether the flood can take in a value, or starts from a lower threshold, beyond 2^53.
// Within 2^53 doubles lie at most 1 apart and the search always ends (checked for every
// float from 2^52 to 2^53 and for millions of others below): the join need not be sought.
bool
ReachesBeyondWholeDoubles(const ImageType * image, float lower)
{
  const double whole = 9007199254740992.0; // 2^53
  double largest = std::fabs(lower);
  const float * values = image->GetBufferPointer();
  const std::size_t count = image->GetBufferedRegion().GetNumberOfPixels();
  for (std::size_t k = 0; k < count; ++k)
  {
    if (values[k] >= lower && values[k] <= std::numeric_limits<float>::max())
    {
      largest = std::max(largest, std::fabs(static_cast<double>(values[k])));
    }
  }
  return largest >= whole;
}
} // namespace

ImageType::Pointer
isolated::Grow(const ImageType * input, const ParameterValues & values, const SeedList & seeds)
{
  const float lower = values[kLower];
  const float replaceValue = values[kReplaceValue];

  if (ReachesBeyondWholeDoubles(input, lower))
  {
    const double joining =
      JoiningValue(input, lower, seeds.GetSeed(0).ToIndex(), seeds.GetSeed(1).ToIndex());
    if (!IsolatingSearchEnds(lower, joining, replaceValue))
    {
      std::ostringstream text;
      text << "The seeds join at the value " << joining
           << ", where the toolkit's search for the isolating value cannot tell neighbouring values apart"
              " and would never end.";
      throw Failure(text.str());
    }
  }

  using FilterType = itk::IsolatedConnectedImageFilter<ImageType, ImageType>;
  FilterType::Pointer filter = FilterType::New();
  filter->SetInput(input);
  filter->SetLower(lower);
  filter->SetReplaceValue(replaceValue);
  filter->SetSeed1(seeds.GetSeed(0).ToIndex());
  filter->SetSeed2(seeds.GetSeed(1).ToIndex());
  filter->Update();
  std::cout << "Isolated Value Found =" << filter->GetIsolatedValue() << std::endl;
  return TakeOutput(filter.GetPointer());
}

ImageType::Pointer
neighbourhood::Grow(const ImageType * input, const ParameterValues & values, const SeedList & seeds)
{
  ImageType::SizeType radius;
  radius[0] = values[kRadiusX];
  radius[1] = values[kRadiusY];
  radius[2] = values[kRadiusZ];
  const float lower = values[kLower];
  const float upper = values[kUpper];
  const float replaceValue = values[kReplaceValue];

  using FilterType = itk::NeighborhoodConnectedImageFilter<ImageType, ImageType>;
  return RunFilter<FilterType>(input, [&](FilterType * filter) {
    filter->SetRadius(radius);
    filter->SetLower(lower);
    filter->SetUpper(upper);
    filter->SetReplaceValue(replaceValue);
    filter->SetSeed(seeds.GetSeed(0).ToIndex());
  });
}

ImageType::Pointer
connectedThreshold::Grow(const ImageType * input, const ParameterValues & values, const SeedList & seeds)
{
  const float lower = values[kLower];
  const float upper = values[kUpper];

  using FilterType = itk::ConnectedThresholdImageFilter<ImageType, ImageType>;
  return RunFilter<FilterType>(input, [&](FilterType * filter) {
    filter->SetLower(lower);
    filter->SetUpper(upper);
    filter->SetReplaceValue(kReplaceValue);
    filter->SetSeed(seeds.GetSeed(0).ToIndex());
  });
}
