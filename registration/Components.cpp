// Choosing the components of the general registration framework and initialising its transform.
#include <iostream>

#include "registration/Framework.h"
#include "registration/Observer.h"
#include "shell/Questions.h"
#include "shell/Parameters.h"
#include "shell/Prompts.h"
#include "base/Strings.h"

namespace
{
// A bare component question: its title, then its entries' texts and naming codes.
struct ComponentQuestion
{
  // texts[0] is the question and texts[1] onward its entries; codes runs parallel, with an empty
  // code under the question, so a chosen entry's number indexes both arrays directly.
  const char * texts[3];
  const char * codes[3];
  int count;
};

const ComponentQuestion kTransformQuestion = {
  { "Which transformation method to plug into the registration framework?", "Translation", "Affine Transformation" },
  { "", "RgTTR", "RgTAf" },
  3
};
const ComponentQuestion kMetricQuestion = {
  { "Which metric to plug into the registration framework?", "Mean Square Metric", "Mattes Mutual Information Metric" },
  { "", "RgMMS", "RgMMI" },
  3
};
const ComponentQuestion kInterpolatorQuestion = {
  { "Which interpolator to plug into the registration framework?", "Linear Interpolator",
    "Nearest Neighbourhood Interpolator" },
  { "", "RgIL", "RgIN" },
  3
};
// Only one entry: count is 2, so the null third slot is never offered.
const ComponentQuestion kOptimizerQuestion = {
  { "Which optimizer to plug into the registration framework?", "Regular Step Gradient Descent", nullptr },
  { "", "RgORSGD", nullptr },
  2
};

// The centroid alignment records its own name for the affine transform.
const char * const kCentroidCode = "RgTAf";
const char * const kCentroidName = "Affine Transform";

int
Ask(const ComponentQuestion & question)
{
  // The Select methods index texts and codes with the returned number, so it must lie from 1 to
  // count - 1.
  return ChooseFromList(question.texts, question.count);
}
} // namespace

void
RegistrationFramework::SelectTransform()
{
  m_TransformChoice = Ask(kTransformQuestion);
  // Entry 1 plugs the translation and any other choice the affine transform. Both are the
  // constructor's objects, so the choice only switches which one the method holds.
  if (m_TransformChoice == 1)
  {
    m_RegistrationMethod->SetTransform(m_TranslationTransform);
  }
  else
  {
    m_RegistrationMethod->SetTransform(m_AffineTransform);
  }
  CopyBounded(m_TransformCode, kTransformQuestion.codes[m_TransformChoice]);
  CopyBounded(m_TransformName, kTransformQuestion.texts[m_TransformChoice]);
}

void
RegistrationFramework::SelectMetric()
{
  m_MetricChoice = Ask(kMetricQuestion);
  if (m_MetricChoice == 1)
  {
    m_RegistrationMethod->SetMetric(m_MeanSquaresMetric);
  }
  else
  {
    // A fresh Mattes metric is made on each choice, so no earlier pass's settings carry over. The
    // mean squares metric is the constructor's.
    m_MattesMetric = MattesMetricType::New();
    m_RegistrationMethod->SetMetric(m_MattesMetric);
  }
  m_MetricSet = true;
  CopyBounded(m_MetricCode, kMetricQuestion.codes[m_MetricChoice]);
  CopyBounded(m_MetricName, kMetricQuestion.texts[m_MetricChoice]);
}

void
RegistrationFramework::SelectInterpolator()
{
  m_InterpolatorChoice = Ask(kInterpolatorQuestion);
  if (m_InterpolatorChoice == 1)
  {
    m_RegistrationMethod->SetInterpolator(m_LinearInterpolator);
  }
  else
  {
    // A fresh nearest neighbour interpolator is made each time; the linear one is the
    // constructor's.
    m_NearestInterpolator = NearestInterpolatorType::New();
    m_RegistrationMethod->SetInterpolator(m_NearestInterpolator);
  }
  CopyBounded(m_InterpolatorCode, kInterpolatorQuestion.codes[m_InterpolatorChoice]);
  CopyBounded(m_InterpolatorName, kInterpolatorQuestion.texts[m_InterpolatorChoice]);
  m_InterpolatorSet = true;
}

void
RegistrationFramework::SelectOptimizer()
{
  static constexpr Parameter kMaximumStep{ "SetMaximumStepLength", "", rules::Any };
  static constexpr Parameter kMinimumStep{ "SetMinimumStepLength", "", rules::Any };
  static constexpr Parameter kIterations{ "SetNumberOfIterations", "", rules::Uint32 };
  static constexpr ParameterTable parameters{ kMaximumStep, kMinimumStep, kIterations };
  m_OptimizerChoice = Ask(kOptimizerQuestion);
  // Whatever was chosen, the constructor's single optimizer is plugged; only its step lengths and
  // iterations come from the values read below.
  m_RegistrationMethod->SetOptimizer(m_Optimizer);
  {
    const ParameterSet set(parameters, false);
    const ParameterValues values(set, nullptr);
    const double maximumStep = values[kMaximumStep];
    const double minimumStep = values[kMinimumStep];
    const std::uint32_t iterations = values[kIterations];
    m_Optimizer->SetMaximumStepLength(maximumStep);
    m_Optimizer->SetMinimumStepLength(minimumStep);
    m_Optimizer->SetNumberOfIterations(iterations);
  }
  CommandIterationUpdate::Pointer observer = CommandIterationUpdate::New();
  m_RegistrationMethod->GetOptimizer()->AddObserver(itk::IterationEvent(), observer);
  // Drops the local reference; the optimizer keeps the observer it was given.
  observer = nullptr;
  // The first entry is recorded directly, since the list holds no other.
  CopyBounded(m_OptimizerCode, kOptimizerQuestion.codes[1]);
  CopyBounded(m_OptimizerName, kOptimizerQuestion.texts[1]);
  m_OptimizerSet = true;
}

void
RegistrationFramework::InitializeTransformParameters()
{
  std::cout << "We need to set the following parameter for this transform\n";
  // The count follows the transform plugged now: 3 for the translation, 15 for the 3-D centered
  // affine (9 matrix, 3 centre, 3 translation).
  const unsigned int count = m_RegistrationMethod->GetTransform()->GetNumberOfParameters();
  itk::Array<double> parameters(count);
  for (unsigned int i = 0; i < count; ++i)
  {
    // Asks again for the same parameter until a number is read, so every slot is filled before the
    // parameters are set.
    for (;;)
    {
      std::cout << "Param." << i << ": " << std::flush;
      double value = 0.0;
      if (ReadNumberLeavingLineEnd(value))
      {
        parameters[i] = value;
        break;
      }
      std::cout << "\nThat is not a number; please type a number.\n";
    }
  }
  m_RegistrationMethod->SetInitialTransformParameters(parameters);
  m_TransformInitialized = true;
}

void
RegistrationFramework::SelectAffineTransform()
{
  // Aligned first and plugged after, so that a failed alignment leaves the plugged transform
  // and its recorded code and name together.
  m_Initializer->SetTransform(m_AffineTransform);
  m_Initializer->SetFixedImage(m_FixedImage);
  m_Initializer->SetMovingImage(m_MovingImage);
  m_Initializer->MomentsOn();
  // With moments on, the centre goes to the fixed image's centre of mass and the translation to
  // the shift between the two images' centres of mass.
  m_Initializer->InitializeTransform();
  m_RegistrationMethod->SetTransform(m_AffineTransform);
  // The aligned parameters become the starting point, so no numbers are asked for.
  m_RegistrationMethod->SetInitialTransformParameters(m_AffineTransform->GetParameters());
  CopyBounded(m_TransformCode, kCentroidCode);
  CopyBounded(m_TransformName, kCentroidName);
  m_TransformInitialized = true;
}
