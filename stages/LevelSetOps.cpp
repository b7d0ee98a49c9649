/*
 * Runs the level-set segmentations and the grid and finiteness checks they need. hybrid::Segment
 * turns the first seed's fuzzy-connectedness mask, eroded then dilated with ball kernels, into the
 * initial model of a Canny level set on the input. geodesic::Segment grows fast-marching fronts
 * from every seed into a geodesic active contour whose feature image is the sigmoid of the input's
 * gradient magnitude. laplacian::Segment evolves a float model read from a file under the input's
 * Laplacian, refusing a propagation weight that overflows. laplacian::Run shares the model and the
 * speed image among its callbacks: askOnce reads the model onto the scratch grid, build segments
 * and keeps the speed, and writeBeside writes the speed to speedImage.mha and releases it.
 */
#include "stages/LevelSetOps.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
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
#include "base/Convert.h"
#include "base/Failure.h"
#include "shell/Images.h"
#include "base/Limits.h"
#include "shell/Prompts.h"
#include "shell/Writer.h"
#include "stages/SimpleFuzzyConnectednessImageFilter.h"

namespace
{
using MaskType = itk::Image<unsigned char, 3>;

// The iteration statistics that every level-set operation prints after its run.
template <typename TFilter>
void
PrintLevelSetStatistics(const TFilter * filter)
{
  // The configured limits come first and what the run reached after, so a run stopped by its
  // iteration cap shows equal counts above and below.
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
  // E.g. "size 256 x 256 x 60, spacing (0.9, 0.9, 2), first voxel at (-115, -115, 0)", for the
  // off-grid message.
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
  // Sizes must match exactly; a differing size ends the check before any point is computed.
  if (a->GetLargestPossibleRegion().GetSize() != b->GetLargestPossibleRegion().GetSize())
  {
    return false;
  }
  // The tolerance scales with the first axis's spacing, 0.0000009 for 0.9 mm, and is used for
  // every axis's spacing and first point; direction entries use a fixed 1e-6.
  const double tolerance = 1e-6 * std::fabs(a->GetSpacing()[0]);
  ImageType::PointType firstA;
  ImageType::PointType firstB;
  a->TransformIndexToPhysicalPoint(a->GetLargestPossibleRegion().GetIndex(), firstA);
  b->TransformIndexToPhysicalPoint(b->GetLargestPossibleRegion().GetIndex(), firstB);
  for (unsigned int i = 0; i < 3; ++i)
  {
    // The negated <= counts a NaN difference as a mismatch, since any comparison with NaN is
    // false.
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
OnScratchGrid(ImageType::Pointer model, const ImageType * scratch)
{
  // Grids are compared by physical position, so a model whose index starts at 0 but whose first
  // voxel lies where the scratch image's does passes.
  if (!SameGrid(scratch, model))
  {
    throw Failure("The initial model does not lie on the scratch image's grid: the model has " + DescribeGrid(model) +
                  ", the scratch image has " + DescribeGrid(scratch) + ".");
  }
  // The model then carries the scratch image's own region and geometry exactly, not just within
  // tolerance.
  model->SetRegions(scratch->GetLargestPossibleRegion());
  model->SetOrigin(scratch->GetOrigin());
  model->SetSpacing(scratch->GetSpacing());
  model->SetDirection(scratch->GetDirection());
  return model;
}

// Whether every voxel of image holds a finite value.
bool
AllFinite(const ImageType * image)
{
  // Reads the buffer as flat floats; NaN and both infinities count as not finite, and an empty
  // buffer counts as all finite.
  const float * first = image->GetBufferPointer();
  const float * last = first + image->GetBufferedRegion().GetNumberOfPixels();
  return std::all_of(first, last, [](float value) { return std::isfinite(value); });
}

using BallType = itk::BinaryBallStructuringElement<unsigned char, 3>;

BallType
MakeBall(unsigned int radius)
{
  // A ball of radius r spans 2r + 1 voxels per axis, radius 2 giving 5 x 5 x 5;
  // CreateStructuringElement fills the ball after SetRadius sets its size.
  BallType ball;
  ball.SetRadius(radius);
  ball.CreateStructuringElement();
  return ball;
}

} // namespace

ImageType::Pointer
hybrid::Segment(const ImageType * input, const ParameterValues & values, const SeedList & seeds)
{
  const double fuzzyMean = values[kFuzzyMean];
  const unsigned int dilationRadius = values[kDilationRadius];
  const unsigned int erosionRadius = values[kErosionRadius];
  const double cannyThreshold = values[kCannyThreshold];
  const double cannyVariance = values[kCannyVariance];
  const float advection = values[kAdvection];
  const float isovalue = values[kIsovalue];
  const unsigned int iterations = values[kIterations];
  // The variance is refused after the others.
  const double fuzzyVariance = values[kFuzzyVariance];

  using FuzzyType = SimpleFuzzyConnectednessImageFilter<ImageType, MaskType>;
  using CannyType = itk::CannySegmentationLevelSetImageFilter<MaskType, ImageType, float>;
  FuzzyType::Pointer fuzzy = FuzzyType::New();
  CannyType::Pointer canny = CannyType::New();

  fuzzy->SetInput(input);
  // Only the first seed is the object seed, and the fuzzy threshold is fixed at 0.5.
  fuzzy->SetObjectSeed(seeds.GetSeed(0).ToIndex());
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
  // Erosion and dilation act only on voxels of value 255; with equal radii the pair is an opening,
  // which drops parts thinner than the ball.
  erode->SetErodeValue(255);
  dilate->SetDilateValue(255);
  // Updating the dilation pulls the whole chain, fuzzy filter and erosion included.
  dilate->Update();
  // Only the cleaned mask goes on: release the fuzzy scene and the erosion before the level set.
  MaskType::Pointer model = TakeOutput(dilate.GetPointer());
  fuzzy = nullptr;
  erode = nullptr;
  dilate = nullptr;

  canny->SetThreshold(cannyThreshold);
  canny->SetVariance(cannyVariance);
  canny->SetAdvectionScaling(advection);
  // Curvature is fixed at 1 and propagation at 0, so the front moves only by smoothing and by
  // advection toward the Canny edges, scaled by the advection parameter; the RMS error stop is
  // fixed at 0.01.
  canny->SetCurvatureScaling(1.0);
  canny->SetPropagationScaling(0.0);
  canny->SetIsoSurfaceValue(isovalue);
  canny->SetMaximumRMSError(0.01);
  canny->SetNumberOfIterations(iterations);
  // The model holds 0 and 255, so an isovalue between them, such as 127.5, places the initial
  // front at the mask's boundary.
  canny->SetInput(model);
  canny->SetFeatureImage(input);
  canny->Update();
  return TakeOutput(canny.GetPointer());
}

ImageType::Pointer
geodesic::Segment(const ImageType * input, const ParameterValues & values, const SeedList & seeds)
{
  // The fronts start at the distance negated, refused as such when out of single precision.
  const float trialValue = ToFloat(-values[kInitialDistance], kInitialDistance.name);
  const double sigma = values[kSigma];
  const double alpha = values[kAlpha];
  const double beta = values[kBeta];
  const float propagation = values[kPropagation];
  const double maximumRMSError = values[kMaximumRMSError];

  using ThresholdType = itk::BinaryThresholdImageFilter<ImageType, ImageType>;
  ThresholdType::Pointer threshold = ThresholdType::New();
  // Level-set values from -1000 to 0, both inclusive, the contour's inside and the front itself,
  // become 255 and the rest 0.
  threshold->SetLowerThreshold(-1000.0);
  threshold->SetUpperThreshold(0.0);
  threshold->SetOutsideValue(0);
  threshold->SetInsideValue(255);

  using GradientType = itk::GradientMagnitudeRecursiveGaussianImageFilter<ImageType, ImageType>;
  using SigmoidType = itk::SigmoidImageFilter<ImageType, ImageType>;
  GradientType::Pointer gradient = GradientType::New();
  SigmoidType::Pointer sigmoid = SigmoidType::New();
  // The sigmoid maps gradient magnitudes onto 0 to 1 as the speed: with a negative alpha, voxels
  // whose gradient is below beta map nearer 1 and strong edges nearer 0.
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
  // The iteration cap is fixed at 800; only the RMS error stop is a parameter.
  contour->SetNumberOfIterations(800);

  // The pipeline is wired before its parameters are set; nothing runs until the threshold's Update
  // at the end pulls every filter in order.
  gradient->SetInput(input);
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
  // Every seed is a trial node at minus the distance, so the arrival times cross zero about that
  // far from each seed: a distance of 5 with speed 1 gives an initial contour of radius about 5
  // around each.
  for (int i = 0; i < seeds.GetCount(); ++i)
  {
    NodeType node;
    node.SetValue(trialValue);
    node.SetIndex(seeds.GetSeed(i).ToIndex());
    trialPoints->InsertElement(static_cast<unsigned int>(i), node);
  }
  fastMarching->SetTrialPoints(trialPoints);
  fastMarching->SetSpeedConstant(1.0);
  // The initial level set lies on the scratch image's grid, so that the contour filter
  // accepts it beside the feature image; arrival times count in physical units.
  fastMarching->SetOutputRegion(input->GetBufferedRegion());
  fastMarching->SetOutputSpacing(input->GetSpacing());
  fastMarching->SetOutputOrigin(input->GetOrigin());
  fastMarching->SetOutputDirection(input->GetDirection());

  // This single Update runs the gradient, sigmoid, fast marching, contour and threshold; the
  // statistics are read from the contour filter afterwards.
  threshold->Update();
  PrintLevelSetStatistics(contour.GetPointer());
  return TakeOutput(threshold.GetPointer());
}

ImageType::Pointer
laplacian::Segment(const ImageType * input, const ParameterValues & values, const ImageType * model,
                   ImageType::ConstPointer & speed)
{
  const float propagation = values[kPropagation];
  const float isovalue = values[kIsovalue];
  const double maximumRMSError = values[kMaximumRMSError];
  const std::uint32_t iterations = values[kIterations];

  using ThresholdType = itk::BinaryThresholdImageFilter<ImageType, ImageType>;
  ThresholdType::Pointer threshold = ThresholdType::New();
  // Level-set values from 0 to 10, both inclusive, become 255 and every other value 0.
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
  levelSet->SetFeatureImage(input);

  // The speed is the feature's Laplacian times the weight, in single precision: a weight
  // too large for a finite image overflows and leaves the level set without finite values.
  levelSet->Update();
  // The overflow is blamed on the weight only when the input and the model are both finite, so a
  // NaN already in either gives no such message and the output goes on to the threshold.
  if (!AllFinite(levelSet->GetOutput()) && AllFinite(input) && AllFinite(model))
  {
    std::ostringstream text;
    text << "The value " << propagation << " of " << kPropagation.name
         << " is out of range: times this image's Laplacian it overflows, and the level set is not finite.";
    throw Failure(text.str());
  }
  threshold->SetInput(levelSet->GetOutput());
  threshold->Update();
  PrintLevelSetStatistics(levelSet.GetPointer());
  // speed is a reference-counted pointer, so it keeps the speed image alive after levelSet is
  // released at return, for writeBeside to save.
  speed = levelSet->GetSpeedImage();
  return TakeOutput(threshold.GetPointer());
}
void
laplacian::Run(const Operation & operation, bool ranged)
{
  // model and speed live across the callbacks: askOnce sets model, build reads it and fills speed,
  // and writeBeside writes speed and clears it; each lambda captures them by reference and must
  // not outlive this call.
  ImageType::Pointer model;
  ImageType::ConstPointer speed;
  OperationSpec spec;
  spec.parameters = operation.parameters;
  spec.askOnce = [&model](const ImageType * input) {
    char name[256];
    PromptLine("Enter the name of the mask file (pixel type: float)", name, sizeof name);
    // The model is read as float and refused unless it lies on the input's grid, whose geometry it
    // then takes.
    model = OnScratchGrid(ReadVolumeFile<float>(name), input);
  };
  spec.build = [&](const ImageType * input, const ParameterValues & values) {
    return Segment(input, values, model, speed);
  };
  spec.writeBeside = [&speed]() {
    WriteReplacing("speedImage.mha", [&speed](const std::string & path) {
      using WriterType = itk::ImageFileWriter<ImageType>;
      WriterType::Pointer writer = WriterType::New();
      writer->SetInput(speed);
      writer->SetFileName(path);
      writer->Update();
    });
    // Clearing speed after the write frees the image now instead of holding it until the next
    // build replaces it.
    speed = nullptr;
  };
  RunOperation(spec, ranged);
}
