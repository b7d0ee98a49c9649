// The bare-toolkit side of the benchmark: one small program per measured operation, each
// reading a volume, running the same filter with the same settings as Voxelmere's driver
// and writing the result. Also two helpers for the script: a shifted copy of a volume for
// the Demons run, and the largest voxel difference of two volumes. Built a second time as
// voxelmere-direct-plugin with DICOM and MINC read and written in the process, for the
// sessions whose formats Voxelmere reads in its helper.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "itkBinaryBallStructuringElement.h"
#include "itkBinaryDilateImageFilter.h"
#include "itkBinaryErodeImageFilter.h"
#include "itkBinaryThresholdImageFilter.h"
#include "itkCannySegmentationLevelSetImageFilter.h"
#include "itkConfidenceConnectedImageFilter.h"
#include "itkCurvatureAnisotropicDiffusionImageFilter.h"
#include "itkDemonsRegistrationFilter.h"
#include "itkDiscreteGaussianImageFilter.h"
#include "itkExtractImageFilter.h"
#include "itkFastMarchingImageFilter.h"
#include "itkHistogramMatchingImageFilter.h"
#include "itkImageFileReader.h"
#include "itkImageFileWriter.h"
#include "itkImageRegionConstIterator.h"
#include "itkLinearInterpolateImageFunction.h"
#include "itkRescaleIntensityImageFilter.h"
#include "itkResampleImageFilter.h"
#include "itkTranslationTransform.h"
#include "itkWarpImageFilter.h"
#include "stages/SimpleFuzzyConnectednessImageFilter.h"
#ifdef VOXELMERE_DIRECT_PLUGIN
#  include "itkCastImageFilter.h"
#  include "itkGDCMImageIOFactory.h"
#  include "itkMINCImageIOFactory.h"
#endif

namespace
{
using ImageType = itk::Image<float, 3>;
using MaskType = itk::Image<unsigned char, 3>;
using FieldType = itk::Image<itk::Vector<float, 3>, 3>;

ImageType::Pointer
Read(const std::string & name)
{
  using ReaderType = itk::ImageFileReader<ImageType>;
  ReaderType::Pointer reader = ReaderType::New();
  reader->SetFileName(name);
  reader->Update();
  ImageType::Pointer image = reader->GetOutput();
  image->DisconnectPipeline();
  return image;
}

template <typename TImage>
void
Write(const TImage * image, const std::string & name)
{
  using WriterType = itk::ImageFileWriter<TImage>;
  typename WriterType::Pointer writer = WriterType::New();
  writer->SetInput(image);
  writer->SetFileName(name);
  writer->Update();
}

template <typename TFilter>
void
WriteOutput(TFilter * filter, const std::string & name)
{
  Write(filter->GetOutput(), name);
}

double
Number(char ** argv, int i)
{
  return std::strtod(argv[i], nullptr);
}

ImageType::IndexType
Seed(char ** argv, int first)
{
  ImageType::IndexType seed;
  for (int axis = 0; axis < 3; ++axis)
  {
    seed[axis] = std::atol(argv[first + axis]);
  }
  return seed;
}

// load-write in out
void
LoadWrite(char ** argv)
{
  Write(Read(argv[2]).GetPointer(), argv[3]);
}

// gaussian in out variance width
void
Gaussian(char ** argv)
{
  using FilterType = itk::DiscreteGaussianImageFilter<ImageType, ImageType>;
  ImageType::Pointer input = Read(argv[2]);
  FilterType::Pointer filter = FilterType::New();
  filter->SetInput(input);
  filter->SetVariance(Number(argv, 4));
  filter->SetMaximumKernelWidth(std::atoi(argv[5]));
  filter->Update();
  WriteOutput(filter.GetPointer(), argv[3]);
}

// curvature in out iterations timeStep conductance
void
Curvature(char ** argv)
{
  using FilterType = itk::CurvatureAnisotropicDiffusionImageFilter<ImageType, ImageType>;
  ImageType::Pointer input = Read(argv[2]);
  FilterType::Pointer filter = FilterType::New();
  filter->SetInput(input);
  filter->SetNumberOfIterations(std::atoi(argv[4]));
  filter->SetTimeStep(Number(argv, 5));
  filter->SetConductanceParameter(Number(argv, 6));
  filter->Update();
  WriteOutput(filter.GetPointer(), argv[3]);
}

// threshold in out lower upper outside inside [inplace]
void
Threshold(int argc, char ** argv)
{
  using FilterType = itk::BinaryThresholdImageFilter<ImageType, ImageType>;
  ImageType::Pointer input = Read(argv[2]);
  FilterType::Pointer filter = FilterType::New();
  filter->SetInput(input);
  // Out of place, the toolkit's default and what Voxelmere must do: its snapshot and operation
  // input refer to the input. "inplace" shows what running in place would save.
  filter->SetInPlace(argc > 8 && std::string(argv[8]) == "inplace");
  filter->SetLowerThreshold(static_cast<float>(Number(argv, 4)));
  filter->SetUpperThreshold(static_cast<float>(Number(argv, 5)));
  filter->SetOutsideValue(static_cast<float>(Number(argv, 6)));
  filter->SetInsideValue(static_cast<float>(Number(argv, 7)));
  filter->Update();
  WriteOutput(filter.GetPointer(), argv[3]);
}

// confidence in out multiplier iterations replace x y z
void
Confidence(char ** argv)
{
  using FilterType = itk::ConfidenceConnectedImageFilter<ImageType, ImageType>;
  ImageType::Pointer input = Read(argv[2]);
  FilterType::Pointer filter = FilterType::New();
  filter->SetInput(input);
  filter->SetMultiplier(Number(argv, 4));
  filter->SetNumberOfIterations(std::atoi(argv[5]));
  filter->SetReplaceValue(static_cast<float>(Number(argv, 6)));
  filter->SetSeed(Seed(argv, 7));
  filter->Update();
  WriteOutput(filter.GetPointer(), argv[3]);
}

// fastmarching in out stoppingTime x y z
void
FastMarching(char ** argv)
{
  using FilterType = itk::FastMarchingImageFilter<ImageType, ImageType>;
  using NodeContainer = FilterType::NodeContainer;
  ImageType::Pointer input = Read(argv[2]);
  FilterType::Pointer filter = FilterType::New();
  filter->SetOutputSize(input->GetBufferedRegion().GetSize());
  filter->SetInput(input);
  filter->SetStoppingValue(Number(argv, 4));
  NodeContainer::Pointer seeds = NodeContainer::New();
  FilterType::NodeType node;
  node.SetValue(0.0);
  node.SetIndex(Seed(argv, 5));
  seeds->InsertElement(0, node);
  filter->SetTrialPoints(seeds);
  filter->Update();
  WriteOutput(filter.GetPointer(), argv[3]);
}

// fuzzy in out mean variance dilation erosion cannyThreshold cannyVariance advection
//       isovalue iterations x y z
void
Fuzzy(char ** argv)
{
  using FuzzyType = SimpleFuzzyConnectednessImageFilter<ImageType, MaskType>;
  using BallType = itk::BinaryBallStructuringElement<unsigned char, 3>;
  using ErodeType = itk::BinaryErodeImageFilter<MaskType, MaskType, BallType>;
  using DilateType = itk::BinaryDilateImageFilter<MaskType, MaskType, BallType>;
  using CannyType = itk::CannySegmentationLevelSetImageFilter<MaskType, ImageType, float>;
  ImageType::Pointer input = Read(argv[2]);

  FuzzyType::Pointer fuzzy = FuzzyType::New();
  fuzzy->SetInput(input);
  fuzzy->SetObjectSeed(Seed(argv, 13));
  fuzzy->SetMean(Number(argv, 4));
  fuzzy->SetVariance(Number(argv, 5));
  fuzzy->SetThreshold(0.5);
  fuzzy->Update();

  BallType dilateBall;
  dilateBall.SetRadius(std::atoi(argv[6]));
  dilateBall.CreateStructuringElement();
  BallType erodeBall;
  erodeBall.SetRadius(std::atoi(argv[7]));
  erodeBall.CreateStructuringElement();
  ErodeType::Pointer erode = ErodeType::New();
  DilateType::Pointer dilate = DilateType::New();
  erode->SetKernel(erodeBall);
  dilate->SetKernel(dilateBall);
  erode->SetInput(fuzzy->GetOutput());
  dilate->SetInput(erode->GetOutput());
  erode->SetErodeValue(255);
  dilate->SetDilateValue(255);
  dilate->Update();

  CannyType::Pointer canny = CannyType::New();
  canny->SetThreshold(Number(argv, 8));
  canny->SetVariance(Number(argv, 9));
  canny->SetAdvectionScaling(static_cast<float>(Number(argv, 10)));
  canny->SetCurvatureScaling(1.0);
  canny->SetPropagationScaling(0.0);
  canny->SetIsoSurfaceValue(static_cast<float>(Number(argv, 11)));
  canny->SetMaximumRMSError(0.01);
  canny->SetNumberOfIterations(std::atoi(argv[12]));
  canny->SetInput(dilate->GetOutput());
  canny->SetFeatureImage(input);
  canny->Update();
  WriteOutput(canny.GetPointer(), argv[3]);
}

// shift in out dx dy dz: the volume moved by a translation in millimetres (setup only)
void
Shift(char ** argv)
{
  using TransformType = itk::TranslationTransform<double, 3>;
  using ResampleType = itk::ResampleImageFilter<ImageType, ImageType>;
  ImageType::Pointer input = Read(argv[2]);
  TransformType::Pointer transform = TransformType::New();
  TransformType::OutputVectorType offset;
  for (int axis = 0; axis < 3; ++axis)
  {
    offset[axis] = Number(argv, 4 + axis);
  }
  transform->Translate(offset);
  ResampleType::Pointer resample = ResampleType::New();
  resample->SetInput(input);
  resample->SetTransform(transform);
  resample->SetReferenceImage(input);
  resample->UseReferenceImageOn();
  resample->Update();
  WriteOutput(resample.GetPointer(), argv[3]);
}

// demons fixed moving out field levels matchPoints iterations deviations
void
Demons(char ** argv)
{
  using MatcherType = itk::HistogramMatchingImageFilter<ImageType, ImageType>;
  using DemonsType = itk::DemonsRegistrationFilter<ImageType, ImageType, FieldType>;
  using WarpType = itk::WarpImageFilter<ImageType, ImageType, FieldType>;
  using InterpolatorType = itk::LinearInterpolateImageFunction<ImageType, double>;
  ImageType::Pointer fixed = Read(argv[2]);
  ImageType::Pointer moving = Read(argv[3]);

  MatcherType::Pointer matcher = MatcherType::New();
  matcher->SetInput(moving);
  matcher->SetReferenceImage(fixed);
  matcher->SetNumberOfHistogramLevels(std::atoi(argv[6]));
  matcher->SetNumberOfMatchPoints(std::atoi(argv[7]));
  matcher->ThresholdAtMeanIntensityOn();

  DemonsType::Pointer demons = DemonsType::New();
  demons->SetFixedImage(fixed);
  demons->SetMovingImage(matcher->GetOutput());
  demons->SetNumberOfIterations(std::atoi(argv[8]));
  demons->SetStandardDeviations(Number(argv, 9));
  demons->Update();

  WarpType::Pointer warp = WarpType::New();
  InterpolatorType::Pointer interpolator = InterpolatorType::New();
  warp->SetInput(moving);
  warp->SetInterpolator(interpolator);
  warp->SetOutputSpacing(fixed->GetSpacing());
  warp->SetOutputOrigin(fixed->GetOrigin());
  warp->SetOutputDirection(fixed->GetDirection());
  warp->SetDisplacementField(demons->GetOutput());
  warp->Update();
  WriteOutput(demons.GetPointer(), argv[5]);
  WriteOutput(warp.GetPointer(), argv[4]);
}

// Writes the result rescaled to the float range, then the JPEG preview of its middle slice,
// as every run of a Voxelmere sweep does.
void
WriteSweepResult(ImageType * image, const std::string & name)
{
  using RescaleType = itk::RescaleIntensityImageFilter<ImageType, ImageType>;
  RescaleType::Pointer rescale = RescaleType::New();
  rescale->SetInput(image);
  rescale->SetOutputMinimum(1.17549435e-38f);
  rescale->SetOutputMaximum(3.40282347e+38f);
  WriteOutput(rescale.GetPointer(), name);

  using SliceType = itk::Image<float, 2>;
  using PreviewType = itk::Image<unsigned char, 2>;
  using ExtractType = itk::ExtractImageFilter<ImageType, SliceType>;
  using PreviewRescaleType = itk::RescaleIntensityImageFilter<SliceType, PreviewType>;
  ImageType::RegionType slice = image->GetLargestPossibleRegion();
  slice.SetIndex(2, slice.GetIndex(2) + static_cast<long>(slice.GetSize(2) / 2));
  slice.SetSize(2, 0);
  ExtractType::Pointer extract = ExtractType::New();
  extract->SetExtractionRegion(slice);
  extract->SetInput(image);
  extract->SetDirectionCollapseToIdentity();
  PreviewRescaleType::Pointer previewRescale = PreviewRescaleType::New();
  previewRescale->SetOutputMinimum(0);
  previewRescale->SetOutputMaximum(255);
  previewRescale->SetInput(extract->GetOutput());
  WriteOutput(previewRescale.GetPointer(), name + ".jpg");
}

// sweep in prefix width variance...: one Gaussian per variance, each from the same input,
// each written as prefix + variance + "_" + width + "_.hdr" with its preview
void
Sweep(int argc, char ** argv)
{
  using FilterType = itk::DiscreteGaussianImageFilter<ImageType, ImageType>;
  ImageType::Pointer input = Read(argv[2]);
  for (int i = 5; i < argc; ++i)
  {
    FilterType::Pointer filter = FilterType::New();
    filter->SetInput(input);
    filter->SetVariance(Number(argv, i));
    filter->SetMaximumKernelWidth(std::atoi(argv[4]));
    filter->Update();
    WriteSweepResult(filter->GetOutput(), std::string(argv[3]) + argv[i] + "_" + argv[4] + "_.hdr");
  }
}

// compare a b: prints the largest absolute voxel difference, or "size" if the grids differ
void
Compare(char ** argv)
{
  ImageType::Pointer a = Read(argv[2]);
  ImageType::Pointer b = Read(argv[3]);
  if (a->GetLargestPossibleRegion().GetSize() != b->GetLargestPossibleRegion().GetSize())
  {
    std::cout << "size\n";
    return;
  }
  itk::ImageRegionConstIterator<ImageType> ia(a, a->GetLargestPossibleRegion());
  itk::ImageRegionConstIterator<ImageType> ib(b, b->GetLargestPossibleRegion());
  double largest = 0.0;
  for (; !ia.IsAtEnd(); ++ia, ++ib)
  {
    const double difference = std::fabs(static_cast<double>(ia.Get()) - ib.Get());
    if (!(difference <= largest))
    {
      largest = difference;
    }
  }
  std::cout << largest << "\n";
}

#ifdef VOXELMERE_DIRECT_PLUGIN
// ushort in out: the volume written as unsigned short (DICOM holds no float)
void
WriteUnsignedShort(char ** argv)
{
  using ShortType = itk::Image<unsigned short, 3>;
  auto cast = itk::CastImageFilter<ImageType, ShortType>::New();
  cast->SetInput(Read(argv[2]));
  WriteOutput(cast.GetPointer(), argv[3]);
}
#endif

struct Command
{
  const char * name;
  int arguments;
  void (*run)(int, char **);
};

const Command kCommands[] = {
  { "load-write", 2, [](int, char ** argv) { LoadWrite(argv); } },
  { "gaussian", 4, [](int, char ** argv) { Gaussian(argv); } },
  { "curvature", 5, [](int, char ** argv) { Curvature(argv); } },
  { "threshold", 6, Threshold },
  { "confidence", 8, [](int, char ** argv) { Confidence(argv); } },
  { "fastmarching", 6, [](int, char ** argv) { FastMarching(argv); } },
  { "fuzzy", 14, [](int, char ** argv) { Fuzzy(argv); } },
  { "shift", 5, [](int, char ** argv) { Shift(argv); } },
  { "demons", 8, [](int, char ** argv) { Demons(argv); } },
  { "sweep", 4, Sweep },
  { "compare", 2, [](int, char ** argv) { Compare(argv); } },
#ifdef VOXELMERE_DIRECT_PLUGIN
  { "ushort", 2, [](int, char ** argv) { WriteUnsignedShort(argv); } },
#endif
};
} // namespace

int
main(int argc, char * argv[])
{
#ifdef VOXELMERE_DIRECT_PLUGIN
  itk::GDCMImageIOFactory::RegisterOneFactory();
  itk::MINCImageIOFactory::RegisterOneFactory();
#endif
  if (argc >= 2)
  {
    for (const Command & command : kCommands)
    {
      if (std::string(argv[1]) == command.name && argc >= command.arguments + 2)
      {
        try
        {
          command.run(argc, argv);
          return 0;
        }
        catch (const itk::ExceptionObject & error)
        {
          std::cerr << error << "\n";
          return 1;
        }
      }
    }
  }
  std::cerr << "usage: voxelmere-direct <command> <arguments>; commands:";
  for (const Command & command : kCommands)
  {
    std::cerr << " " << command.name;
  }
  std::cerr << "\n";
  return 2;
}
