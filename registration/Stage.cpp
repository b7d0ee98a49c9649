#include "registration/Stage.h"

#include <iostream>

#include "registration/Deformable.h"
#include "registration/Framework.h"
#include "shell/Chooser.h"
#include "shell/Failure.h"
#include "shell/Images.h"
#include "shell/NameHistory.h"
#include "shell/Prompts.h"

namespace
{
const char * const kRegistrationMenu[] = {
  "",
  "Assign scratch image to be the fixed image",
  "Assign scratch image to be the moving image",
  "Set Transform in general framework",
  "Set Metric in general framework",
  "Set Interpolator in general framework",
  "Set and initialize Optimizer in general framework",
  "Initialize Transform in general framework",
  "Set Transform to Affine Transform in general framework and initialize with centroid alignment parameters",
  "Perform Registration in general framework",
  "Apply transformation to moving image according to current transform",
  "Deformable Registration FEM Framework",
  "Demon Deformation Registration Framework",
  "Thin Plate Spline Registration Framework",
};
const int kRegistrationMenuCount = 14;

// Entries that work on both images: centroid alignment, finite elements, Demons, thin-plate spline.
bool
NeedsBothImages(int entry)
{
  return entry == 8 || entry == 11 || entry == 12 || entry == 13;
}

// Prints the line of every image not yet assigned; true when both are there.
bool
BothImagesDefined()
{
  const RegistrationFramework & r = *g_Registration;
  if (!r.m_MovingDefined)
  {
    std::cout << "Moving Image is not defined.  Cannot continue.\n";
  }
  if (!r.m_FixedDefined)
  {
    std::cout << "Fixed Image is not defined.  Cannot continue.\n";
  }
  return r.m_MovingDefined && r.m_FixedDefined;
}

void
PrintStatusLines()
{
  if (g_Registration->m_FixedDefined)
  {
    std::cout << "A valid fixed image has been defined.\n";
  }
  if (g_Registration->m_MovingDefined)
  {
    std::cout << "A valid moving image has been defined.";
  }
}
} // namespace

void
DispatchRegistration(int entry, bool ranged)
{
  RegistrationFramework & r = *g_Registration;
  switch (entry)
  {
    case 1:
      r.m_FixedImage = g_ScratchImage;
      r.m_FixedDefined = true;
      g_NameHistory.SaveFixed();
      break;
    case 2:
      r.m_MovingImage = g_ScratchImage;
      r.m_MovingDefined = true;
      g_NameHistory.SaveMoving();
      break;
    case 3:
      r.SelectTransform();
      break;
    case 4:
      r.SelectMetric();
      break;
    case 5:
      r.SelectInterpolator();
      break;
    case 6:
      r.SelectOptimizer();
      break;
    case 7:
      r.InitializeTransformParameters();
      break;
    case 8:
      r.SelectAffineTransform();
      break;
    case 9:
      r.PerformRegistration();
      g_NameHistory.Push(r.m_InterpolatorCode);
      g_NameHistory.Push(r.m_TransformCode);
      g_NameHistory.Push(r.m_MetricCode);
      g_NameHistory.Push(r.m_OptimizerCode);
      break;
    case 10:
      g_NameHistory.RestoreFixed();
      g_NameHistory.Push(r.m_TransformCode);
      ApplyCurrentTransform();
      break;
    case 12:
      g_NameHistory.Push("RgD");
      RunDemonsRegistration(ranged);
      break;
    case 13:
      g_NameHistory.Push("RgTPS");
      RunThinPlateSplineRegistration(ranged);
      break;
    default: // 11, the finite-element framework, among them
      std::cout << "Operation not implemented\n";
      break;
  }
}

void
RunRegistrationStage()
{
  bool leave = false;
  while (!leave)
  {
    RunGuarded([&] {
      PrintStatusLines();
      const int entry = ChooseOperation(kRegistrationMenu, kRegistrationMenuCount);
      if (entry == -1)
      {
        leave = YesNo("Are you sure?  The current scratch image will be lost unless assigned/snapshot/saved");
        return;
      }
      bool ranged = false;
      if (NeedsBothImages(entry))
      {
        if (!BothImagesDefined())
        {
          std::cout << "Either assign using the current scratch image, or proceed without registration to define a "
                       "new scratch image\n";
          return;
        }
        g_NameHistory.ComposeRegistration();
        ranged = AskRanged();
      }
      DispatchRegistration(entry, ranged);
      std::cout << "Operation Complete!\n\n" << std::flush;
    });
  }
}
