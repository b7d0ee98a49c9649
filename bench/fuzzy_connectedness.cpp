// Times the fuzzy-connectedness step alone on a volume already in memory: the project's
// filter against the plain first-in first-out relaxation, which must give the same scene.
// Usage: voxelmere-fuzzy-bench volume x y z mean variance [runs] [relaxation runs]
// Prints one line per run, the medians, their ratio, the peak resident memory after the
// filter's runs and after the relaxation's, and whether the two scenes are equal voxel for
// voxel. Exits with 1 when they are not.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "itkImageFileReader.h"
#include "stages/SimpleFuzzyConnectednessImageFilter.h"
#include "tests/FuzzyRelaxation.h"

namespace
{
double
Median(std::vector<double> seconds)
{
  std::sort(seconds.begin(), seconds.end());
  const std::size_t n = seconds.size();
  return n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2.0;
}

double
PeakMegabytes()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

template <typename TFunction>
double
Seconds(TFunction && function)
{
  const auto start = std::chrono::steady_clock::now();
  function();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

int
main(int argc, char * argv[])
{
  if (argc < 7)
  {
    std::cerr << "Usage: " << argv[0] << " volume x y z mean variance [runs] [relaxation runs]\n";
    return 2;
  }
  using ImageType = itk::Image<float, 3>;
  using MaskType = itk::Image<unsigned char, 3>;
  using FuzzyType = SimpleFuzzyConnectednessImageFilter<ImageType, MaskType>;
  constexpr double threshold = 0.5;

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
  const int relaxationRuns = argc > 8 ? std::max(1, std::atoi(argv[8])) : 3;
  const std::size_t voxels = image->GetBufferedRegion().GetNumberOfPixels();
  const double loaded = PeakMegabytes();

  // The filter's scene and mask of the last run are kept for the comparison.
  std::vector<unsigned short> scene;
  std::vector<unsigned char> mask;
  std::vector<double> filterSeconds;
  for (int run = 1; run <= runs; ++run)
  {
    FuzzyType::Pointer fuzzy = FuzzyType::New();
    fuzzy->SetInput(image);
    fuzzy->SetObjectSeed(seed);
    fuzzy->SetMean(mean);
    fuzzy->SetVariance(variance);
    fuzzy->SetThreshold(threshold);
    filterSeconds.push_back(Seconds([&] { fuzzy->Update(); }));
    const unsigned short * s = fuzzy->GetFuzzyScene()->GetBufferPointer();
    const unsigned char * m = fuzzy->GetOutput()->GetBufferPointer();
    scene.assign(s, s + voxels);
    mask.assign(m, m + voxels);
    const long inside = std::count_if(mask.begin(), mask.end(), [](unsigned char v) { return v != 0; });
    const long reached = std::count_if(scene.begin(), scene.end(), [](unsigned short v) { return v != 0; });
    std::cout << "filter run " << run << ": " << filterSeconds.back() << " s, " << inside
              << " voxels in the object, " << reached << " with a path of non-zero strength" << std::endl;
  }
  const double filterPeak = PeakMegabytes();

  std::vector<unsigned short> relaxed;
  std::vector<double> relaxationSeconds;
  for (int run = 1; run <= relaxationRuns; ++run)
  {
    relaxationSeconds.push_back(
      Seconds([&] { relaxed = fuzzyrelaxation::FifoScene(image.GetPointer(), seed, mean, variance); }));
    std::cout << "relaxation run " << run << ": " << relaxationSeconds.back() << " s" << std::endl;
  }
  const double relaxationPeak = PeakMegabytes();

  std::size_t sceneDifferences = 0;
  std::size_t maskDifferences = 0;
  const double cut = 65535.0 * threshold;
  for (std::size_t n = 0; n < voxels; ++n)
  {
    sceneDifferences += scene[n] != relaxed[n];
    maskDifferences += (mask[n] != 0) != (relaxed[n] > cut);
  }

  const double filterMedian = Median(filterSeconds);
  const double relaxationMedian = Median(relaxationSeconds);
  std::cout << "filter: median " << filterMedian << " s of " << runs << " runs, "
            << filterMedian / (voxels / 1e6) << " s per million voxels\n"
            << "relaxation: median " << relaxationMedian << " s of " << relaxationRuns << " runs\n"
            << "ratio: the relaxation takes " << relaxationMedian / filterMedian << " times as long as the filter\n"
            << "peak resident memory: " << loaded << " MB with the volume loaded, " << filterPeak
            << " MB after the filter's runs, " << relaxationPeak << " MB after the relaxation's\n";
  if (sceneDifferences != 0 || maskDifferences != 0)
  {
    std::cout << "scenes DIFFER: " << sceneDifferences << " of " << voxels << " voxels, " << maskDifferences
              << " of them in the object mask\n";
    return 1;
  }
  std::cout << "scenes equal: all " << voxels << " voxels, and so the object masks\n";
  return 0;
}
