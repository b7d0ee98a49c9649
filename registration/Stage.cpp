/*
 * Builds the registration stage's menu from a table of operations and shows it until the user
 * confirms leaving. The first two entries hand the scratch image to the shared framework as its
 * fixed or moving image. The middle entries forward to the framework's Select, Initialize and
 * Perform steps, and ApplyTransform resamples the moving image through the current transform.
 * Entries flagged as needing both images are refused until both are assigned. Each accepted entry
 * then runs with a composed name and, if the user asks, ranged parameters.
 */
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
AssignFixed(const Operation &, bool)
{
  // The framework's fixed image becomes the current scratch image, and the name history keeps its
  // name so that ApplyTransform can restore it later.
  g_Registration->m_FixedImage = g_ScratchImage;
  g_Registration->m_FixedDefined = true;
  g_NameHistory.SaveFixed();
}

void
AssignMoving(const Operation &, bool)
{
  g_Registration->m_MovingImage = g_ScratchImage;
  g_Registration->m_MovingDefined = true;
  g_NameHistory.SaveMoving();
}

void
SelectTransform(const Operation &, bool)
{
  g_Registration->SelectTransform();
}

void
SelectMetric(const Operation &, bool)
{
  g_Registration->SelectMetric();
}

void
SelectInterpolator(const Operation &, bool)
{
  g_Registration->SelectInterpolator();
}

void
SelectOptimizer(const Operation &, bool)
{
  g_Registration->SelectOptimizer();
}

void
InitializeTransform(const Operation &, bool)
{
  g_Registration->InitializeTransformParameters();
}

void
SelectAffineTransform(const Operation &, bool)
{
  g_Registration->SelectAffineTransform();
}

void
PerformRegistration(const Operation &, bool)
{
  // The four component codes are pushed in the order interpolator, transform, metric, optimizer.
  // This also happens when PerformRegistration returns early because a component is missing, but
  // not when it throws for a thin moving image.
  RegistrationFramework & r = *g_Registration;
  r.PerformRegistration();
  g_NameHistory.Push(r.m_InterpolatorCode);
  g_NameHistory.Push(r.m_TransformCode);
  g_NameHistory.Push(r.m_MetricCode);
  g_NameHistory.Push(r.m_OptimizerCode);
}

void
ApplyTransform(const Operation &, bool)
{
  // The name history goes back to the fixed image's name before the transform code is added. Both
  // happen before ApplyCurrentTransform checks the transform and images, so a refused apply still
  // leaves the history changed.
  g_NameHistory.RestoreFixed();
  g_NameHistory.Push(g_Registration->m_TransformCode);
  ApplyCurrentTransform();
}

void
NotImplemented(const Operation &, bool)
{
  std::cout << "Operation not implemented\n";
}

// The registration menu's operations: the general framework's steps, then the deformable
// registrations, which work on both images.
const Operation kRegistrationOperations[] = {
  { "Assign scratch image to be the fixed image", nullptr, {}, AssignFixed },
  { "Assign scratch image to be the moving image", nullptr, {}, AssignMoving },
  { "Set Transform in general framework", nullptr, {}, SelectTransform },
  { "Set Metric in general framework", nullptr, {}, SelectMetric },
  { "Set Interpolator in general framework", nullptr, {}, SelectInterpolator },
  { "Set and initialize Optimizer in general framework", nullptr, {}, SelectOptimizer },
  { "Initialize Transform in general framework", nullptr, {}, InitializeTransform },
  { "Set Transform to Affine Transform in general framework and initialize with centroid alignment parameters",
    nullptr, {}, SelectAffineTransform, true },
  { "Perform Registration in general framework", nullptr, {}, PerformRegistration },
  { "Apply transformation to moving image according to current transform", nullptr, {}, ApplyTransform },
  { "Deformable Registration FEM Framework", nullptr, {}, NotImplemented, true },
  { "Demon Deformation Registration Framework", "RgD", demons::kParameters, demons::Run, true },
  { "Thin Plate Spline Registration Framework", "RgTPS", thinPlateSpline::kParameters, thinPlateSpline::Run, true },
};
// There are thirteen entries, and the menu numbers them from 1, so entry k runs
// kRegistrationOperations[k - 1].
constexpr int kRegistrationEntryCount = sizeof(kRegistrationOperations) / sizeof(kRegistrationOperations[0]);

void
PrintStatusLines()
{
  // This runs before every showing of the menu; an image that is not yet assigned prints nothing.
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
RunRegistrationStage()
{
  const MenuTexts<kRegistrationEntryCount> menu("", kRegistrationOperations);
  bool leave = false;
  while (!leave)
  {
    RunGuarded([&] {
      PrintStatusLines();
      // Passing count + 1 works because texts[0] is the title. Entries 1 to 13 come back as
      // chosen, -1 means proceed, and the general entries start at 14.
      const int entry = ChooseOperation(menu.texts, kRegistrationEntryCount + 1);
      if (entry == -1)
      {
        // The stage is left only on Yes; any other answer shows the menu again.
        leave = YesNo("Are you sure?  The current scratch image will be lost unless assigned/snapshot/saved");
        return;
      }
      // The bounds check keeps the table index in range before the needsBothImages flag is read.
      const bool needsBothImages =
        entry >= 1 && entry <= kRegistrationEntryCount && kRegistrationOperations[entry - 1].needsBothImages;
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
          // For deformable entries, the output name is composed from both images before the ranged
          // question.
          g_NameHistory.ComposeRegistration();
          ranged = AskRanged();
        }
        if (!RunEntry(kRegistrationOperations, entry, ranged))
        {
          std::cout << "Operation not implemented\n";
        }
      });
      // This is printed after every entry that was let through, whatever RunEntry reported.
      std::cout << "Operation Complete!\n\n" << std::flush;
    });
  }
}
