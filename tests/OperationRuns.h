// Helpers for running one filter or segmentation operation through the built program and
// computing the same result with the toolkit in the test.
#ifndef VOXELMERE_TEST_OPERATIONRUNS_H
#define VOXELMERE_TEST_OPERATIONRUNS_H

#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "Harness.h"
#include "itkBinaryBallStructuringElement.h"
#include "itkBinaryDilateImageFilter.h"
#include "itkBinaryErodeImageFilter.h"
#include "itkBinaryThresholdImageFilter.h"
#include "itkCurvatureAnisotropicDiffusionImageFilter.h"
#include "itkDiscreteGaussianImageFilter.h"
#include "itkGradientMagnitudeRecursiveGaussianImageFilter.h"
#include "itkRescaleIntensityImageFilter.h"
#include "itkSigmoidImageFilter.h"

namespace opruns
{
using testkit::Volume;

enum class Stage
{
  Filter,
  Segmentation
};

// 16 x 16 x 8: a ball of 255 (radius 4 around (8, 8, 4)) in graded values from 0 to 49.
inline Volume::Pointer
MakeInput()
{
  return testkit::MakeVolume(16, 16, 8, [](int x, int y, int z) {
    const int dx = x - 8, dy = y - 8, dz = z - 4;
    if (dx * dx + dy * dy + dz * dz <= 16)
    {
      return 255.0f;
    }
    return static_cast<float>((7 * x + 3 * y + 11 * z) % 50);
  });
}

// From the filter menu to the first parameter prompt of the stage's entry.
inline std::string
Choose(Stage stage, int entry, bool ranged)
{
  return std::string(stage == Stage::Segmentation ? "5\n" : "") + std::to_string(entry) + "\n" +
         (ranged ? "1\n" : "2\n");
}

// The write-out entry with a typed name (float, not rescaled, by default).
inline std::string
WriteOutAs(Stage stage, const std::string & name)
{
  return std::string(stage == Stage::Filter ? "4" : "15") + "\n2\n" + name + "\n";
}

// The write-out entry with the generated name and the default extension ".hdr".
inline std::string
WriteOutGenerated(Stage stage)
{
  return std::string(stage == Stage::Filter ? "4" : "15") + "\n1\n";
}

// Runs filter on input and returns its output, cut loose from the pipeline.
template <typename TFilter>
Volume::Pointer
Apply(TFilter * filter, const Volume * input)
{
  filter->SetInput(input);
  filter->Update();
  Volume::Pointer output = filter->GetOutput();
  output->DisconnectPipeline();
  return output;
}

// The toolkit's filters applied directly. Every setting is typed here from what the operation
// is meant to do, never read from the program, so that a wrong one in the program shows.
inline Volume::Pointer
Diffused(const Volume * input, unsigned int iterations, double timeStep, double conductance)
{
  using FilterType = itk::CurvatureAnisotropicDiffusionImageFilter<Volume, Volume>;
  FilterType::Pointer filter = FilterType::New();
  filter->SetNumberOfIterations(iterations);
  filter->SetTimeStep(timeStep);
  filter->SetConductanceParameter(conductance);
  return Apply(filter.GetPointer(), input);
}

inline Volume::Pointer
Smoothed(const Volume * input, double variance, int maxKernelWidth)
{
  using FilterType = itk::DiscreteGaussianImageFilter<Volume, Volume>;
  // A kernel cut short by maxKernelWidth is meant here: no warning for it.
  itk::Object::GlobalWarningDisplayOff();
  FilterType::Pointer filter = FilterType::New();
  filter->SetVariance(variance);
  filter->SetMaximumKernelWidth(maxKernelWidth);
  return Apply(filter.GetPointer(), input);
}

inline Volume::Pointer
Thresholded(const Volume * input, float lower, float upper, float outside, float inside)
{
  using FilterType = itk::BinaryThresholdImageFilter<Volume, Volume>;
  FilterType::Pointer filter = FilterType::New();
  filter->SetLowerThreshold(lower);
  filter->SetUpperThreshold(upper);
  filter->SetOutsideValue(outside);
  filter->SetInsideValue(inside);
  return Apply(filter.GetPointer(), input);
}

inline Volume::Pointer
Rescaled(const Volume * input, float minimum, float maximum)
{
  using FilterType = itk::RescaleIntensityImageFilter<Volume, Volume>;
  FilterType::Pointer filter = FilterType::New();
  filter->SetOutputMinimum(minimum);
  filter->SetOutputMaximum(maximum);
  return Apply(filter.GetPointer(), input);
}

inline Volume::Pointer
GradientMagnitude(const Volume * input, double sigma)
{
  using FilterType = itk::GradientMagnitudeRecursiveGaussianImageFilter<Volume, Volume>;
  FilterType::Pointer filter = FilterType::New();
  filter->SetSigma(sigma);
  return Apply(filter.GetPointer(), input);
}

inline Volume::Pointer
Sigmoid(const Volume * input, float minimum, float maximum, double alpha, double beta)
{
  using FilterType = itk::SigmoidImageFilter<Volume, Volume>;
  FilterType::Pointer filter = FilterType::New();
  filter->SetOutputMinimum(minimum);
  filter->SetOutputMaximum(maximum);
  filter->SetAlpha(alpha);
  filter->SetBeta(beta);
  return Apply(filter.GetPointer(), input);
}

using BallType = itk::BinaryBallStructuringElement<float, 3>;
using DilateType = itk::BinaryDilateImageFilter<Volume, Volume, BallType>;
using ErodeType = itk::BinaryErodeImageFilter<Volume, Volume, BallType>;

inline BallType
Ball(unsigned long radius)
{
  BallType ball;
  ball.SetRadius(radius);
  ball.CreateStructuringElement();
  return ball;
}

inline Volume::Pointer
Dilated(const Volume * input, unsigned long radius, float value)
{
  DilateType::Pointer filter = DilateType::New();
  filter->SetKernel(Ball(radius));
  filter->SetDilateValue(value);
  return Apply(filter.GetPointer(), input);
}

// Eroded voxels become 0. The program sets this on purpose: the toolkit's own background for
// float images is the lowest float, which would make an eroded image useless to view or write.
inline Volume::Pointer
Eroded(const Volume * input, unsigned long radius, float value)
{
  ErodeType::Pointer filter = ErodeType::New();
  filter->SetKernel(Ball(radius));
  filter->SetErodeValue(value);
  filter->SetBackgroundValue(0.0f);
  return Apply(filter.GetPointer(), input);
}

// What a sweep writes: the result rescaled over the whole float range.
inline Volume::Pointer
RescaledForSweep(const Volume * result)
{
  using RescaleType = itk::RescaleIntensityImageFilter<Volume, Volume>;
  RescaleType::Pointer rescale = RescaleType::New();
  rescale->SetOutputMinimum(1.17549435e-38f);
  rescale->SetOutputMaximum(3.40282347e+38f);
  return Apply(rescale.GetPointer(), result);
}

// One run of an operation with single values, written out as out.mha and under its
// generated name.
struct SingleRun
{
  testkit::RunResult result;
  Volume::Pointer output; // out.mha, or null when it was not written
};

// Loads in.mha from dir, runs the entry with answers, writes the scratch image as
// out.mha and under the generated name, and exits.
inline SingleRun
RunSingle(const testkit::TempDir & dir, Stage stage, int entry, const std::string & answers)
{
  SingleRun run;
  run.result = testkit::RunVoxelmere(dir.Path(), testkit::LoadAnswers("in.mha") + Choose(stage, entry, false) + answers +
                                                   WriteOutAs(stage, "out.mha") + WriteOutGenerated(stage) +
                                                   testkit::ExitAnswers());
  if (testkit::FileExists(dir / "out.mha"))
  {
    run.output = testkit::ReadVolume(dir / "out.mha");
  }
  return run;
}

// A run that the stage refused: the error block holding reported, no "Operation Complete!",
// the session going on and the scratch image still the input.
inline void
ExpectRefused(const SingleRun & r, const std::string & reported, const Volume * input)
{
  EXPECT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_NE(r.result.err.find("Exception caught ! Please try again"), std::string::npos);
  EXPECT_NE(r.result.err.find(reported), std::string::npos) << r.result.err;
  EXPECT_EQ(testkit::CountOf(r.result.out, "Operation Complete!"), 0);
  ASSERT_TRUE(r.output) << r.result.out;
  EXPECT_EQ(testkit::MaxDifference(r.output, input), 0.0);
}

// Whether every voxel of image holds one of the two values.
inline bool
OnlyValues(const Volume * image, float first, float second)
{
  const Volume::PixelType * voxel = image->GetBufferPointer();
  const Volume::PixelType * end = voxel + image->GetLargestPossibleRegion().GetNumberOfPixels();
  for (; voxel != end; ++voxel)
  {
    if (!(*voxel == first || *voxel == second))
    {
      return false;
    }
  }
  return true;
}
} // namespace opruns

#endif
