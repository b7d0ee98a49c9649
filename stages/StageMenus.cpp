#include "stages/StageMenus.h"

#include <iostream>

#include "shell/Chooser.h"
#include "base/Failure.h"
#include "shell/NameHistory.h"
#include "shell/Prompts.h"
#include "shell/RunLoop.h"
#include "stages/Drivers.h"

namespace
{
using Driver = void (*)(bool);

struct StageEntry
{
  const char * text;
  const char * code;
  Driver driver;
};

const StageEntry kFilterEntries[] = {
  { "Curvature Ansio", "FCA", RunCurvatureAnisotropicDiffusion },
  { "Discrete Gaussian", "FGa", RunDiscreteGaussian },
  { "Apply Binary Mask to scratch image", "FBM", RunApplyBinaryMask },
};

const StageEntry kSegmentationEntries[] = {
  { "Simple Thresholder", "STH", RunBinaryThreshold },
  { "Rescale Intensity", "SRI", RunRescaleIntensity },
  { "Dilate", "SD", RunBinaryDilate },
  { "Erode", "SE", RunBinaryErode },
  { "Gradient Magnitude", "SGM", RunGradientMagnitude },
  { "Sigmoid", "SSM", RunSigmoid },
  { "FastMarching", "SFM", RunFastMarching },
  { "Confidence Connected", "SCC", RunConfidenceConnected },
  { "Isolated Connected", "SIC", RunIsolatedConnected },
  { "Neighbourhood Connected", "SNC", RunNeighborhoodConnected },
  { "Hybrid-Fuzzy+Canny", "SHFC", RunHybridFuzzyCanny },
  { "Connected Threshold", "SCT", RunConnectedThreshold },
  { "Geodestic Active Contour", "SGAC", RunGeodesicActiveContour },
  { "Laplacian Level Set Segmentation", "SLLS", RunLaplacianLevelSet },
};

template <int N>
void
Dispatch(const StageEntry (&entries)[N], int entry, bool ranged)
{
  if (entry < 1 || entry > N)
  {
    return;
  }
  g_NameHistory.Push(entries[entry - 1].code);
  entries[entry - 1].driver(ranged);
}

// The stage cycle shared by the filter and segmentation menus.
template <int N>
void
RunStage(const char * title, const StageEntry (&entries)[N], void (*dispatch)(int, bool))
{
  const char * texts[N + 1];
  texts[0] = title;
  for (int i = 0; i < N; ++i)
  {
    texts[i + 1] = entries[i].text;
  }
  bool proceed = false;
  while (!proceed)
  {
    RunGuarded([&] {
      const int entry = ChooseOperation(texts, N + 1);
      if (entry == -1)
      {
        proceed = true;
        return;
      }
      RunRestoringOnFailure([&] { dispatch(entry, AskRanged()); });
      std::cout << "Operation Complete!\n\n" << std::flush;
    });
  }
}
} // namespace

void
DispatchFilter(int entry, bool ranged)
{
  Dispatch(kFilterEntries, entry, ranged);
}

void
DispatchSegmentation(int entry, bool ranged)
{
  Dispatch(kSegmentationEntries, entry, ranged);
}

void
RunFilterStage()
{
  RunStage("Which filter...?", kFilterEntries, DispatchFilter);
}

void
RunSegmentationStage()
{
  RunStage("Which segmentation method...?", kSegmentationEntries, DispatchSegmentation);
}
