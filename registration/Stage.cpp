#include "registration/Stage.h"

#include <iostream>

#include "registration/Deformable.h"
#include "registration/Framework.h"
#include "shell/Chooser.h"
#include "base/Failure.h"
#include "shell/Images.h"
#include "shell/NameHistory.h"
#include "shell/Prompts.h"
#include "shell/RunLoop.h"

namespace
{
void
AssignFixed(bool)
{
  g_Registration->m_FixedImage = g_ScratchImage;
  g_Registration->m_FixedDefined = true;
  g_NameHistory.SaveFixed();
}

void
AssignMoving(bool)
{
  g_Registration->m_MovingImage = g_ScratchImage;
  g_Registration->m_MovingDefined = true;
  g_NameHistory.SaveMoving();
}

void
SelectTransform(bool)
{
  g_Registration->SelectTransform();
}

void
SelectMetric(bool)
{
  g_Registration->SelectMetric();
}

void
SelectInterpolator(bool)
{
  g_Registration->SelectInterpolator();
}

void
SelectOptimizer(bool)
{
  g_Registration->SelectOptimizer();
}

void
InitializeTransform(bool)
{
  g_Registration->InitializeTransformParameters();
}

void
SelectAffineTransform(bool)
{
  g_Registration->SelectAffineTransform();
}

void
PerformRegistration(bool)
{
  RegistrationFramework & r = *g_Registration;
  r.PerformRegistration();
  g_NameHistory.Push(r.m_InterpolatorCode);
  g_NameHistory.Push(r.m_TransformCode);
  g_NameHistory.Push(r.m_MetricCode);
  g_NameHistory.Push(r.m_OptimizerCode);
}

void
ApplyTransform(bool)
{
  g_NameHistory.RestoreFixed();
  g_NameHistory.Push(g_Registration->m_TransformCode);
  ApplyCurrentTransform();
}

void
NotImplemented(bool)
{
  std::cout << "Operation not implemented\n";
}

void
DemonsRegistration(bool ranged)
{
  g_NameHistory.Push("RgD");
  RunDemonsRegistration(ranged);
}

void
ThinPlateSplineRegistration(bool ranged)
{
  g_NameHistory.Push("RgTPS");
  RunThinPlateSplineRegistration(ranged);
}

struct RegistrationEntry
{
  const char * text;
  // Works on both images: their names are composed and ranged parameters offered first.
  bool needsBothImages;
  void (*run)(bool ranged);
};

const RegistrationEntry kRegistrationEntries[] = {
  { "Assign scratch image to be the fixed image", false, AssignFixed },
  { "Assign scratch image to be the moving image", false, AssignMoving },
  { "Set Transform in general framework", false, SelectTransform },
  { "Set Metric in general framework", false, SelectMetric },
  { "Set Interpolator in general framework", false, SelectInterpolator },
  { "Set and initialize Optimizer in general framework", false, SelectOptimizer },
  { "Initialize Transform in general framework", false, InitializeTransform },
  { "Set Transform to Affine Transform in general framework and initialize with centroid alignment parameters", true,
    SelectAffineTransform },
  { "Perform Registration in general framework", false, PerformRegistration },
  { "Apply transformation to moving image according to current transform", false, ApplyTransform },
  { "Deformable Registration FEM Framework", true, NotImplemented },
  { "Demon Deformation Registration Framework", true, DemonsRegistration },
  { "Thin Plate Spline Registration Framework", true, ThinPlateSplineRegistration },
};
constexpr int kRegistrationEntryCount = sizeof(kRegistrationEntries) / sizeof(kRegistrationEntries[0]);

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
  if (entry < 1 || entry > kRegistrationEntryCount)
  {
    NotImplemented(ranged);
    return;
  }
  kRegistrationEntries[entry - 1].run(ranged);
}

void
RunRegistrationStage()
{
  const char * texts[kRegistrationEntryCount + 1] = { "" };
  for (int i = 0; i < kRegistrationEntryCount; ++i)
  {
    texts[i + 1] = kRegistrationEntries[i].text;
  }
  bool leave = false;
  while (!leave)
  {
    RunGuarded([&] {
      PrintStatusLines();
      const int entry = ChooseOperation(texts, kRegistrationEntryCount + 1);
      if (entry == -1)
      {
        leave = YesNo("Are you sure?  The current scratch image will be lost unless assigned/snapshot/saved");
        return;
      }
      const bool needsBothImages =
        entry >= 1 && entry <= kRegistrationEntryCount && kRegistrationEntries[entry - 1].needsBothImages;
      if (needsBothImages && !BothImagesDefined())
      {
        std::cout << "Either assign using the current scratch image, or proceed without registration to define a "
                     "new scratch image\n";
        return;
      }
      RunRestoringOnFailure([&] {
        bool ranged = false;
        if (needsBothImages)
        {
          g_NameHistory.ComposeRegistration();
          ranged = AskRanged();
        }
        DispatchRegistration(entry, ranged);
      });
      std::cout << "Operation Complete!\n\n" << std::flush;
    });
  }
}
