// Writes a small test volume: spheres of different intensities on a dark background,
// with mild deterministic noise. Usage: voxelmere-phantom [name] [sizeX sizeY sizeZ]
#include <cstdlib>
#include <iostream>
#include <random>

#include "itkImage.h"
#include "itkImageFileWriter.h"
#include "itkImageRegionIteratorWithIndex.h"

// Fills a float volume voxel by voxel and writes it with ITK's writer. Each voxel starts at a
// background of 20, takes the value of the last listed sphere that contains it, then gets Gaussian
// noise from a fixed-seed generator, so every run writes the same volume. The three sizes replace
// the default only when all three are given.
int
main(int argc, char * argv[])
{
  using ImageType = itk::Image<float, 3>;
  const char * name = argc > 1 ? argv[1] : "phantom.mha";
  ImageType::SizeType size = { { 64, 64, 32 } };
  if (argc > 4)
  {
    for (unsigned int axis = 0; axis < 3; ++axis)
    {
      size[axis] = std::strtoul(argv[2 + axis], nullptr, 10);
    }
  }
  ImageType::Pointer image = ImageType::New();
  image->SetRegions(ImageType::RegionType(size));
  image->Allocate();

  struct Sphere
  {
    double x, y, z, radius, value;
  };
  // Centres and radii as fractions of the volume's extent.
  const Sphere spheres[] = { { 0.30, 0.35, 0.50, 0.18, 200.0 },
                             { 0.70, 0.35, 0.50, 0.14, 140.0 },
                             { 0.50, 0.72, 0.45, 0.16, 90.0 } };
  std::mt19937 random(20261215);
  std::normal_distribution<double> noise(0.0, 4.0);
  // Radii scale with the smallest of X, Y and twice Z; for the default 64 x 64 x 32 that is 64, so
  // the first sphere's radius is 0.18 * 64 = 11.52 voxels.
  const double extent = static_cast<double>(std::min(size[0], std::min(size[1], size[2] * 2)));
  itk::ImageRegionIteratorWithIndex<ImageType> it(image, image->GetLargestPossibleRegion());
  for (it.GoToBegin(); !it.IsAtEnd(); ++it)
  {
    const ImageType::IndexType index = it.GetIndex();
    double value = 20.0;
    // Spheres are checked in order, and a later match overwrites an earlier one where they
    // overlap.
    for (const Sphere & s : spheres)
    {
      const double dx = index[0] - s.x * size[0];
      const double dy = index[1] - s.y * size[1];
      const double dz = index[2] - s.z * size[2];
      if (dx * dx + dy * dy + dz * dz <= (s.radius * extent) * (s.radius * extent))
      {
        value = s.value;
      }
    }
    it.Set(static_cast<float>(value + noise(random)));
  }

  using WriterType = itk::ImageFileWriter<ImageType>;
  WriterType::Pointer writer = WriterType::New();
  writer->SetInput(image);
  writer->SetFileName(name);
  try
  {
    writer->Update();
  }
  catch (const itk::ExceptionObject & e)
  {
    // A failed write prints ITK's exception and exits with status 1, before the success message.
    std::cerr << e << std::endl;
    return 1;
  }
  std::cout << "Wrote " << name << " (" << size[0] << " x " << size[1] << " x " << size[2] << " voxels)" << std::endl;
  return 0;
}
