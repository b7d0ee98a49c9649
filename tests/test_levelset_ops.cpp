// The three level-set segmentations driven through the built program and checked against
// the toolkit pipelines built here, whose fixed settings are typed in this file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "OperationRuns.h"
#include "itkBinaryBallStructuringElement.h"
#include "itkBinaryDilateImageFilter.h"
#include "itkBinaryErodeImageFilter.h"
#include "itkBinaryThresholdImageFilter.h"
#include "itkCannySegmentationLevelSetImageFilter.h"
#include "itkExtractImageFilter.h"
#include "itkFastMarchingImageFilter.h"
#include "itkGeodesicActiveContourLevelSetImageFilter.h"
#include "itkGradientMagnitudeRecursiveGaussianImageFilter.h"
#include "itkImageDuplicator.h"
#include "itkLaplacianSegmentationLevelSetImageFilter.h"
#include "itkSigmoidImageFilter.h"
#include "stages/SimpleFuzzyConnectednessImageFilter.h"

using namespace testkit;
using namespace opruns;

namespace
{
using MaskType = itk::Image<unsigned char, 3>;

// Text the program prints before it reads the initial model's file name; the sweep test counts it
// to check that the model is asked for once for all combinations.
const char * const kModelPrompt = "Enter the name of the mask file (pixel type: float)\n";
// Line the program writes to its error stream when it refuses or fails an operation; successful
// runs must show it 0 times and each refusal exactly once.
const char * const kErrorLine = "Exception caught ! Please try again";

// 24 x 24 x 12: a bright ball of radius 5 around (12, 12, 6) on a textured background.
Volume::Pointer
MakeBallVolume()
{
  // The test weights z twice: dx² + dy² + 2dz² ≤ 25. Along x and y the ball reaches 5 voxels, for
  // example (12, 17, 6) gives 25 and is inside. Along z it reaches 3, since dz = 3 gives 18 and dz
  // = 4 gives 32.
  return MakeVolume(24, 24, 12, [](int x, int y, int z) {
    const int dx = x - 12, dy = y - 12, dz = z - 6;
    if (dx * dx + dy * dy + 2 * dz * dz <= 25)
    {
      // Inside values run from 200 to 204. For example, (12, 12, 6) gives (12 + 24 + 18) % 5 = 4,
      // so 204. They never meet the background's 20 to 29, so any threshold between the two ranges
      // separates them.
      return 200.0f + static_cast<float>((x + 2 * y + 3 * z) % 5);
    }
    // The background texture gives 20 to 29. For example, (0, 0, 0) is 20 and (1, 1, 0) is 20 + 8
    // % 10 = 28, so gradients are not zero off the ball.
    return 20.0f + static_cast<float>((3 * x + 5 * y + 7 * z) % 10);
  });
}

// The initial model of the Laplacian level set: a smaller ball of 255 on 0.
Volume::Pointer
MakeModel(unsigned int sx = 24, unsigned int sy = 24, unsigned int sz = 12)
{
  // An unweighted sphere of radius 3: (12, 12, 9) gives 9 and is inside, (15, 12, 6) is inside,
  // (16, 12, 6) is not. It stays within the ball, whose z reach is also 3. With the default size
  // it shares in.mha's grid; (24, 24, 11) builds a model that does not.
  return MakeVolume(sx, sy, sz, [](int x, int y, int z) {
    const int dx = x - 12, dy = y - 12, dz = z - 6;
    return dx * dx + dy * dy + dz * dz <= 9 ? 255.0f : 0.0f;
  });
}

// Sets only spacing and origin; the direction stays as MakeVolume left it.
void
SetGeometry(Volume * image, const double spacing[3], const double origin[3])
{
  image->SetSpacing(spacing);
  image->SetOrigin(origin);
}

// Builds the statistics block in the program's own layout so that a test can search the program's
// output for it. It must be called after the filter's Update, since the elapsed iterations and RMS
// change come from that run. The default ostream formatting prints 0.02 as "0.02" and 800 as
// "800".
template <typename TFilter>
std::string
Statistics(const TFilter * filter)
{
  std::ostringstream text;
  text << "\nMax. no. iterations: " << filter->GetNumberOfIterations() << "\nMax. RMS error: "
       << filter->GetMaximumRMSError() << "\n\nNo. elpased iterations: " << filter->GetElapsedIterations()
       << "\nRMS change: " << filter->GetRMSChange() << "\n";
  return text.str();
}

// One expected outcome. result is the segmentation. speed is set only by Laplacian; the other
// pipelines leave it null. statistics is empty for the hybrid pipeline, which prints none.
struct Expected
{
  // The segmentation: thresholded 0/255 for the Laplacian and the contour pipelines, the raw Canny
  // level set for the hybrid one.
  Volume::Pointer result;
  Volume::Pointer speed;
  std::string statistics;
};

// Keeps a smart pointer to image and then detaches it from its source filter. The image then keeps
// its buffer after the local filters are destroyed, and no later update of the pipeline
// regenerates it.
template <typename TImage>
typename TImage::Pointer
Taken(TImage * image)
{
  typename TImage::Pointer kept = image;
  kept->DisconnectPipeline();
  return kept;
}

// The fixed settings of each level-set pipeline, typed from what the operation is meant to
// do, never read from the program. A test changes one at a time to show that the comparison
// with the program tells it apart.
struct LaplacianFixed
{
  // The Laplacian filter's curvature weight; the propagation weight, isovalue, RMS error and
  // iteration count come from the test's answers instead.
  double curvature = 1.0;
  double lower = 0.0, upper = 10.0; // the level set from 0 to 10, both ends included, is inside
  // Values the threshold writes for voxels within [lower, upper] and outside it.
  double inside = 255.0, outside = 0.0;
};

struct ContourFixed
{
  // Threshold window on the contour's level set: values from -1000 to 0, both included, count as
  // inside.
  double lower = -1000.0, upper = 0.0;
  // Values written for voxels outside and inside the window.
  float outside = 0, inside = 255;
  // Range of the sigmoid's output, which becomes the contour's feature image.
  double sigmoidMinimum = 0.0, sigmoidMaximum = 1.0;
  // Weights of the contour's curvature and advection terms; its propagation weight comes from the
  // answers.
  double curvature = 1.0, advection = 1.0;
  // The contour's iteration limit is fixed, so only its RMS error, which the answers give, can end
  // it earlier.
  unsigned int iterations = 800;
  double speed = 1.0; // the fast-marching front's constant speed
};

struct HybridFixed
{
  // Strength above which the fuzzy-connectedness filter puts a voxel in the object.
  double fuzzyThreshold = 0.5;
  unsigned char erodeValue = 255, dilateValue = 255; // the fuzzy object's own value
  // Canny level-set weights. Propagation 0 leaves advection, from the answers, and curvature to
  // move the front; rms is its stopping RMS change.
  double curvature = 1.0, propagation = 0.0, rms = 0.01;
};

// Runs the Laplacian pipeline. model is the initial level set, input is the feature image, and the
// result is thresholded to 0/255 with fixed's window. The speed image is copied out so it outlives
// the filter, and the statistics are read from the finished filter.
Expected
Laplacian(const Volume * input, const Volume * model, float propagation, float isovalue, double rms,
          unsigned int iterations, const LaplacianFixed & fixed = {})
{
  using LevelSetType = itk::LaplacianSegmentationLevelSetImageFilter<Volume, Volume, float>;
  using ThresholdType = itk::BinaryThresholdImageFilter<Volume, Volume>;
  LevelSetType::Pointer levelSet = LevelSetType::New();
  levelSet->SetCurvatureScaling(fixed.curvature);
  levelSet->SetPropagationScaling(propagation);
  levelSet->SetMaximumRMSError(rms);
  levelSet->SetNumberOfIterations(iterations);
  levelSet->SetIsoSurfaceValue(isovalue);
  // The model is the level set that evolves; the feature image supplies the Laplacian speed term.
  levelSet->SetInput(model);
  levelSet->SetFeatureImage(input);
  ThresholdType::Pointer threshold = ThresholdType::New();
  threshold->SetLowerThreshold(fixed.lower);
  threshold->SetUpperThreshold(fixed.upper);
  threshold->SetInsideValue(fixed.inside);
  threshold->SetOutsideValue(fixed.outside);
  threshold->SetInput(levelSet->GetOutput());
  // Pulls the whole pipeline. The level set's speed image and elapsed iterations are only filled
  // after this, so the duplicator and Statistics must come after it.
  threshold->Update();
  using DuplicatorType = itk::ImageDuplicator<Volume>;
  // Copies the speed image held by the level-set filter into a standalone image, so the returned
  // pointer does not depend on levelSet staying alive.
  DuplicatorType::Pointer speed = DuplicatorType::New();
  speed->SetInputImage(levelSet->GetSpeedImage());
  speed->Update();
  // Members in declaration order: the detached thresholded result, the copied speed image, and the
  // statistics text.
  return { Taken(threshold->GetOutput()), speed->GetOutput(), Statistics(levelSet.GetPointer()) };
}

// Runs the geodesic active-contour pipeline. The input's gradient magnitude goes through a sigmoid
// to become the feature image. Fast marching from the seeds builds the initial level set, and the
// contour's output is thresholded to 0/255. It returns no speed image.
Expected
GeodesicActiveContour(const Volume * input, const std::vector<Volume::IndexType> & seeds, double distance,
                      double sigma, double alpha, double beta, float propagation, double rms,
                      const ContourFixed & fixed = {})
{
  using GradientType = itk::GradientMagnitudeRecursiveGaussianImageFilter<Volume, Volume>;
  using SigmoidType = itk::SigmoidImageFilter<Volume, Volume>;
  using FastMarchingType = itk::FastMarchingImageFilter<Volume, Volume>;
  using ContourType = itk::GeodesicActiveContourLevelSetImageFilter<Volume, Volume, float>;
  using ThresholdType = itk::BinaryThresholdImageFilter<Volume, Volume>;
  GradientType::Pointer gradient = GradientType::New();
  gradient->SetInput(input);
  gradient->SetSigma(sigma);
  // With the negative alpha the tests pass, for example -3 with beta 20, gradient magnitudes well
  // above beta map near the minimum 0 and flat areas near the maximum 1. The contour therefore
  // slows at the ball's edge.
  SigmoidType::Pointer sigmoid = SigmoidType::New();
  sigmoid->SetInput(gradient->GetOutput());
  sigmoid->SetOutputMinimum(fixed.sigmoidMinimum);
  sigmoid->SetOutputMaximum(fixed.sigmoidMaximum);
  sigmoid->SetAlpha(alpha);
  sigmoid->SetBeta(beta);

  using NodeType = itk::LevelSetNode<float, 3>;
  using NodeContainer = itk::VectorContainer<unsigned int, NodeType>;
  // Each seed becomes a trial node valued -distance. Fast marching adds arrival time to it, so the
  // zero level lies about distance / speed from each seed. An empty seeds vector leaves no trial
  // points, and the tests expect nothing inside then.
  NodeContainer::Pointer nodes = NodeContainer::New();
  for (unsigned int i = 0; i < seeds.size(); ++i)
  {
    NodeType node;
    node.SetValue(static_cast<float>(-distance));
    node.SetIndex(seeds[i]);
    // Elements are numbered 0 to n - 1 in seed order; seeds beyond the image's region are never
    // passed here, since the program refuses them.
    nodes->InsertElement(i, node);
  }
  FastMarchingType::Pointer fastMarching = FastMarchingType::New();
  fastMarching->SetTrialPoints(nodes);
  // The front's speed; doubling it moves the zero level twice as far from the seeds.
  fastMarching->SetSpeedConstant(fixed.speed);
  // The initial level set takes the image's whole grid (region, spacing, origin, direction),
  // not only its size: the contour filter refuses inputs that do not occupy the same space.
  fastMarching->SetOutputRegion(input->GetLargestPossibleRegion());
  fastMarching->SetOutputSpacing(input->GetSpacing());
  fastMarching->SetOutputOrigin(input->GetOrigin());
  // Direction is copied as well, so the initial level set matches the feature image in every part
  // of its geometry.
  fastMarching->SetOutputDirection(input->GetDirection());

  ContourType::Pointer contour = ContourType::New();
  contour->SetPropagationScaling(propagation);
  contour->SetCurvatureScaling(fixed.curvature);
  contour->SetAdvectionScaling(fixed.advection);
  contour->SetMaximumRMSError(rms);
  // Only the fixed limit of 800 applies; the answers carry no iteration count for this operation.
  contour->SetNumberOfIterations(fixed.iterations);
  // The fast-marching output is the level set that evolves, and the sigmoid output steers it.
  contour->SetInput(fastMarching->GetOutput());
  contour->SetFeatureImage(sigmoid->GetOutput());

  ThresholdType::Pointer threshold = ThresholdType::New();
  threshold->SetLowerThreshold(fixed.lower);
  threshold->SetUpperThreshold(fixed.upper);
  threshold->SetOutsideValue(fixed.outside);
  threshold->SetInsideValue(fixed.inside);
  threshold->SetInput(contour->GetOutput());
  // One Update runs gradient, sigmoid, fast marching, contour and threshold in order.
  threshold->Update();
  // Null speed: the contour operation writes no speed image to compare.
  return { Taken(threshold->GetOutput()), nullptr, Statistics(contour.GetPointer()) };
}

// Settings the hybrid operation reads from its answers, in the order its aggregates list them. For
// example, { 200, 50, 1, 1, 0, 1, 1, 127.5f, 5 } is mean 200, variance 50, dilation 1, erosion 1,
// Canny threshold 0, Canny variance 1, advection 1, isovalue 127.5 and 5 iterations.
struct HybridSettings
{
  double mean, variance;
  // Ball radii in voxels; the program truncates typed values, so 1.9 arrives as 1.
  unsigned int dilation, erosion;
  double cannyThreshold, cannyVariance;
  float advection, isovalue;
  unsigned int iterations;
};

// Runs the hybrid pipeline. Fuzzy connectedness from seed gives an unsigned-char object mask,
// which is eroded and then dilated, an opening when the radii are equal. The mask seeds a Canny
// level set over input. The returned image is that level set itself, with negative and positive
// values, not a thresholded mask.
Volume::Pointer
HybridFuzzyCanny(const Volume * input, const Volume::IndexType & seed, const HybridSettings & s,
                 const HybridFixed & fixed = {})
{
  using FuzzyType = SimpleFuzzyConnectednessImageFilter<Volume, MaskType>;
  using BallType = itk::BinaryBallStructuringElement<unsigned char, 3>;
  using ErodeType = itk::BinaryErodeImageFilter<MaskType, MaskType, BallType>;
  using DilateType = itk::BinaryDilateImageFilter<MaskType, MaskType, BallType>;
  using CannyType = itk::CannySegmentationLevelSetImageFilter<MaskType, Volume, float>;
  FuzzyType::Pointer fuzzy = FuzzyType::New();
  fuzzy->SetInput(input);
  fuzzy->SetObjectSeed(seed);
  fuzzy->SetMean(s.mean);
  fuzzy->SetVariance(s.variance);
  fuzzy->SetThreshold(fixed.fuzzyThreshold);
  // Radius 0 gives a one-voxel ball, so erosion and dilation then leave the mask as it is.
  BallType erosionBall;
  erosionBall.SetRadius(s.erosion);
  erosionBall.CreateStructuringElement();
  BallType dilationBall;
  dilationBall.SetRadius(s.dilation);
  dilationBall.CreateStructuringElement();
  ErodeType::Pointer erode = ErodeType::New();
  erode->SetKernel(erosionBall);
  // Erosion treats only voxels equal to erodeValue as object; with any other value the fuzzy
  // object is not eroded as such.
  erode->SetErodeValue(fixed.erodeValue);
  erode->SetInput(fuzzy->GetOutput());
  DilateType::Pointer dilate = DilateType::New();
  dilate->SetKernel(dilationBall);
  dilate->SetDilateValue(fixed.dilateValue);
  // Dilation reads the eroded mask, so erosion always comes first.
  dilate->SetInput(erode->GetOutput());
  CannyType::Pointer canny = CannyType::New();
  canny->SetThreshold(s.cannyThreshold);
  canny->SetVariance(s.cannyVariance);
  canny->SetAdvectionScaling(s.advection);
  canny->SetCurvatureScaling(fixed.curvature);
  canny->SetPropagationScaling(fixed.propagation);
  // Level of the mask that becomes the initial zero set; 127.5 lies between the mask's 0 and 255.
  canny->SetIsoSurfaceValue(s.isovalue);
  canny->SetMaximumRMSError(fixed.rms);
  // The same count as the deprecated SetMaximumIterations, without its warning.
  canny->SetNumberOfIterations(s.iterations);
  // The morphologically cleaned mask is the initial model, and the original input is the feature
  // image whose Canny edges attract the front.
  canny->SetInput(dilate->GetOutput());
  canny->SetFeatureImage(input);
  canny->Update();
  // Detached float level set, compared voxel for voxel with the program's scratch image.
  return Taken(canny->GetOutput());
}

// Each test gets a fresh temporary directory holding in.mha, the ball volume, and model.mha, the
// default model. Tests that change input's geometry must write in.mha again, since SetUp wrote the
// unchanged volume.
class LevelSetOperation : public ::testing::Test
{
protected:
  void SetUp() override
  {
    WriteVolume(input, dir / "in.mha");
    WriteVolume(MakeModel(), dir / "model.mha");
  }
  TempDir dir;
  // Built by the default member initializer, before SetUp runs, so SetUp can write it.
  Volume::Pointer input = MakeBallVolume();
};

// How many voxels hold value.
long
Voxels(const Volume * image, float value)
{
  // Counts over as many pixels as the largest possible region holds, starting at the buffer, so
  // image must be fully buffered, as the outputs here are after Update.
  const Volume::PixelType * voxel = image->GetBufferPointer();
  const Volume::PixelType * end = voxel + image->GetLargestPossibleRegion().GetNumberOfPixels();
  // Exact float comparison; 0 and 255 are written exactly by the threshold.
  return static_cast<long>(std::count(voxel, end, value));
}

bool
IsDirectory(const std::string & path)
{
  struct stat info;
  // False both when path does not exist and when it names something other than a directory.
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
} // namespace

// --- Laplacian level set ---------------------------------------------------------------

TEST_F(LevelSetOperation, LaplacianMatchesTheToolkitPipelineAndWritesTheSpeedImage)
{
  // 10.7 iterations are 10.
  const SingleRun run = RunSingle(dir, Stage::Segmentation, 14, "1\n127.5\n0.02\n10.7\nmodel.mha\n");
  // Status 0 and no error line: the operation completed rather than falling into the program's
  // error handling.
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(CountOf(run.result.err, kErrorLine), 0) << run.result.err;
  ASSERT_TRUE(run.output);
  // 10 iterations, not 10.7: the count is truncated as the comment above says.
  const Expected expected = Laplacian(input, MakeModel(), 1.0f, 127.5f, 0.02, 10);
  EXPECT_EQ(MaxDifference(run.output, expected.result), 0.0);
  EXPECT_TRUE(OnlyValues(run.output, 0.0f, 255.0f));
  // Both values must occur, so the exact match above is not two empty or two full segmentations
  // agreeing.
  EXPECT_GT(Voxels(run.output, 255.0f), 0);
  EXPECT_GT(Voxels(run.output, 0.0f), 0);
  // Checks the helper's own text first, so a match in the output below proves the program used 10
  // iterations and 0.02 as well.
  EXPECT_EQ(CountOf(expected.statistics, "Max. no. iterations: 10\nMax. RMS error: 0.02\n\nNo. elpased iterations: "),
            1);
  // Order of output: the last parameter prompt, then the model prompt, then the statistics, then
  // completion; the model is read after all numbers are typed.
  EXPECT_NE(run.result.out.find("MaximumIterations: \n" + std::string(kModelPrompt) + expected.statistics +
                                "Operation Complete!\n\n"),
            std::string::npos)
    << run.result.out;
  EXPECT_NE(run.result.out.find("PropagationWeight: \nInitialModelIsovalue usually has value equal to the average "
                                "of foreground and background values\nInitialModelIsovalue: \nMaximumRMSError "
                                "usually has value equal to 0.02\nMaximumRMSError: \nMaximumIterations usually has "
                                "value equal to a small number\n"),
            std::string::npos);
  // The speed image is written beside the input; it must equal the filter's speed image from the
  // same run.
  ASSERT_TRUE(FileExists(dir / "speedImage.mha"));
  EXPECT_EQ(MaxDifference(ReadVolume(dir / "speedImage.mha"), expected.speed), 0.0);
  EXPECT_FALSE(FileExists(dir / "speedImage.mha.jpg"));
  // The result is saved under a name built from the answers as typed, so it keeps 10.7 rather than
  // the truncated 10.
  EXPECT_TRUE(FileExists(dir / "inR1SLLS1_127.5_0.02_10.7_.hdr"));
}

TEST_F(LevelSetOperation, LaplacianSweepStartsEveryCombinationFromTheSameModel)
{
  // Sweep mode. As the two result names below show, PropagationWeight takes 0.5 and 1.5 while the
  // other settings keep one value, so two combinations run.
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("in.mha") + Choose(Stage::Segmentation, 14, true) +
                                                 "0.5\n1.5\n1\n127.5\n127.5\n0.02\n0.02\n6\n6\nmodel.mha\n" +
                                                 ExitAnswers());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountOf(r.err, kErrorLine), 0) << r.err;
  EXPECT_EQ(CountOf(r.out, kModelPrompt), 1);
  // One statistics block per combination.
  EXPECT_EQ(CountOf(r.out, "No. elpased iterations: "), 2);
  const float weights[] = { 0.5f, 1.5f };
  const char * const names[] = { "inR1SLLS0.5_127.5_0.02_6_.hdr", "inR1SLLS1.5_127.5_0.02_6_.hdr" };
  Expected last;
  for (int i = 0; i < 2; ++i)
  {
    // Each expected result starts from a fresh MakeModel, so the program must not feed one
    // combination's result into the next.
    last = Laplacian(input, MakeModel(), weights[i], 127.5f, 0.02, 6);
    ASSERT_TRUE(FileExists(dir / names[i])) << names[i];
    // Sweep results on disk are compared through RescaledForSweep, not directly with the
    // pipeline's 0/255 output.
    EXPECT_EQ(MaxDifference(ReadVolume(dir / names[i]), RescaledForSweep(last.result)), 0.0) << names[i];
    // Each sweep result has a JPEG beside it, unlike the single run's speed image.
    EXPECT_TRUE(FileExists(dir / (std::string(names[i]) + ".jpg")));
    EXPECT_NE(r.out.find(last.statistics), std::string::npos) << names[i];
  }
  // After the sweep, speedImage.mha holds the last combination's speed image (weight 1.5), so each
  // combination writes it again.
  EXPECT_EQ(MaxDifference(ReadVolume(dir / "speedImage.mha"), last.speed), 0.0);
}

TEST_F(LevelSetOperation, LaplacianTakesAModelOfAnExtractedRegion)
{
  // The model file of an extracted region counts its voxels from 0 and moves its origin
  // instead; it still lies on the scratch image's grid.
  using ExtractType = itk::ExtractImageFilter<Volume, Volume>;
  Volume::RegionType region = input->GetLargestPossibleRegion();
  // Slices 3 to 8 along z: index 3, size 6. The region's index stays 3 in the extracted image.
  region.SetIndex(2, 3);
  region.SetSize(2, 6);
  ExtractType::Pointer extract = ExtractType::New();
  extract->SetExtractionRegion(region);
  Volume::Pointer part = Apply(extract.GetPointer(), input);
  ExtractType::Pointer extractModel = ExtractType::New();
  extractModel->SetExtractionRegion(region);
  // The model is extracted with the same region, so its index and origin match part's.
  Volume::Pointer modelPart = Apply(extractModel.GetPointer(), MakeModel());
  WriteVolume(modelPart, dir / "part-model.mha");

  // Extract slices 3 to 8, then run the level set on them.
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("in.mha") + "5\n17\n2\n-1\n-1\n3\n-1\n-1\n6\n14\n2\n" +
                                                 "1\n127.5\n0.02\n5\npart-model.mha\n" +
                                                 WriteOutAs(Stage::Segmentation, "out.mha") + ExitAnswers());
  // The model's file, written with its own index and origin, must still be accepted as lying on
  // the extracted scratch image's grid.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountOf(r.err, kErrorLine), 0) << r.err;
  ASSERT_TRUE(FileExists(dir / "out.mha"));
  // Expected result: the same pipeline run on the extracted volumes with 5 iterations.
  EXPECT_EQ(MaxDifference(ReadVolume(dir / "out.mha"), Laplacian(part, modelPart, 1.0f, 127.5f, 0.02, 5).result), 0.0);
}

TEST_F(LevelSetOperation, LaplacianRefusalsLeaveTheScratchImageAsItWas)
{
  // One slice short in z, so the size check must refuse it and name the size 24 x 24 x 11.
  WriteVolume(MakeModel(24, 24, 11), dir / "short-model.mha");
  Volume::Pointer moved = MakeModel();
  const double spacing[3] = { 1.0, 1.0, 1.0 };
  const double origin[3] = { 0.0, 0.0, 4.0 };
  // Same size as the input but shifted 4 units in z, so only the geometry check can refuse it.
  SetGeometry(moved, spacing, origin);
  WriteVolume(moved, dir / "moved-model.mha");
  {
    // Opening and closing the stream at the end of the block leaves a file of zero bytes.
    std::ofstream empty(dir / "empty.mha");
  }
  struct Case
  {
    const char * label;
    const char * answers;
    const char * text;
  };
  // Each case must be refused with one error line whose text contains the given words. The filter
  // must not run, and the scratch image must stay the input. The Laplacian iteration count accepts
  // 0 to 4294967295, the range of a 32-bit unsigned count.
  const Case cases[] = {
    { "model of another size", "1\n127.5\n0.02\n5\nshort-model.mha\n",
      "The initial model does not lie on the scratch image's grid: the model has size 24 x 24 x 11" },
    { "model elsewhere in space", "1\n127.5\n0.02\n5\nmoved-model.mha\n", "does not lie on the scratch image's grid" },
    { "no model file", "1\n127.5\n0.02\n5\nnothing.mha\n", "nothing.mha" },
    { "empty model file", "1\n127.5\n0.02\n5\nempty.mha\n", "empty.mha" },
    { "negative iterations", "1\n127.5\n0.02\n-3\nmodel.mha\n",
      "The value -3 of MaximumIterations is out of range: it must be a whole number from 0 to 4294967295." },
    { "propagation beyond float", "1e40\n127.5\n0.02\n5\nmodel.mha\n", "The value 1e+40 of PropagationWeight" },
  };
  for (const Case & c : cases)
  {
    const SingleRun run = RunSingle(dir, Stage::Segmentation, 14, c.answers);
    EXPECT_EQ(run.result.status, 0) << c.label << "\n" << run.result.err;
    EXPECT_EQ(CountOf(run.result.err, kErrorLine), 1) << c.label;
    EXPECT_NE(run.result.err.find(c.text), std::string::npos) << c.label << "\n" << run.result.err;
    // No statistics: the refusal comes before the filter runs.
    EXPECT_EQ(CountOf(run.result.out, "No. elpased iterations: "), 0) << c.label;
    EXPECT_FALSE(FileExists(dir / "speedImage.mha")) << c.label;
    ASSERT_TRUE(run.output) << c.label;
    EXPECT_EQ(MaxDifference(run.output, input), 0.0) << c.label;
  }
}

TEST_F(LevelSetOperation, LaplacianSpeedImageThatCannotBeWrittenIsReportedAndTheRunUndone)
{
  // A directory named speedImage.mha makes writing the speed image fail after the level set has
  // run.
  ASSERT_EQ(mkdir((dir / "speedImage.mha").c_str(), 0755), 0);
  const SingleRun run = RunSingle(dir, Stage::Segmentation, 14, "1\n127.5\n0.02\n5\nmodel.mha\n");
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(CountOf(run.result.err, kErrorLine), 1) << run.result.err;
  EXPECT_NE(run.result.err.find("speedImage.mha"), std::string::npos) << run.result.err;
  const Expected expected = Laplacian(input, MakeModel(), 1.0f, 127.5f, 0.02, 5);
  // The statistics were printed, so the filter ran before the write failed.
  EXPECT_NE(run.result.out.find(expected.statistics), std::string::npos);
  // The run ended in the error block: the scratch image is the input again, under the input's name.
  ASSERT_TRUE(run.output);
  // The failed write undoes the result: the scratch image equals the input again.
  EXPECT_EQ(MaxDifference(run.output, input), 0.0);
  // The program leaves the blocking directory in place.
  EXPECT_TRUE(IsDirectory(dir / "speedImage.mha"));
}

// --- Geodesic active contour -------------------------------------------------------------

TEST_F(LevelSetOperation, GeodesicActiveContourMatchesTheToolkitOnAnAnisotropicImage)
{
  // Spacing not 1 and origin not 0: the initial level set must share the image's grid.
  const double spacing[3] = { 0.8, 1.2, 2.0 };
  const double origin[3] = { 10.0, -5.0, 3.5 };
  // in.mha is written again so the program reads the anisotropic, shifted volume rather than the
  // one SetUp wrote.
  SetGeometry(input, spacing, origin);
  WriteVolume(input, dir / "in.mha");
  // The answers in order: distance 3, sigma 1, alpha -3, beta 20, propagation 1, RMS error 0.001,
  // then 2 seeds, the same values the pipeline call below takes.
  const SingleRun run = RunSingle(dir, Stage::Segmentation, 13, "3\n1\n-3\n20\n1\n0.001\n2\n12 12 6\n10\n13\n5\n");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(CountOf(run.result.err, kErrorLine), 0) << run.result.err;
  ASSERT_TRUE(run.output);
  // The two seeds as index triples, in the order typed.
  const Expected expected = GeodesicActiveContour(input, { { { 12, 12, 6 } }, { { 10, 13, 5 } } }, 3, 1, -3, 20, 1, 0.001);
  EXPECT_EQ(MaxDifference(run.output, expected.result), 0.0);
  EXPECT_TRUE(OnlyValues(run.output, 0.0f, 255.0f));
  // The contour grows from the seeds and stops near the ball's edge (the ball has some
  // 370 voxels).
  EXPECT_GT(Voxels(run.output, 255.0f), 200) << expected.statistics;
  // Bounds of 200 and 600 on the object's size make a contour that never grew or that leaked past
  // the edge fail, as well as the exact match.
  EXPECT_LT(Voxels(run.output, 255.0f), 600) << expected.statistics;
  // The statistics must show the fixed 800 iterations and the typed RMS error.
  EXPECT_GT(CountOf(expected.statistics, "Max. no. iterations: 800\nMax. RMS error: 0.001\n\n"), 0);
  EXPECT_NE(run.result.out.find("How many seeds are you entering? No Maximum. \nSeed 0 x:Seed 0 y:Seed 0 z:\nSeed 1 "
                                "x:Seed 1 y:Seed 1 z:\n" +
                                expected.statistics + "Operation Complete!\n\n"),
            std::string::npos)
    << run.result.out;
  // The result keeps the input's spacing rather than taking the unit spacing of a freshly made
  // image.
  EXPECT_EQ(run.output->GetSpacing(), input->GetSpacing());
}

TEST_F(LevelSetOperation, GeodesicActiveContourOnAnExtractedRegionCountsSeedsInItsIndexSpace)
{
  // After extracting slices 3 to 10 the scratch image's index starts at z 3.
  using ExtractType = itk::ExtractImageFilter<Volume, Volume>;
  Volume::RegionType region = input->GetLargestPossibleRegion();
  // Slices 3 to 10 along z: index 3, size 8.
  region.SetIndex(2, 3);
  region.SetSize(2, 8);
  ExtractType::Pointer extract = ExtractType::New();
  extract->SetExtractionRegion(region);
  Volume::Pointer part = Apply(extract.GetPointer(), input);

  // The seed's z of 7 is given in the scratch image's index space, which runs from 3 to 10 after
  // the extraction.
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("in.mha") + "5\n17\n2\n-1\n-1\n3\n-1\n-1\n8\n13\n2\n" +
                                                 "3\n1\n-3\n20\n1\n0.02\n1\n12 12 7\n" +
                                                 WriteOutAs(Stage::Segmentation, "out.mha") + ExitAnswers());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountOf(r.err, kErrorLine), 0) << r.err;
  ASSERT_TRUE(FileExists(dir / "out.mha"));
  // The pipeline gets part, whose region index still starts at z 3, with the same seed index.
  const Expected expected = GeodesicActiveContour(part, { { { 12, 12, 7 } } }, 3, 1, -3, 20, 1, 0.02);
  // A non-empty expected object makes the match below mean more than two empty results.
  EXPECT_GT(Voxels(expected.result, 255.0f), 0);
  EXPECT_EQ(MaxDifference(ReadVolume(dir / "out.mha"), expected.result), 0.0);
}

TEST_F(LevelSetOperation, GeodesicActiveContourSweepAsksSeedsOnceAndNoSeedsSegmentNothing)
{
  // Two values of PropagationScaling; the seeds are asked once.
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("in.mha") + Choose(Stage::Segmentation, 13, true) +
                                                 "4\n4\n1\n1\n-10\n-10\n60\n60\n0.5\n1\n0.5\n0.05\n0.05\n1\n12 12 6\n" +
                                                 ExitAnswers());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountOf(r.err, kErrorLine), 0) << r.err;
  // The seeds are asked once for both combinations.
  EXPECT_EQ(CountOf(r.out, "How many seeds are you entering? "), 1);
  // Two statistics blocks show that the contour ran twice.
  EXPECT_EQ(CountOf(r.out, "Max. no. iterations: 800\n"), 2);
  // Result names for propagation 0.5 and 1, the other settings fixed.
  const char * const names[] = { "inR1SGAC4_1_-10_60_0.5_0.05_.hdr", "inR1SGAC4_1_-10_60_1_0.05_.hdr" };
  const float propagation[] = { 0.5f, 1.0f };
  for (int i = 0; i < 2; ++i)
  {
    // Each expected result uses the same single seed with that combination's propagation.
    const Expected expected = GeodesicActiveContour(input, { { { 12, 12, 6 } } }, 4, 1, -10, 60, propagation[i], 0.05);
    ASSERT_TRUE(FileExists(dir / names[i])) << names[i];
    EXPECT_EQ(MaxDifference(ReadVolume(dir / names[i]), RescaledForSweep(expected.result)), 0.0) << names[i];
    EXPECT_NE(r.out.find(expected.statistics), std::string::npos) << names[i];
  }

  // No seeds: the front never starts and nothing is inside.
  const SingleRun none = RunSingle(dir, Stage::Segmentation, 13, "5\n1\n-10\n60\n1\n0.02\n0\n");
  // Zero seeds is accepted, not refused.
  ASSERT_EQ(none.result.status, 0) << none.result.err;
  EXPECT_EQ(CountOf(none.result.err, kErrorLine), 0) << none.result.err;
  ASSERT_TRUE(none.output);
  EXPECT_EQ(MaxDifference(none.output, GeodesicActiveContour(input, {}, 5, 1, -10, 60, 1, 0.02).result), 0.0);
  // Every voxel is 0: with no trial points, no voxel's level set falls within the threshold's
  // window.
  EXPECT_TRUE(OnlyValues(none.output, 0.0f, 0.0f));
}

TEST_F(LevelSetOperation, GeodesicActiveContourRefusalsLeaveTheScratchImageAsItWas)
{
  struct Case
  {
    const char * label;
    const char * answers;
    const char * text;
  };
  // Seeds must lie in the image's index region (0, 0, 0) to (23, 23, 11). Seed 0 (1, 1, 1) is
  // valid here, so the message must name seed 1. An initial distance of 1e39 is beyond float.
  const Case cases[] = {
    { "seed beyond x", "5\n1\n-10\n60\n1\n0.02\n2\n1 1 1\n24 0 0\n",
      "Seed 1 (24, 0, 0) lies outside the image, whose index runs from (0, 0, 0) to (23, 23, 11)." },
    { "negative seed", "5\n1\n-10\n60\n1\n0.02\n1\n0 -1 0\n", "Seed 0 (0, -1, 0) lies outside the image" },
    { "initial distance beyond float", "1e39\n1\n-10\n60\n1\n0.02\n1\n3 3 3\n", "InitialDistance" },
  };
  for (const Case & c : cases)
  {
    const SingleRun run = RunSingle(dir, Stage::Segmentation, 13, c.answers);
    EXPECT_EQ(run.result.status, 0) << c.label << "\n" << run.result.err;
    // Exactly one error line: the run stops at the first refusal.
    EXPECT_EQ(CountOf(run.result.err, kErrorLine), 1) << c.label;
    EXPECT_NE(run.result.err.find(c.text), std::string::npos) << c.label << "\n" << run.result.err;
    EXPECT_EQ(CountOf(run.result.out, "No. elpased iterations: "), 0) << c.label;
    ASSERT_TRUE(run.output) << c.label;
    EXPECT_EQ(MaxDifference(run.output, input), 0.0) << c.label;
  }
}

// --- Hybrid fuzzy connectedness and Canny ------------------------------------------------

TEST_F(LevelSetOperation, HybridFuzzyCannyMatchesTheToolkitPipeline)
{
  // Each case pairs the answers typed with the settings they must come to after truncation.
  struct Case
  {
    const char * label;
    const char * answers;
    Volume::IndexType seed;
    HybridSettings settings;
  };
  // Radii and iteration counts are truncated: 1.9 is 1, -0.5 is 0.
  const Case cases[] = {
    { "opening", "200\n50\n1\n1\n0\n1\n1\n127.5\n5\n12 12 6\n", { { 12, 12, 6 } }, { 200, 50, 1, 1, 0, 1, 1, 127.5f, 5 } },
    { "truncated radii", "201\n30\n1.9\n-0.5\n0.5\n2\n0.5\n100\n3.7\n11 12 6\n", { { 11, 12, 6 } },
      { 201, 30, 1, 0, 0.5, 2, 0.5f, 100, 3 } },
    { "mask itself", "25\n20\n0\n0\n0\n1\n1\n127.5\n0\n0 0 0\n", { { 0, 0, 0 } }, { 25, 20, 0, 0, 0, 1, 1, 127.5f, 0 } },
  };
  // The three cases: an opening with radius 1; truncated radii of 1.9 to 1 and -0.5 to 0 with 3.7
  // to 3 iterations; and a seed in the background with no morphology and 0 iterations, so the
  // Canny filter makes no update step.
  for (const Case & c : cases)
  {
    // The printed text must show one seed read after the seeding line, and no seed count or text
    // of the operation's own.
    const SingleRun run = RunSingle(dir, Stage::Segmentation, 11, c.answers);
    ASSERT_EQ(run.result.status, 0) << c.label << "\n" << run.result.err;
    EXPECT_EQ(CountOf(run.result.err, kErrorLine), 0) << c.label << "\n" << run.result.err;
    ASSERT_TRUE(run.output) << c.label;
    EXPECT_EQ(MaxDifference(run.output, HybridFuzzyCanny(input, c.seed, c.settings)), 0.0) << c.label;
    // A level set with both signs, not a mask.
    const auto range = std::minmax_element(run.output->GetBufferPointer(),
                                           run.output->GetBufferPointer() + 24 * 24 * 12);
    // minmax over 24 * 24 * 12 = 6912 voxels, the input's whole buffer; a negative minimum and a
    // positive maximum show a level set, not a 0/255 mask.
    EXPECT_LT(*range.first, 0.0f) << c.label;
    EXPECT_GT(*range.second, 0.0f) << c.label;
    // No seed count, and no text of the operation's own.
    EXPECT_NE(run.result.out.find("CannyMaximumIterations: \nThis operation requires seeding:\nSeed 0 x:Seed 0 "
                                  "y:Seed 0 z:\nOperation Complete!\n\n"),
              std::string::npos)
      << c.label << "\n" << run.result.out;
  }
}

TEST_F(LevelSetOperation, HybridFuzzyCannySweepWritesEachLevelSet)
{
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("in.mha") + Choose(Stage::Segmentation, 11, true) +
                                                 "200\n200\n40\n80\n40\n1\n1\n1\n1\n0\n0\n1\n1\n1\n1\n127.5\n127.5\n4\n4\n"
                                                 "12 12 6\n" +
                                                 ExitAnswers());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountOf(r.err, kErrorLine), 0) << r.err;
  // Result names for fuzzy variances 40 and 80; every other setting is the same in both.
  const char * const names[] = { "inR1SHFC200_40_1_1_0_1_1_127.5_4_.hdr", "inR1SHFC200_80_1_1_0_1_1_127.5_4_.hdr" };
  const double variances[] = { 40, 80 };
  for (int i = 0; i < 2; ++i)
  {
    ASSERT_TRUE(FileExists(dir / names[i])) << names[i];
    const Volume::Pointer expected =
      HybridFuzzyCanny(input, { { 12, 12, 6 } }, { 200, variances[i], 1, 1, 0, 1, 1, 127.5f, 4 });
    // Each file must equal its own variance's level set after RescaledForSweep.
    EXPECT_EQ(MaxDifference(ReadVolume(dir / names[i]), RescaledForSweep(expected)), 0.0) << names[i];
  }
}

TEST_F(LevelSetOperation, HybridFuzzyCannyTakesBallsWiderThanTheImage)
{
  // On a 24 x 24 x 12 image: a dilation of 30 fills the mask, an erosion of 30 empties it.
  const struct
  {
    // Radius 30 is wider than all of the image's sides, 24, 24 and 12; the program must still run
    // the pipeline rather than refusing it.
    const char * label;
    const char * answers;
    HybridSettings settings;
  } cases[] = {
    { "dilation 30", "200\n50\n30\n0\n0\n1\n1\n127.5\n3\n12 12 6\n", { 200, 50, 30, 0, 0, 1, 1, 127.5f, 3 } },
    { "erosion 30", "200\n50\n0\n30\n0\n1\n1\n127.5\n3\n12 12 6\n", { 200, 50, 0, 30, 0, 1, 1, 127.5f, 3 } },
  };
  for (const auto & c : cases)
  {
    const SingleRun run = RunSingle(dir, Stage::Segmentation, 11, c.answers);
    ASSERT_EQ(run.result.status, 0) << c.label << "\n" << run.result.err;
    EXPECT_EQ(CountOf(run.result.err, kErrorLine), 0) << c.label << "\n" << run.result.err;
    ASSERT_TRUE(run.output) << c.label;
    // The expected result is the same pipeline with the same oversized radius.
    EXPECT_EQ(MaxDifference(run.output, HybridFuzzyCanny(input, { { 12, 12, 6 } }, c.settings)), 0.0) << c.label;
  }
}

TEST_F(LevelSetOperation, HybridFuzzyCannyRefusalsLeaveTheScratchImageAsItWas)
{
  struct Case
  {
    const char * label;
    const char * answers;
    const char * text;
  };
  // Refusals: a fuzzy variance of 0 or less; a negative radius; radii whose balls are too big to
  // build (1e6 and 1e5); a negative Canny iteration count, accepted from 0 to 2147483647; and a
  // seed at z 12 when z runs to 11.
  const Case cases[] = {
    { "variance 0", "200\n0\n1\n1\n0\n1\n1\n127.5\n5\n12 12 6\n",
      "The value 0 of FuzzyEstVariance is out of range: it must be greater than 0." },
    { "negative variance", "200\n-4\n1\n1\n0\n1\n1\n127.5\n5\n12 12 6\n",
      "The value -4 of FuzzyEstVariance is out of range: it must be greater than 0." },
    { "negative dilation radius", "200\n50\n-1\n1\n0\n1\n1\n127.5\n5\n12 12 6\n",
      "The value -1 of DilationRadius is out of range: it must be a whole number from 0 to " },
    { "erosion ball beyond memory", "200\n50\n1\n1e6\n0\n1\n1\n127.5\n5\n12 12 6\n",
      "The value 1e+06 of ErosionRadius is out of range: it must be a whole number from 0 to " },
    { "dilation ball beyond memory", "200\n50\n1e5\n1\n0\n1\n1\n127.5\n5\n12 12 6\n",
      "The value 100000 of DilationRadius is out of range: it must be a whole number from 0 to " },
    { "negative iterations", "200\n50\n1\n1\n0\n1\n1\n127.5\n-2\n12 12 6\n",
      "The value -2 of CannyMaximumIterations is out of range: it must be a whole number from 0 to 2147483647." },
    { "seed outside", "200\n50\n1\n1\n0\n1\n1\n127.5\n5\n12 12 12\n",
      "Seed 0 (12, 12, 12) lies outside the image, whose index runs from (0, 0, 0) to (23, 23, 11)." },
  };
  for (const Case & c : cases)
  {
    const SingleRun run = RunSingle(dir, Stage::Segmentation, 11, c.answers);
    EXPECT_EQ(run.result.status, 0) << c.label << "\n" << run.result.err;
    // One error line per case: each is refused before any filter runs.
    EXPECT_EQ(CountOf(run.result.err, kErrorLine), 1) << c.label;
    EXPECT_NE(run.result.err.find(c.text), std::string::npos) << c.label << "\n" << run.result.err;
    ASSERT_TRUE(run.output) << c.label;
    // The scratch image is left as the input.
    EXPECT_EQ(MaxDifference(run.output, input), 0.0) << c.label;
  }
}

TEST_F(LevelSetOperation, AcceptedSavedResultRunsNoFilter)
{
  // A file under the generated name is offered after the seeds and the model are typed;
  // accepting it prints no statistics and writes no speed image.
  Volume::Pointer saved = MakeVolume(24, 24, 12, [](int x, int, int) { return static_cast<float>(x); });
  // The files lie under the names the two operations generate from these answers, so the program
  // offers them instead of running. Their x ramp cannot come from either filter.
  WriteVolume(saved, dir / "inR1SLLS1_127.5_0.02_5_.hdr");
  WriteVolume(saved, dir / "inR1SGAC5_1_-10_60_1_0.02_.hdr");
  // Operation 14 with the Laplacian answers and operation 13 with the contour answers, each
  // followed by answers that accept the offered file.
  const char * const runs[][2] = { { "14", "1\n127.5\n0.02\n5\nmodel.mha\n1\n1\n" },
                                   { "13", "5\n1\n-10\n60\n1\n0.02\n1\n12 12 6\n1\n1\n" } };
  for (const auto & run : runs)
  {
    const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("in.mha") + "5\n" + run[0] + "\n2\n" + run[1] +
                                                   WriteOutAs(Stage::Segmentation, "out.mha") + ExitAnswers());
    ASSERT_EQ(r.status, 0) << r.err;
    // No statistics: no filter ran.
    EXPECT_EQ(CountOf(r.out, "No. elpased iterations: "), 0) << r.out;
    // Nor is a speed image written when the saved file is accepted.
    EXPECT_FALSE(FileExists(dir / "speedImage.mha"));
    // The written result is the saved ramp itself.
    EXPECT_EQ(MaxDifference(ReadVolume(dir / "out.mha"), saved), 0.0);
  }
}

namespace
{
// Makes pipeline, a function of a level set's fixed settings, into a maker of its expected
// run with one setting changed.
template <typename TFixed, typename TPipeline>
auto
Varied(TPipeline pipeline)
{
  // Returns a maker that takes a function changing one fixed setting. It gives back an expected
  // outcome that is not computed until called. Only captureless lambdas convert to the function
  // pointer change, which is why the changes below capture nothing.
  return [pipeline](void (*change)(TFixed &)) {
    return std::function<Expected()>([pipeline, change]() {
      // A default TFixed holds the settings typed at the top of this file; change alters one of
      // them before the pipeline runs.
      TFixed fixed;
      change(fixed);
      return pipeline(fixed);
    });
  };
}
} // namespace

TEST_F(LevelSetOperation, EveryFixedSettingShowsInTheResult)
{
  // One run of each operation equals its pipeline with the settings typed above, and differs
  // from it, in the result or in the statistics printed, with any one of them changed: a
  // wrong setting in the program cannot pass.
  const SingleRun laplacian = RunSingle(dir, Stage::Segmentation, 14, "1\n127.5\n0.02\n10\nmodel.mha\n");
  // One run of each operation, with the answers the pipelines below are given.
  const SingleRun contour = RunSingle(dir, Stage::Segmentation, 13, "3\n1\n-3\n20\n1\n0.001\n1\n12 12 6\n");
  const SingleRun hybrid = RunSingle(dir, Stage::Segmentation, 11, "200\n50\n1\n1\n0\n1\n1\n127.5\n10\n12 12 6\n");
  // A narrow fuzzy variance leaves path strengths about the fuzzy threshold (the object has
  // 374, 369 and 358 voxels at 0.4, 0.5 and 0.6); no morphology.
  const SingleRun fuzzy = RunSingle(dir, Stage::Segmentation, 11, "200\n6\n0\n0\n0\n1\n1\n127.5\n5\n12 12 6\n");
  // All four runs must complete before any comparison means anything.
  for (const SingleRun * run : { &laplacian, &contour, &hybrid, &fuzzy })
  {
    ASSERT_EQ(run->result.status, 0) << run->result.err;
    EXPECT_EQ(CountOf(run->result.err, kErrorLine), 0) << run->result.err;
    ASSERT_TRUE(run->output) << run->result.out;
  }
  // Each maker repeats its run's answers exactly, so that fixed is the only thing that differs.
  const auto laplacianWith = [&](const LaplacianFixed & fixed) {
    return Laplacian(input, MakeModel(), 1.0f, 127.5f, 0.02, 10, fixed);
  };
  const auto contourWith = [&](const ContourFixed & fixed) {
    return GeodesicActiveContour(input, { { { 12, 12, 6 } } }, 3, 1, -3, 20, 1, 0.001, fixed);
  };
  const auto hybridWith = [&](const HybridFixed & fixed) {
    // The hybrid pipeline prints no statistics. Its empty text is found at position 0 of any
    // output, so shows compares only the result.
    return Expected{ HybridFuzzyCanny(input, { { 12, 12, 6 } }, { 200, 50, 1, 1, 0, 1, 1, 127.5f, 10 }, fixed), nullptr,
                     "" };
  };
  const auto fuzzyWith = [&](const HybridFixed & fixed) {
    return Expected{ HybridFuzzyCanny(input, { { 12, 12, 6 } }, { 200, 6, 0, 0, 0, 1, 1, 127.5f, 5 }, fixed), nullptr,
                     "" };
  };
  // Whether run shows expected: the same result and, where the operation prints them, the
  // same statistics.
  const auto shows = [](const SingleRun & run, const Expected & expected) {
    // A run shows an outcome only if the result is the same to the last voxel and the statistics
    // text occurs in the output.
    return MaxDifference(run.output, expected.result) == 0.0 &&
           run.result.out.find(expected.statistics) != std::string::npos;
  };
  // With the typed settings each run must match, or the checks below prove nothing.
  EXPECT_TRUE(shows(laplacian, laplacianWith({})));
  EXPECT_TRUE(shows(contour, contourWith({})));
  EXPECT_TRUE(shows(hybrid, hybridWith({})));
  EXPECT_TRUE(shows(fuzzy, fuzzyWith({})));

  struct Changed
  {
    const char * label;
    // A reference: the four runs live until the end of the test.
    const SingleRun & run;
    std::function<Expected()> expected;
  };
  const auto lap = Varied<LaplacianFixed>(laplacianWith);
  const auto gac = Varied<ContourFixed>(contourWith);
  const auto hfc = Varied<HybridFixed>(hybridWith);
  // fz and hfc change the same HybridFixed; fz's run has no morphology and a narrow variance, so
  // it can tell the fuzzy threshold apart.
  const auto fz = Varied<HybridFixed>(fuzzyWith);
  // Three settings no run here can tell: the sigmoid's output maximum over the minimum 0 only
  // scales the feature image, and the level set's time step scales back; the Canny level
  // set's RMS change stays above 0.05 on this volume until its contour vanishes, so its
  // maximum RMS error of 0.01 never ends a run; the contour's lower bound -1000 lies below
  // every value of a sparse level set, whose far values are a few voxels.
  const Changed changes[] = {
    { "Laplacian curvature 0.5", laplacian, lap([](LaplacianFixed & f) { f.curvature = 0.5; }) },
    { "Laplacian lower bound -10", laplacian, lap([](LaplacianFixed & f) { f.lower = -10.0; }) },
    { "Laplacian lower bound 0.5", laplacian, lap([](LaplacianFixed & f) { f.lower = 0.5; }) },
    { "Laplacian upper bound 1", laplacian, lap([](LaplacianFixed & f) { f.upper = 1.0; }) },
    { "Laplacian inside 1", laplacian, lap([](LaplacianFixed & f) { f.inside = 1.0; }) },
    { "Laplacian outside 1", laplacian, lap([](LaplacianFixed & f) { f.outside = 1.0; }) },
    { "contour upper bound 1", contour, gac([](ContourFixed & f) { f.upper = 1.0; }) },
    { "contour upper bound -0.5", contour, gac([](ContourFixed & f) { f.upper = -0.5; }) },
    { "contour inside 1", contour, gac([](ContourFixed & f) { f.inside = 1; }) },
    { "contour outside 1", contour, gac([](ContourFixed & f) { f.outside = 1; }) },
    { "sigmoid minimum 0.5", contour, gac([](ContourFixed & f) { f.sigmoidMinimum = 0.5; }) },
    { "sigmoid maximum 2 over minimum 0.5", contour, gac([](ContourFixed & f) {
        // The maximum is changed over a raised minimum, since over 0 it would only scale the
        // feature image.
        f.sigmoidMinimum = 0.5;
        f.sigmoidMaximum = 2.0;
      }) },
    { "contour curvature 0", contour, gac([](ContourFixed & f) { f.curvature = 0.0; }) },
    { "contour advection 0", contour, gac([](ContourFixed & f) { f.advection = 0.0; }) },
    { "contour 80 iterations", contour, gac([](ContourFixed & f) { f.iterations = 80; }) },
    { "front speed 2", contour, gac([](ContourFixed & f) { f.speed = 2.0; }) },
    { "fuzzy threshold 0.6", fuzzy, fz([](HybridFixed & f) { f.fuzzyThreshold = 0.6; }) },
    { "fuzzy threshold 0.4", fuzzy, fz([](HybridFixed & f) { f.fuzzyThreshold = 0.4; }) },
    { "erode value 1", hybrid, hfc([](HybridFixed & f) { f.erodeValue = 1; }) },
    { "dilate value 1", hybrid, hfc([](HybridFixed & f) { f.dilateValue = 1; }) },
    { "Canny curvature 0.5", hybrid, hfc([](HybridFixed & f) { f.curvature = 0.5; }) },
    { "Canny propagation 0.5", hybrid, hfc([](HybridFixed & f) { f.propagation = 0.5; }) },
  };
  // Each changed setting must fail to show in the run it belongs to.
  for (const Changed & c : changes)
  {
    // The changed pipeline runs here, one at a time.
    const Expected changed = c.expected();
    // The label and the difference found are printed when a change goes unnoticed.
    EXPECT_FALSE(shows(c.run, changed)) << c.label << " " << MaxDifference(c.run.output, changed.result);
  }
}
