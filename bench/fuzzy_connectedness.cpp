// Times the fuzzy-connectedness step alone on a volume already in memory: the project's
// filter against the plain first-in first-out relaxation, which must give the same scene.
// Usage: voxelmere-fuzzy-bench volume x y z mean variance [runs] [relaxation runs]
// Every run is a child process forked from the one that loaded the volume, so that each
// pays for its memory as a run of the program does. Prints one line per run, the median
// wall and CPU times, their ratios, the median peak resident memory of the runs, and
// whether the two scenes are equal voxel for voxel. Exits with 1 when they are not.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "itkImageFileReader.h"
#include "stages/SimpleFuzzyConnectednessImageFilter.h"
#include "tests/FuzzyRelaxation.h"

namespace
{
double
Median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double
CpuSeconds()
{
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

struct Run
{
  double wall = 0.0;
  double cpu = 0.0;
  double peakMegabytes = 0.0;
};

// Runs work(), then keep(), in a forked child and returns the times of work() and the
// child's peak resident memory. keep() may write into memory shared with this process.
// The child first reads the bytes given, the volume, which a run of the program finds in
// memory: after a fork the first touch of each page costs a fault. Exits when the child
// fails.
template <typename TWork, typename TKeep>
Run
RunInChild(const void * resident, std::size_t bytes, TWork && work, TKeep && keep)
{
  int channel[2];
  if (pipe(channel) != 0)
  {
    std::perror("pipe");
    std::exit(2);
  }
  const pid_t child = fork();
  if (child < 0)
  {
    std::perror("fork");
    std::exit(2);
  }
  if (child == 0)
  {
    close(channel[0]);
    const volatile unsigned char * page = static_cast<const unsigned char *>(resident);
    unsigned char sum = 0;
    for (std::size_t n = 0; n < bytes; n += 4096)
    {
      sum += page[n];
    }
    Run run;
    run.wall = sum; // keeps the reads
    const double cpuStart = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    work();
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = CpuSeconds() - cpuStart;
    keep();
    const bool sent = write(channel[1], &run, sizeof run) == static_cast<ssize_t>(sizeof run);
    _exit(sent ? 0 : 1);
  }
  close(channel[1]);
  Run run;
  const bool received = read(channel[0], &run, sizeof run) == static_cast<ssize_t>(sizeof run);
  close(channel[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
  {
    std::cerr << "a timed run failed\n";
    std::exit(2);
  }
  run.peakMegabytes = usage.ru_maxrss / 1024.0;
  return run;
}

// Memory that forked children write and this process reads.
template <typename T>
T *
SharedBuffer(std::size_t count)
{
  void * memory = mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED)
  {
    std::perror("mmap");
    std::exit(2);
  }
  return static_cast<T *>(memory);
}

void
Summarize(const char * name, const std::vector<Run> & runs)
{
  std::vector<double> wall, cpu, peak;
  for (const Run & run : runs)
  {
    wall.push_back(run.wall);
    cpu.push_back(run.cpu);
    peak.push_back(run.peakMegabytes);
  }
  std::cout << name << ": median " << Median(wall) << " s (CPU " << Median(cpu) << " s) of " << runs.size()
            << " runs, fastest " << *std::min_element(wall.begin(), wall.end()) << " s, peak resident memory "
            << Median(peak) << " MB\n";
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
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::cout << "volume loaded: " << voxels << " voxels, peak resident memory " << usage.ru_maxrss / 1024.0 << " MB\n";

  unsigned short * scene = SharedBuffer<unsigned short>(voxels);
  unsigned char * mask = SharedBuffer<unsigned char>(voxels);
  unsigned short * relaxed = SharedBuffer<unsigned short>(voxels);

  std::vector<Run> filterRuns;
  for (int run = 1; run <= runs; ++run)
  {
    FuzzyType::Pointer fuzzy = FuzzyType::New();
    fuzzy->SetInput(image);
    fuzzy->SetObjectSeed(seed);
    fuzzy->SetMean(mean);
    fuzzy->SetVariance(variance);
    fuzzy->SetThreshold(threshold);
    filterRuns.push_back(RunInChild(image->GetBufferPointer(), voxels * sizeof(float), [&] { fuzzy->Update(); },
                                    [&] {
                                      std::memcpy(scene, fuzzy->GetFuzzyScene()->GetBufferPointer(),
                                                  voxels * sizeof *scene);
                                      std::memcpy(mask, fuzzy->GetOutput()->GetBufferPointer(), voxels);
                                    }));
    std::cout << "filter run " << run << ": " << filterRuns.back().wall << " s (CPU " << filterRuns.back().cpu
              << " s), peak resident memory " << filterRuns.back().peakMegabytes << " MB" << std::endl;
  }
  const long inside = std::count_if(mask, mask + voxels, [](unsigned char v) { return v != 0; });
  const long reached = std::count_if(scene, scene + voxels, [](unsigned short v) { return v != 0; });
  std::cout << inside << " voxels in the object, " << reached << " with a path of non-zero strength\n";

  std::vector<Run> relaxationRunsDone;
  for (int run = 1; run <= relaxationRuns; ++run)
  {
    std::vector<unsigned short> result;
    relaxationRunsDone.push_back(
      RunInChild(image->GetBufferPointer(), voxels * sizeof(float),
                 [&] { result = fuzzyrelaxation::FifoScene(image.GetPointer(), seed, mean, variance); },
                 [&] { std::copy(result.begin(), result.end(), relaxed); }));
    std::cout << "relaxation run " << run << ": " << relaxationRunsDone.back().wall << " s (CPU "
              << relaxationRunsDone.back().cpu << " s), peak resident memory "
              << relaxationRunsDone.back().peakMegabytes << " MB" << std::endl;
  }

  std::size_t sceneDifferences = 0;
  std::size_t maskDifferences = 0;
  const double cut = 65535.0 * threshold;
  for (std::size_t n = 0; n < voxels; ++n)
  {
    sceneDifferences += scene[n] != relaxed[n];
    maskDifferences += (mask[n] != 0) != (relaxed[n] > cut);
  }

  Summarize("filter", filterRuns);
  Summarize("relaxation", relaxationRunsDone);
  auto median = [](const std::vector<Run> & done, double Run::*field) {
    std::vector<double> values;
    for (const Run & run : done)
    {
      values.push_back(run.*field);
    }
    return Median(values);
  };
  std::cout << "ratio: the relaxation takes " << median(relaxationRunsDone, &Run::wall) / median(filterRuns, &Run::wall)
            << " times as long as the filter (" << median(relaxationRunsDone, &Run::cpu) / median(filterRuns, &Run::cpu)
            << " in CPU time)\n";
  if (sceneDifferences != 0 || maskDifferences != 0)
  {
    std::cout << "scenes DIFFER: " << sceneDifferences << " of " << voxels << " voxels, " << maskDifferences
              << " of them in the object mask\n";
    return 1;
  }
  std::cout << "scenes equal: all " << voxels << " voxels, and so the object masks\n";
  return 0;
}
