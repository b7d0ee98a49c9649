/*
 * Builds the default registration set and plugs it into the method: translation, mean squares
 * metric, regular step optimizer and linear interpolator. It records the codes and names the
 * Select methods give their first entries, and releases every component on destruction.
 */
#include "registration/Framework.h"

#include "base/Strings.h"

// Null until the start-up makes a pass's framework.
RegistrationFramework * g_Registration = nullptr;

RegistrationFramework::RegistrationFramework()
{
  m_Initializer = InitializerType::New();
  m_AffineTransform = AffineTransformType::New();
  m_MeanSquaresMetric = MeanSquaresMetricType::New();
  m_TranslationTransform = TranslationTransformType::New();
  m_Optimizer = OptimizerType::New();
  m_LinearInterpolator = LinearInterpolatorType::New();
  m_RegistrationMethod = RegistrationMethodType::New();

  m_RegistrationMethod->SetMetric(m_MeanSquaresMetric);
  m_RegistrationMethod->SetOptimizer(m_Optimizer);
  m_RegistrationMethod->SetTransform(m_TranslationTransform);
  m_RegistrationMethod->SetInterpolator(m_LinearInterpolator);

  m_MetricSet = true;
  m_InterpolatorSet = true;
  // The optimizer is plugged but not set; only SelectOptimizer gives its steps and iterations and
  // sets this.
  m_OptimizerSet = false;
  m_TransformInitialized = false;

  CopyBounded(m_TransformCode, "RgTTR");
  CopyBounded(m_TransformName, "Translation");
  CopyBounded(m_MetricCode, "RgMMS");
  CopyBounded(m_MetricName, "Mean Square Metric");
  CopyBounded(m_OptimizerCode, "RgORSGD");
  CopyBounded(m_OptimizerName, "Regular Step Gradient Descent");
  CopyBounded(m_InterpolatorCode, "RgIL");
  CopyBounded(m_InterpolatorName, "Linear Interpolator");
}

RegistrationFramework::~RegistrationFramework()
{
  m_FixedImage = nullptr;
  m_MovingImage = nullptr;
  m_RegistrationMethod = nullptr;
  m_MattesMetric = nullptr;
  m_NearestInterpolator = nullptr;
  m_LinearInterpolator = nullptr;
  m_Optimizer = nullptr;
  m_TranslationTransform = nullptr;
  m_MeanSquaresMetric = nullptr;
  m_Initializer = nullptr;
  m_AffineTransform = nullptr;
}
