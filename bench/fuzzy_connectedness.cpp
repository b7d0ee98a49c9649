// Times the fuzzy-connectedness step alone on a volume already in memory.
// Usage: fuzzy-bench volume x y z mean variance [runs]
// Prints one line per run and then the median, in seconds and seconds per million voxels.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "itkImageFileReader.h"
#include "itkImageRegionConstIterator.h"
#include "stages/SimpleFuzzyConnectednessImageFilter.h"

int
main(int argc, char * argv[])
{
  if (argc < 7)
  {
    std::cerr << "Usage: " << argv[0] << " volume x y z mean variance [runs]\n";
    return 2;
  }
  using ImageType = itk::Image<float, 3>;
  using MaskType = itk::Image<unsigned char, 3>;
  using FuzzyType = SimpleFuzzyConnectednessImageFilter<ImageType, MaskType>;

  using ReaderType = itk::ImageFileReader<ImageType>;
  ReaderType::Pointer reader = ReaderType::New();
  reader->SetFileName(argv[1]);
  reader->Update();
  ImageType::Pointer image = reader->GetOutput();
  image->DisconnectPipeline();

  FuzzyType::IndexType seed;
  for (unsigned int axis = 0; axis < 3; ++axis)
  {
    seed[axis] = std::atol(argv[2 + axis]);
  }
  const double mean = std::atof(argv[5]);
  const double variance = std::atof(argv[6]);
  const int runs = argc > 7 ? std::max(1, std::atoi(argv[7])) : 5;
  const double voxels = static_cast<double>(image->GetLargestPossibleRegion().GetNumberOfPixels());

  std::vector<double> seconds;
  for (int run = 1; run <= runs; ++run)
  {
    FuzzyType::Pointer fuzzy = FuzzyType::New();
    fuzzy->SetInput(image);
    fuzzy->SetObjectSeed(seed);
    fuzzy->SetMean(mean);
    fuzzy->SetVariance(variance);
    fuzzy->SetThreshold(0.5);
    const auto start = std::chrono::steady_clock::now();
    fuzzy->Update();
    const auto end = std::chrono::steady_clock::now();
    seconds.push_back(std::chrono::duration<double>(end - start).count());

    long inside = 0;
    long reached = 0;
    itk::ImageRegionConstIterator<MaskType> mask(fuzzy->GetOutput(), fuzzy->GetOutput()->GetBufferedRegion());
    itk::ImageRegionConstIterator<FuzzyType::FuzzySceneType> scene(fuzzy->GetFuzzyScene(),
                                                                     fuzzy->GetOutput()->GetBufferedRegion());
    for (; !mask.IsAtEnd(); ++mask, ++scene)
    {
      inside += mask.Get() != 0;
      reached += scene.Get() != 0;
    }
    std::cout << "run " << run << ": " << seconds.back() << " s, " << inside << " voxels in the object, " << reached
              << " with a path of non-zero strength\n";
  }
  std::sort(seconds.begin(), seconds.end());
  const double median = seconds[seconds.size() / 2];
  std::cout << "median " << median << " s for " << voxels / 1e6 << " million voxels: " << median / (voxels / 1e6)
            << " s per million voxels\n";
  return 0;
}
