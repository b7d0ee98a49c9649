#include "stages/Drivers.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>

#include "itkBinaryBallStructuringElement.h"
#include "itkBinaryDilateImageFilter.h"
#include "itkBinaryErodeImageFilter.h"
#include "itkBinaryThresholdImageFilter.h"
#include "itkCannySegmentationLevelSetImageFilter.h"
#include "itkFastMarchingImageFilter.h"
#include "itkGeodesicActiveContourLevelSetImageFilter.h"
#include "itkGradientMagnitudeRecursiveGaussianImageFilter.h"
#include "itkImageFileWriter.h"
#include "itkLaplacianSegmentationLevelSetImageFilter.h"
#include "itkSigmoidImageFilter.h"
#include "shell/Convert.h"
#include "shell/Failure.h"
#include "shell/Images.h"
#include "shell/Limits.h"
#include "shell/Prompts.h"
#include "shell/RunLoop.h"
#include "shell/Writer.h"
#include "stages/Kernels.h"
#include "stages/Seeds.h"
#include "stages/SimpleFuzzyConnectednessImageFilter.h"

namespace
{
using MaskType = itk::Image<unsigned char, 3>;

// The iteration statistics that every level-set operation prints after its run.
template <typename TFilter>
void
PrintLevelSetStatistics(const TFilter * filter)
{
  std::cout << std::endl;
  std::cout << "Max. no. iterations: " << filter->GetNumberOfIterations() << std::endl;
  std::cout << "Max. RMS error: " << filter->GetMaximumRMSError() << std::endl;
  std::cout << std::endl;
  std::cout << "No. elpased iterations: " << filter->GetElapsedIterations() << std::endl;
  std::cout << "RMS change: " << filter->GetRMSChange() << std::endl;
}

std::string
DescribeGrid(const ImageType * image)
{
  const ImageType::RegionType region = image->GetLargestPossibleRegion();
  std::ostringstream text;
  text << "size " << region.GetSize(0) << " x " << region.GetSize(1) << " x " << region.GetSize(2) << ", spacing ("
       << image->GetSpacing()[0] << ", " << image->GetSpacing()[1] << ", " << image->GetSpacing()[2]
       << "), first voxel at (";
  ImageType::PointType first;
  image->TransformIndexToPhysicalPoint(region.GetIndex(), first);
  text << first[0] << ", " << first[1] << ", " << first[2] << ")";
  return text.str();
}

// Whether two images lay their voxels on the same physical grid, within the tolerances
// that the toolkit's multi-input filters allow.
bool
SameGrid(const ImageType * a, const ImageType * b)
{
  if (a->GetLargestPossibleRegion().GetSize() != b->GetLargestPossibleRegion().GetSize())
  {
    return false;
  }
  const double tolerance = 1e-6 * std::fabs(a->GetSpacing()[0]);
  ImageType::PointType firstA;
  ImageType::PointType firstB;
  a->TransformIndexToPhysicalPoint(a->GetLargestPossibleRegion().GetIndex(), firstA);
  b->TransformIndexToPhysicalPoint(b->GetLargestPossibleRegion().GetIndex(), firstB);
  for (unsigned int i = 0; i < 3; ++i)
  {
    if (!(std::fabs(a->GetSpacing()[i] - b->GetSpacing()[i]) <= tolerance) ||
        !(std::fabs(firstA[i] - firstB[i]) <= tolerance))
    {
      return false;
    }
    for (unsigned int j = 0; j < 3; ++j)
    {
      if (!(std::fabs(a->GetDirection()[i][j] - b->GetDirection()[i][j]) <= 1e-6))
      {
        return false;
      }
    }
  }
  return true;
}

// The initial model on the scratch image's grid: refused when its voxels lie elsewhere;
// a model that only counts its indices from another start (a file written after a region
// extraction starts at 0) takes the scratch image's index, origin and direction.
ImageType::Pointer
OnScratchGrid(ImageType::Pointer model)
{
  if (!SameGrid(g_ScratchImage, model))
  {
    throw Failure("The initial model does not lie on the scratch image's grid: the model has " + DescribeGrid(model) +
                  ", the scratch image has " + DescribeGrid(g_ScratchImage) + ".");
  }
  model->SetRegions(g_ScratchImage->GetLargestPossibleRegion());
  model->SetOrigin(g_ScratchImage->GetOrigin());
  model->SetSpacing(g_ScratchImage->GetSpacing());
  model->SetDirection(g_ScratchImage->GetDirection());
  return model;
}

// Whether every voxel of image holds a finite value.
bool
AllFinite(const ImageType * image)
{
  const float * first = image->GetBufferPointer();
  const float * last = first + image->GetBufferedRegion().GetNumberOfPixels();
  return std::all_of(first, last, [](float value) { return std::isfinite(value); });
}

using BallType = itk::BinaryBallStructuringElement<unsigned char, 3>;

BallType
MakeBall(unsigned int radius)
{
  BallType ball;
  ball.SetRadius(radius);
  ball.CreateStructuringElement();
  return ball;
}
} // namespace

void
RunHybridFuzzyCanny(bool ranged)
{
  static const char * const names[] = { "FuzzyEstMean",         "FuzzyEstVariance",
                                        "DilationRadius",       "ErosionRadius",
                                        "CannyThreshold",       "CannyVariance",
                                        "CannyAdvectionWeight", "CannyInitialModelIsovalue",
                                        "CannyMaximumIterations" };
  static const char * const hints[] = { "", "", "", "", "0", "", "", "0.5", "" };
  std::unique_ptr<SeedList> seeds;
  OperationSpec spec;
  spec.names = names;
  spec.hints = hints;
  spec.count = 9;
  spec.askOnce = [&seeds]() { seeds = AskScratchSeeds(1); };
  spec.build = [&seeds](const ParameterSet & parameters) {
    const double fuzzyMean = parameters.ValueAt(0);
    const double fuzzyVariance = parameters.ValueAt(1);
    const unsigned int dilationRadius = ToBallRadius(parameters.ValueAt(2), names[2]);
    const unsigned int erosionRadius = ToBallRadius(parameters.ValueAt(3), names[3]);
    const double cannyThreshold = parameters.ValueAt(4);
    const double cannyVariance = ToGaussianVariance(parameters.ValueAt(5), names[5]);
    const float advection = ToFloat(parameters.ValueAt(6), names[6]);
    const float isovalue = ToFloat(parameters.ValueAt(7), names[7]);
    const auto iterations = static_cast<unsigned int>(
      ToWhole(parameters.ValueAt(8), names[8], 0, std::numeric_limits<std::int32_t>::max()));
    if (!(fuzzyVariance > 0.0))
    {
      std::ostringstream text;
      text << "The value " << fuzzyVariance << " of " << names[1] << " is out of range: it must be greater than 0.";
      throw Failure(text.str());
    }

    using FuzzyType = SimpleFuzzyConnectednessImageFilter<ImageType, MaskType>;
    using CannyType = itk::CannySegmentationLevelSetImageFilter<MaskType, ImageType, float>;
    FuzzyType::Pointer fuzzy = FuzzyType::New();
    CannyType::Pointer canny = CannyType::New();

    fuzzy->SetInput(g_ScratchImage);
    fuzzy->SetObjectSeed(seeds->GetSeed(0).ToIndex());
    fuzzy->SetMean(fuzzyMean);
    fuzzy->SetVariance(fuzzyVariance);
    fuzzy->SetThreshold(0.5);
    fuzzy->Update();

    using ErodeType = itk::BinaryErodeImageFilter<MaskType, MaskType, BallType>;
    using DilateType = itk::BinaryDilateImageFilter<MaskType, MaskType, BallType>;
    ErodeType::Pointer erode = ErodeType::New();
    DilateType::Pointer dilate = DilateType::New();
    const BallType dilationBall = MakeBall(dilationRadius);
    const BallType erosionBall = MakeBall(erosionRadius);
    erode->SetKernel(erosionBall);
    dilate->SetKernel(dilationBall);
    erode->SetInput(fuzzy->GetOutput());
    dilate->SetInput(erode->GetOutput());
    erode->SetErodeValue(255);
    dilate->SetDilateValue(255);
    dilate->Update();
    // Only the cleaned mask goes on: release the fuzzy scene and the erosion before the level set.
    MaskType::Pointer model = TakeOutput(dilate.GetPointer());
    fuzzy = nullptr;
    erode = nullptr;
    dilate = nullptr;

    canny->SetThreshold(cannyThreshold);
    canny->SetVariance(cannyVariance);
    canny->SetAdvectionScaling(advection);
    canny->SetCurvatureScaling(1.0);
    canny->SetPropagationScaling(0.0);
    canny->SetIsoSurfaceValue(isovalue);
    canny->SetMaximumRMSError(0.01);
    canny->SetNumberOfIterations(iterations);
    canny->SetInput(model);
    canny->SetFeatureImage(g_ScratchImage);
    canny->Update();
    g_ScratchImage = TakeOutput(canny.GetPointer());
  };
  RunOperation(spec, ranged);
}

void
RunGeodesicActiveContour(bool ranged)
{
  static const char * const names[] = { "InitialDistance", "Sigma", "SigmoidAlpha", "SigmoidBeta", "PropagationScaling",
                                        "MaximumRMSError" };
  static const char * const hints[] = { "5 to 10", "", "", "", "", "0.02" };
  std::unique_ptr<SeedList> seeds;
  OperationSpec spec;
  spec.names = names;
  spec.hints = hints;
  spec.count = 6;
  spec.askOnce = [&seeds]() { seeds = AskScratchSeeds(-1); };
  spec.build = [&seeds](const ParameterSet & parameters) {
    const float trialValue = ToFloat(-parameters.ValueAt(0), names[0]);
    const double sigma = ToRecursiveSigma(parameters.ValueAt(1), names[1]);
    const double alpha = ToNonzero(parameters.ValueAt(2), names[2]);
    const double beta = parameters.ValueAt(3);
    const float propagation = ToFloat(parameters.ValueAt(4), names[4]);
    const double maximumRMSError = parameters.ValueAt(5);

    using ThresholdType = itk::BinaryThresholdImageFilter<ImageType, ImageType>;
    ThresholdType::Pointer threshold = ThresholdType::New();
    threshold->SetLowerThreshold(-1000.0);
    threshold->SetUpperThreshold(0.0);
    threshold->SetOutsideValue(0);
    threshold->SetInsideValue(255);

    using GradientType = itk::GradientMagnitudeRecursiveGaussianImageFilter<ImageType, ImageType>;
    using SigmoidType = itk::SigmoidImageFilter<ImageType, ImageType>;
    GradientType::Pointer gradient = GradientType::New();
    SigmoidType::Pointer sigmoid = SigmoidType::New();
    sigmoid->SetOutputMinimum(0.0);
    sigmoid->SetOutputMaximum(1.0);

    using FastMarchingType = itk::FastMarchingImageFilter<ImageType, ImageType>;
    using ContourType = itk::GeodesicActiveContourLevelSetImageFilter<ImageType, ImageType, float>;
    FastMarchingType::Pointer fastMarching = FastMarchingType::New();
    ContourType::Pointer contour = ContourType::New();
    contour->SetPropagationScaling(propagation);
    contour->SetCurvatureScaling(1.0);
    contour->SetAdvectionScaling(1.0);
    contour->SetMaximumRMSError(maximumRMSError);
    contour->SetNumberOfIterations(800);

    gradient->SetInput(g_ScratchImage);
    sigmoid->SetInput(gradient->GetOutput());
    contour->SetInput(fastMarching->GetOutput());
    contour->SetFeatureImage(sigmoid->GetOutput());
    threshold->SetInput(contour->GetOutput());

    gradient->SetSigma(sigma);
    sigmoid->SetAlpha(alpha);
    sigmoid->SetBeta(beta);

    using NodeType = itk::LevelSetNode<float, 3>;
    using NodeContainer = itk::VectorContainer<unsigned int, NodeType>;
    NodeContainer::Pointer trialPoints = NodeContainer::New();
    for (int i = 0; i < seeds->GetCount(); ++i)
    {
      NodeType node;
      node.SetValue(trialValue);
      node.SetIndex(seeds->GetSeed(i).ToIndex());
      trialPoints->InsertElement(static_cast<unsigned int>(i), node);
    }
    fastMarching->SetTrialPoints(trialPoints);
    fastMarching->SetSpeedConstant(1.0);
    // The initial level set lies on the scratch image's grid, so that the contour filter
    // accepts it beside the feature image; arrival times count in physical units.
    fastMarching->SetOutputRegion(g_ScratchImage->GetBufferedRegion());
    fastMarching->SetOutputSpacing(g_ScratchImage->GetSpacing());
    fastMarching->SetOutputOrigin(g_ScratchImage->GetOrigin());
    fastMarching->SetOutputDirection(g_ScratchImage->GetDirection());

    threshold->Update();
    g_ScratchImage = TakeOutput(threshold.GetPointer());
    PrintLevelSetStatistics(contour.GetPointer());
  };
  RunOperation(spec, ranged);
}

void
RunLaplacianLevelSet(bool ranged)
{
  static const char * const names[] = { "PropagationWeight", "InitialModelIsovalue", "MaximumRMSError",
                                        "MaximumIterations" };
  static const char * const hints[] = { "", "the average of foreground and background values", "0.02",
                                        "a small number" };
  ImageType::Pointer model;
  OperationSpec spec;
  spec.names = names;
  spec.hints = hints;
  spec.count = 4;
  spec.askOnce = [&model]() {
    char name[256];
    PromptLine("Enter the name of the mask file (pixel type: float)", name, sizeof name);
    model = OnScratchGrid(ReadVolumeFile<float>(name));
  };
  spec.build = [&model](const ParameterSet & parameters) {
    const float propagation = ToFloat(parameters.ValueAt(0), names[0]);
    const float isovalue = ToFloat(parameters.ValueAt(1), names[1]);
    const double maximumRMSError = parameters.ValueAt(2);
    const std::uint32_t iterations = ToUnsigned(parameters.ValueAt(3), names[3]);

    using ThresholdType = itk::BinaryThresholdImageFilter<ImageType, ImageType>;
    ThresholdType::Pointer threshold = ThresholdType::New();
    threshold->SetLowerThreshold(0.0);
    threshold->SetUpperThreshold(10.0);
    threshold->SetInsideValue(255.0);
    threshold->SetOutsideValue(0.0);

    using LevelSetType = itk::LaplacianSegmentationLevelSetImageFilter<ImageType, ImageType, float>;
    LevelSetType::Pointer levelSet = LevelSetType::New();
    levelSet->SetCurvatureScaling(1.0);
    levelSet->SetPropagationScaling(propagation);
    levelSet->SetMaximumRMSError(maximumRMSError);
    levelSet->SetNumberOfIterations(iterations);
    levelSet->SetIsoSurfaceValue(isovalue);
    levelSet->SetInput(model);
    levelSet->SetFeatureImage(g_ScratchImage);

    // The speed is the feature's Laplacian times the weight, in single precision: a weight
    // too large for a finite image overflows and leaves the level set without finite values.
    levelSet->Update();
    if (!AllFinite(levelSet->GetOutput()) && AllFinite(g_ScratchImage) && AllFinite(model))
    {
      std::ostringstream text;
      text << "The value " << propagation << " of " << names[0]
           << " is out of range: times this image's Laplacian it overflows, and the level set is not finite.";
      throw Failure(text.str());
    }
    threshold->SetInput(levelSet->GetOutput());
    threshold->Update();
    g_ScratchImage = TakeOutput(threshold.GetPointer());
    PrintLevelSetStatistics(levelSet.GetPointer());

    WriteReplacing("speedImage.mha", [&levelSet](const std::string & path) {
      using WriterType = itk::ImageFileWriter<ImageType>;
      WriterType::Pointer writer = WriterType::New();
      writer->SetInput(levelSet->GetSpeedImage());
      writer->SetFileName(path);
      writer->Update();
    });
  };
  RunOperation(spec, ranged);
}
