// Running the general registration framework and applying its transform to the moving image.
#include <iostream>
#include <sstream>

#include "itkResampleImageFilter.h"
#include "registration/Framework.h"
#include "registration/Observer.h"
#include "base/Failure.h"
#include "shell/NameHistory.h"
#include "shell/Images.h"
#include "shell/Prompts.h"
#include "shell/RunLoop.h"

namespace
{
// The metrics smooth the moving image's gradient with the toolkit's recursive Gaussian,
// which needs at least 4 voxels along every axis.
void
RefuseThinMovingImage(const ImageType * moving)
{
  if (moving == nullptr)
  {
    return;
  }
  const ImageType::SizeType size = moving->GetLargestPossibleRegion().GetSize();
  if (size[0] >= 4 && size[1] >= 4 && size[2] >= 4)
  {
    return;
  }
  std::ostringstream text;
  text << "The general registration framework cannot register the moving image " << g_NameHistory.Moving() << " ("
       << size[0] << " x " << size[1] << " x " << size[2]
       << " voxels): its metric needs at least 4 voxels along every axis.\n"
       << "Register pictures with the Demons registration (entry 12) or with landmarks (entry 13).";
  throw Failure(text.str());
}
} // namespace

void
RegistrationFramework::PerformRegistration()
{
  bool ready = true;
  if (!m_InterpolatorSet)
  {
    std::cout << "Registration cannot continue because interpolator is not set.\n";
    ready = false;
  }
  if (!m_MetricSet)
  {
    std::cout << "Registration cannot continue because metric is not set.\n";
    ready = false;
  }
  if (!m_TransformInitialized)
  {
    std::cout << "Registration cannot continue because transform is not set or is not initialized.\n";
    ready = false;
  }
  if (!m_OptimizerSet)
  {
    std::cout << "Registration cannot continue because optimizer is not set.\n";
    ready = false;
  }
  if (!ready)
  {
    return;
  }
  RefuseThinMovingImage(m_MovingImage);

  if (OfferCandidate())
  {
    return;
  }

  std::cout << "Performing registration with the following setting...\n";
  std::cout << "Optimizer :" << m_OptimizerName << "\n";
  std::cout << "Metric :" << m_MetricName << "\n";
  std::cout << "Interpolator :" << m_InterpolatorName << "\n";
  std::cout << "Transform :" << m_TransformName << "\n";
  WriteArray(std::cout, m_RegistrationMethod->GetInitialTransformParameters());
  std::cout << std::endl;

  // The optimizer keeps the unit scales it made for the first run's transform; a transform
  // with another number of parameters gets unit scales of its own size.
  const unsigned int count = m_RegistrationMethod->GetTransform()->GetNumberOfParameters();
  if (m_Optimizer->GetScales().GetSize() != count)
  {
    OptimizerType::ScalesType scales(count);
    scales.Fill(1.0);
    m_Optimizer->SetScales(scales);
  }
  m_RegistrationMethod->SetFixedImage(m_FixedImage);
  m_RegistrationMethod->SetMovingImage(m_MovingImage);
  // Every run starts again from the initial parameters, also when nothing changed since the last.
  m_RegistrationMethod->Modified();
  m_RegistrationMethod->Update();
}

namespace
{
// The moving image on the whole fixed grid (its start index and direction too) through the
// current transform.
ImageType::Pointer
ResampleMoving(const RegistrationFramework & r)
{
  using ResampleType = itk::ResampleImageFilter<ImageType, ImageType, double>;
  using InterpolatorType = itk::NearestNeighborInterpolateImageFunction<ImageType, double>;
  ResampleType::Pointer resample = ResampleType::New();
  InterpolatorType::Pointer interpolator = InterpolatorType::New();
  const ImageType * fixed = r.m_FixedImage;
  resample->SetInterpolator(interpolator);
  resample->SetTransform(r.m_RegistrationMethod->GetTransform());
  resample->SetInput(r.m_MovingImage);
  resample->SetSize(fixed->GetLargestPossibleRegion().GetSize());
  resample->SetOutputOrigin(fixed->GetOrigin());
  resample->SetOutputSpacing(fixed->GetSpacing());
  resample->SetOutputStartIndex(fixed->GetLargestPossibleRegion().GetIndex());
  resample->SetOutputDirection(fixed->GetDirection());
  resample->SetDefaultPixelValue(255.0);
  resample->Update();
  return TakeOutput(resample.GetPointer());
}
} // namespace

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
ApplyCurrentTransform()
{
  RegistrationFramework & r = *g_Registration;
  if (!r.m_TransformInitialized)
  {
    std::cout << "There is no current transform set\n";
    return;
  }
  if (!BothImagesDefined())
  {
    return;
  }
  if (!YesNo("Replace scratch image with moving image?"))
  {
    std::cout << "Operation cannot proceed\n";
    return;
  }
  RunOnce([&r](const ImageType *) { return ResampleMoving(r); });
}
