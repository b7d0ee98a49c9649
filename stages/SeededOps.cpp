// The segmentations that start from typed seed voxels: fast marching and the four
// region growers. Each is a row of the table below (parameters, seed count) and a
// short pipeline; RunSeeded puts them through the operation run loop.
#include "stages/Drivers.h"

#include <array>
#include <iostream>
#include <memory>

#include "itkConfidenceConnectedImageFilter.h"
#include "itkConnectedThresholdImageFilter.h"
#include "itkFastMarchingImageFilter.h"
#include "itkIsolatedConnectedImageFilter.h"
#include "itkLevelSetNode.h"
#include "itkNeighborhoodConnectedImageFilter.h"
#include "itkVectorContainer.h"
#include "shell/Convert.h"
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

void
IsolatedConnected(const ParameterSet & parameters, const SeedList & seeds)
{
  const float lower = ToFloat(parameters.ValueAt(0), kIsolatedNames[0]);
  const float replaceValue = ToUnsignedFloat(parameters.ValueAt(1), kIsolatedNames[1]);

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
