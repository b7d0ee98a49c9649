/*
 * Runs the filter and segmentation stages as menus built from fixed operation tables. RunStage
 * turns a table into menu texts and then loops. Each choice asks whether to run ranged and runs
 * that table entry through RunEntry, until the chooser returns -1 and the stage proceeds. Each
 * pass runs inside RunGuarded, and the operation itself runs inside RunRestoringOnFailure.
 */
#include "stages/StageMenus.h"

#include <iostream>

#include "base/Failure.h"
#include "shell/Chooser.h"
#include "shell/Prompts.h"
#include "shell/RunLoop.h"
#include "stages/FilterOps.h"
#include "stages/IntensityOps.h"
#include "stages/LevelSetOps.h"
#include "stages/MorphologyOps.h"
#include "stages/SeededOps.h"

namespace
{
// The operations of each stage, in menu order: entry text, naming code, parameters, runner.
const Operation kFilterOperations[] = {
  { "Curvature Ansio", "FCA", diffusion::kParameters, RunPipeline<diffusion::Diffuse> },
  { "Discrete Gaussian", "FGa", gaussian::kParameters, RunPipeline<gaussian::Smooth> },
  { "Apply Binary Mask to scratch image", "FBM", {}, mask::Run },
};

// An entry's position is the index RunEntry receives for it, so reordering a table changes what a
// given answer selects.
const Operation kSegmentationOperations[] = {
  { "Simple Thresholder", "STH", threshold::kParameters, RunPipeline<threshold::Threshold> },
  { "Rescale Intensity", "SRI", rescale::kParameters, RunPipeline<rescale::Rescale> },
  { "Dilate", "SD", dilate::kParameters, RunPipeline<dilate::Dilate> },
  { "Erode", "SE", erode::kParameters, RunPipeline<erode::Erode> },
  { "Gradient Magnitude", "SGM", gradient::kParameters, RunPipeline<gradient::Magnitude> },
  { "Sigmoid", "SSM", sigmoid::kParameters, RunPipeline<sigmoid::Sigmoid> },
  { "FastMarching", "SFM", fastMarching::kParameters, RunSeeded<-1, fastMarching::March> },
  { "Confidence Connected", "SCC", confidence::kParameters, RunSeeded<1, confidence::Grow> },
  { "Isolated Connected", "SIC", isolated::kParameters, RunSeeded<2, isolated::Grow> },
  { "Neighbourhood Connected", "SNC", neighbourhood::kParameters, RunSeeded<1, neighbourhood::Grow> },
  { "Hybrid-Fuzzy+Canny", "SHFC", hybrid::kParameters, RunSeeded<1, hybrid::Segment> },
  { "Connected Threshold", "SCT", connectedThreshold::kParameters, RunSeeded<1, connectedThreshold::Grow> },
  { "Geodestic Active Contour", "SGAC", geodesic::kParameters, RunSeeded<-1, geodesic::Segment> },
  { "Laplacian Level Set Segmentation", "SLLS", laplacian::kParameters, laplacian::Run },
};

// The stage cycle shared by the filter and segmentation menus.
template <int N>
void
RunStage(const char * title, const Operation (&operations)[N])
{
  // The menu texts are built once per stage from the table.
  const MenuTexts<N> menu(title, operations);
  bool proceed = false;
  while (!proceed)
  {
    RunGuarded([&] {
      // The chooser is given one more text than there are operations, and -1 means proceed.
      const int entry = ChooseOperation(menu.texts, N + 1);
      if (entry == -1)
      {
        proceed = true;
        return;
      }
      // The ranged question is asked inside this wrapper too, so a failure there is handled the
      // same way as a failure in the operation.
      RunRestoringOnFailure([&] {
        const bool ranged = AskRanged();
        RunEntry(operations, entry, ranged);
      });
      // Printed only when the run above returns to this point.
      std::cout << "Operation Complete!\n\n" << std::flush;
    });
  }
}
} // namespace

void
RunFilterStage()
{
  // Both stages share one cycle; only the title and the table differ.
  RunStage("Which filter...?", kFilterOperations);
}

void
RunSegmentationStage()
{
  RunStage("Which segmentation method...?", kSegmentationOperations);
}
