#ifndef VOXELMERE_FRAMEWORK_H
#define VOXELMERE_FRAMEWORK_H

#include "itkCenteredAffineTransform.h"
#include "itkCenteredTransformInitializer.h"
#include "itkImage.h"
#include "itkImageRegistrationMethod.h"
#include "itkLinearInterpolateImageFunction.h"
#include "itkMattesMutualInformationImageToImageMetric.h"
#include "itkMeanSquaresImageToImageMetric.h"
#include "itkNearestNeighborInterpolateImageFunction.h"
#include "itkRegularStepGradientDescentOptimizer.h"
#include "itkTranslationTransform.h"

// The registration state of one pass: components, their codes and names, and the two images.
struct RegistrationFramework
{
  using ImageType = itk::Image<float, 3>;
  using AffineTransformType = itk::CenteredAffineTransform<double, 3>;
  using InitializerType = itk::CenteredTransformInitializer<AffineTransformType, ImageType, ImageType>;
  using MeanSquaresMetricType = itk::MeanSquaresImageToImageMetric<ImageType, ImageType>;
  using TranslationTransformType = itk::TranslationTransform<double, 3>;
  using OptimizerType = itk::RegularStepGradientDescentOptimizer;
  using LinearInterpolatorType = itk::LinearInterpolateImageFunction<ImageType, double>;
  using NearestInterpolatorType = itk::NearestNeighborInterpolateImageFunction<ImageType, double>;
  using MattesMetricType = itk::MattesMutualInformationImageToImageMetric<ImageType, ImageType>;
  using RegistrationMethodType = itk::ImageRegistrationMethod<ImageType, ImageType>;

  RegistrationFramework();
  ~RegistrationFramework();
  RegistrationFramework(const RegistrationFramework &) = delete;
  RegistrationFramework & operator=(const RegistrationFramework &) = delete;

  void SelectTransform();
  void SelectMetric();
  void SelectInterpolator();
  void SelectOptimizer();
  void InitializeTransformParameters();
  void SelectAffineTransform();
  void PerformRegistration();

  AffineTransformType::Pointer m_AffineTransform;
  InitializerType::Pointer m_Initializer;
  MeanSquaresMetricType::Pointer m_MeanSquaresMetric;
  TranslationTransformType::Pointer m_TranslationTransform;
  OptimizerType::Pointer m_Optimizer;
  LinearInterpolatorType::Pointer m_LinearInterpolator;
  NearestInterpolatorType::Pointer m_NearestInterpolator;
  MattesMetricType::Pointer m_MattesMetric;
  RegistrationMethodType::Pointer m_RegistrationMethod;
  bool m_MetricSet = false;
  bool m_OptimizerSet = false;
  bool m_TransformInitialized = false;
  bool m_InterpolatorSet = false;
  char m_TransformCode[10] = "";
  char m_MetricCode[10] = "";
  char m_OptimizerCode[10] = "";
  char m_InterpolatorCode[10] = "";
  char m_TransformName[64] = "";
  char m_MetricName[64] = "";
  char m_OptimizerName[64] = "";
  char m_InterpolatorName[64] = "";
  ImageType::Pointer m_MovingImage;
  ImageType::Pointer m_FixedImage;
  bool m_MovingDefined = false;
  bool m_FixedDefined = false;
  int m_TransformChoice = 0;
  int m_MetricChoice = 0;
  int m_OptimizerChoice = 0;
  int m_InterpolatorChoice = 0;
};

// The record of the current registration pass. The start-up owns it and makes a fresh one
// for each pass of the main loop.
extern RegistrationFramework * g_Registration;

// Prints the line of every image not yet assigned; true when both are there.
bool BothImagesDefined();

// Resamples the moving image onto the fixed image's grid through the current transform.
void ApplyCurrentTransform();

#endif
