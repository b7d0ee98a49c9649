// The segmentations that start from typed seed voxels: fast marching and the four
// region growers. Each is a row of the table below (parameters, seed count) and a
// short pipeline; RunSeeded puts them through the operation run loop.
#include "stages/Drivers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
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
#include "shell/Convert.h"
#include "shell/Failure.h"
#include "shell/Images.h"
#include "shell/Limits.h"
#include "shell/RunLoop.h"
#include "stages/ScratchFilter.h"
#include "stages/Seeds.h"

namespace
{
using Pipeline = void (*)(const ParameterSet &, const SeedList &);

struct SeededOperation
{
  const char * const * names; // in prompt order
  const char * const * hints; // "" for none
  int count;
  int seeds; // seeds asked; -1: the user says how many
  Pipeline pipeline;
};

const char * const kFastMarchingNames[] = { "stoppingTime" };
const char * const kFastMarchingHints[] = { "" };
const char * const kConfidenceNames[] = { "multiplier", "NumberOfIteration", "ReplaceValue" };
const char * const kConfidenceHints[] = { "2.5", "5", "100" };
const char * const kIsolatedNames[] = { "LowerThreshold", "ReplaceValue" };
const char * const kIsolatedHints[] = { "", "255" };
const char * const kNeighborhoodNames[] = { "RadiusX", "RadiusY", "RadiusZ", "LowerThreshold", "UpperThreshold",
                                            "ReplaceValue" };
const char * const kNeighborhoodHints[] = { "2", "2", "2", "", "", "255" };
const char * const kThresholdNames[] = { "LowerThreshold", "UpperThreshold" };
const char * const kThresholdHints[] = { "", "" };

// Connected threshold has no replace-value parameter.
constexpr float kConnectedThresholdReplaceValue = 255.0f;

// Each iteration floods and measures the region again over the whole image.
long long
LargestIterationCount()
{
  return LargestPassCount(static_cast<long long>(g_ScratchImage->GetBufferedRegion().GetNumberOfPixels()));
}

void
FastMarching(const ParameterSet & parameters, const SeedList & seeds)
{
  const double stoppingTime = parameters.ValueAt(0);

  using FilterType = itk::FastMarchingImageFilter<ImageType, ImageType>;
  using NodeType = itk::LevelSetNode<float, 3>;
  using NodeContainer = itk::VectorContainer<unsigned int, NodeType>;
  FilterType::Pointer filter = FilterType::New();
  filter->SetOutputSize(g_ScratchImage->GetBufferedRegion().GetSize());
  filter->SetInput(g_ScratchImage);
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
  g_ScratchImage = TakeOutput(filter.GetPointer());
}

void
ConfidenceConnected(const ParameterSet & parameters, const SeedList & seeds)
{
  const double multiplier = parameters.ValueAt(0);
  const auto iterations =
    static_cast<unsigned int>(ToWhole(parameters.ValueAt(1), kConfidenceNames[1], 0, LargestIterationCount()));
  const float replaceValue = ToFloat(parameters.ValueAt(2), kConfidenceNames[2]);

  using FilterType = itk::ConfidenceConnectedImageFilter<ImageType, ImageType>;
  RunOnScratch<FilterType>([&](FilterType * filter) {
    filter->SetMultiplier(multiplier);
    filter->SetNumberOfIterations(iterations);
    filter->SetReplaceValue(replaceValue);
    filter->SetSeed(seeds.GetSeed(0).ToIndex());
  });
}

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
ReachesBeyondWholeDoubles(float lower)
{
  const double whole = 9007199254740992.0; // 2^53
  double largest = std::fabs(lower);
  const float * values = g_ScratchImage->GetBufferPointer();
  const std::size_t count = g_ScratchImage->GetBufferedRegion().GetNumberOfPixels();
  for (std::size_t k = 0; k < count; ++k)
  {
    if (values[k] >= lower && values[k] <= std::numeric_limits<float>::max())
    {
      largest = std::max(largest, std::fabs(static_cast<double>(values[k])));
    }
  }
  return largest >= whole;
}

void
IsolatedConnected(const ParameterSet & parameters, const SeedList & seeds)
{
  const float lower = ToFloat(parameters.ValueAt(0), kIsolatedNames[0]);
  const float replaceValue = ToUnsignedFloat(parameters.ValueAt(1), kIsolatedNames[1]);

  if (ReachesBeyondWholeDoubles(lower))
  {
    const double joining =
      JoiningValue(g_ScratchImage, lower, seeds.GetSeed(0).ToIndex(), seeds.GetSeed(1).ToIndex());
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
  filter->SetInput(g_ScratchImage);
  filter->SetLower(lower);
  filter->SetReplaceValue(replaceValue);
  filter->SetSeed1(seeds.GetSeed(0).ToIndex());
  filter->SetSeed2(seeds.GetSeed(1).ToIndex());
  filter->Update();
  std::cout << "Isolated Value Found =" << filter->GetIsolatedValue() << std::endl;
  g_ScratchImage = TakeOutput(filter.GetPointer());
}

void
NeighborhoodConnected(const ParameterSet & parameters, const SeedList & seeds)
{
  const double radiusValues[] = { parameters.ValueAt(0), parameters.ValueAt(1), parameters.ValueAt(2) };
  const std::array<unsigned long, 3> radii = ToNeighbourhoodRadii(radiusValues, kNeighborhoodNames);
  ImageType::SizeType radius;
  for (unsigned int axis = 0; axis < 3; ++axis)
  {
    radius[axis] = radii[axis];
  }
  const float lower = ToUnsignedFloat(parameters.ValueAt(3), kNeighborhoodNames[3]);
  const float upper = ToUnsignedFloat(parameters.ValueAt(4), kNeighborhoodNames[4]);
  const float replaceValue = ToUnsignedFloat(parameters.ValueAt(5), kNeighborhoodNames[5]);

  using FilterType = itk::NeighborhoodConnectedImageFilter<ImageType, ImageType>;
  RunOnScratch<FilterType>([&](FilterType * filter) {
    filter->SetRadius(radius);
    filter->SetLower(lower);
    filter->SetUpper(upper);
    filter->SetReplaceValue(replaceValue);
    filter->SetSeed(seeds.GetSeed(0).ToIndex());
  });
}

void
ConnectedThreshold(const ParameterSet & parameters, const SeedList & seeds)
{
  const float lower = ToUnsignedFloat(parameters.ValueAt(0), kThresholdNames[0]);
  const float upper = ToUnsignedFloat(parameters.ValueAt(1), kThresholdNames[1]);

  using FilterType = itk::ConnectedThresholdImageFilter<ImageType, ImageType>;
  RunOnScratch<FilterType>([&](FilterType * filter) {
    filter->SetLower(lower);
    filter->SetUpper(upper);
    filter->SetReplaceValue(kConnectedThresholdReplaceValue);
    filter->SetSeed(seeds.GetSeed(0).ToIndex());
  });
}

const SeededOperation kFastMarching = { kFastMarchingNames, kFastMarchingHints, 1, -1, FastMarching };
const SeededOperation kConfidenceConnected = { kConfidenceNames, kConfidenceHints, 3, 1, ConfidenceConnected };
const SeededOperation kIsolatedConnected = { kIsolatedNames, kIsolatedHints, 2, 2, IsolatedConnected };
const SeededOperation kNeighborhoodConnected = { kNeighborhoodNames, kNeighborhoodHints, 6, 1, NeighborhoodConnected };
const SeededOperation kConnectedThreshold = { kThresholdNames, kThresholdHints, 2, 1, ConnectedThreshold };

// The run loop with the seeds asked once, after the parameters. Seeds outside the
// scratch image are refused there, before the operation input is stored.
void
RunSeeded(const SeededOperation & operation, bool ranged)
{
  std::unique_ptr<SeedList> seeds;
  OperationSpec spec;
  spec.names = operation.names;
  spec.hints = operation.hints;
  spec.count = operation.count;
  spec.askOnce = [&] { seeds = AskScratchSeeds(operation.seeds); };
  spec.build = [&](const ParameterSet & parameters) { operation.pipeline(parameters, *seeds); };
  RunOperation(spec, ranged);
}
} // namespace

void
RunFastMarching(bool ranged)
{
  RunSeeded(kFastMarching, ranged);
}

void
RunConfidenceConnected(bool ranged)
{
  RunSeeded(kConfidenceConnected, ranged);
}

void
RunIsolatedConnected(bool ranged)
{
  RunSeeded(kIsolatedConnected, ranged);
}

void
RunNeighborhoodConnected(bool ranged)
{
  RunSeeded(kNeighborhoodConnected, ranged);
}

void
RunConnectedThreshold(bool ranged)
{
  RunSeeded(kConnectedThreshold, ranged);
}
