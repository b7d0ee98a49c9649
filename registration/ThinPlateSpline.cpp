#include "registration/Deformable.h"

#include <array>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <vector>

#include "itkResampleImageFilter.h"
#include "itkThinPlateSplineKernelTransform.h"
#include "registration/DeformationField.h"
#include "registration/Framework.h"
#include "shell/Console.h"
#include "shell/Convert.h"
#include "shell/Failure.h"
#include "shell/Images.h"
#include "shell/NameHistory.h"
#include "shell/RunLoop.h"

namespace
{
using TransformType = itk::ThinPlateSplineKernelTransform<double, 3>;

const char * const kSplineNames[] = { "VectorFieldSpacing" };
const char * const kSplineHints[] = { "10" };
const double kLargestCoordinate = 1.0e12;

// A displacement as float; beyond the float range it becomes an infinity, as in IEEE arithmetic.
float
DisplacementComponent(double value)
{
  const double largest = static_cast<double>(std::numeric_limits<float>::max());
  if (value > largest)
  {
    return std::numeric_limits<float>::infinity();
  }
  if (value < -largest)
  {
    return -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

[[noreturn]] void
LandmarkFileError()
{
  std::cerr << "Error reading file." << std::endl;
  throw Failure("Error reading landmark file.");
}

// The landmark file: a count N, then N records of source x y z and target x y z.
// All N records are read before the landmark sets are sized; anything after them is ignored.
void
ReadLandmarks(const char * name, TransformType * transform)
{
  std::ifstream file(name);
  std::int32_t count = 0;
  if (!file || !(file >> count) || count < 0)
  {
    LandmarkFileError();
  }
  std::vector<std::array<double, 6>> records;
  std::array<double, 6> record;
  while (static_cast<std::int32_t>(records.size()) < count &&
         (file >> record[0] >> record[1] >> record[2] >> record[3] >> record[4] >> record[5]))
  {
    records.push_back(record);
  }
  if (static_cast<std::int32_t>(records.size()) < count)
  {
    LandmarkFileError();
  }
  // The spline's matrix holds the distances between the points: they must stay finite.
  for (const std::array<double, 6> & pair : records)
  {
    for (double value : pair)
    {
      if (!(std::fabs(value) <= kLargestCoordinate))
      {
        std::ostringstream text;
        text << "The landmark coordinate " << value << " is out of range: landmark coordinates must lie from -"
             << kLargestCoordinate << " to " << kLargestCoordinate << ".";
        throw Failure(text.str());
      }
    }
  }

  TransformType::PointsContainer * sources = transform->GetModifiableSourceLandmarks()->GetPoints();
  TransformType::PointsContainer * targets = transform->GetModifiableTargetLandmarks()->GetPoints();
  targets->Reserve(records.size());
  sources->Reserve(records.size());
  for (std::size_t k = 0; k < records.size(); ++k)
  {
    TransformType::InputPointType source;
    TransformType::InputPointType target;
    for (unsigned int i = 0; i < 3; ++i)
    {
      source[i] = records[k][i];
      target[i] = records[k][i + 3];
    }
    sources->SetElement(k, source);
    targets->SetElement(k, target);
  }
}
} // namespace

void
RunThinPlateSplineRegistration(bool ranged)
{
  OperationSpec spec;
  spec.names = kSplineNames;
  spec.hints = kSplineHints;
  spec.count = 1;
  spec.sweepSuffix = ".hdr";
  spec.build = [](const ParameterSet & parameters) {
    using ResampleType = itk::ResampleImageFilter<ImageType, ImageType, double>;

    const double typed = parameters.ValueAt(0);
    const std::int32_t step = ToInt(typed, kSplineNames[0]);
    if (step < 1)
    {
      throw Failure("The value " + FormatValue(typed) + " of VectorFieldSpacing is out of range: the field is "
                    "sampled every VectorFieldSpacing voxels, so it must be at least 1.");
    }
    ImageType * fixed = g_Registration->m_FixedImage;
    ImageType * moving = g_Registration->m_MovingImage;

    char landmarkName[256];
    PromptLine("Enter the name of the landmark file", landmarkName, sizeof(landmarkName));
    TransformType::Pointer transform = TransformType::New();
    std::cerr << "reading landmark positions..." << std::endl;
    ReadLandmarks(landmarkName, transform);
    transform->ComputeWMatrix();

    // The result lies on the fixed image's grid.
    const ImageType::RegionType fixedRegion = fixed->GetLargestPossibleRegion();
    ResampleType::Pointer resample = ResampleType::New();
    resample->SetTransform(transform);
    resample->SetInput(moving);
    resample->SetSize(fixedRegion.GetSize());
    resample->SetOutputStartIndex(fixedRegion.GetIndex());
    resample->SetOutputOrigin(fixed->GetOrigin());
    resample->SetOutputSpacing(fixed->GetSpacing());
    resample->SetOutputDirection(fixed->GetDirection());
    resample->SetDefaultPixelValue(0);
    resample->Update();
    g_ScratchImage = TakeOutput(resample.GetPointer());

    std::cout << "Deformation Field Generation...\n";
    const ImageType::SizeType size = fixedRegion.GetSize();
    const ImageType::SpacingType spacing = fixed->GetSpacing();
    DeformationFieldType::Pointer field = DeformationFieldType::New();
    field->SetRegions(DeformationFieldType::RegionType(size));
    field->Allocate();
    field->FillBuffer(DeformationFieldType::PixelType(0.0f));

    // Sampled every step voxels from index 0, z fastest, at index times spacing.
    const itk::IndexValueType t = step;
    DeformationFieldType::IndexType index;
    for (index[0] = 0; index[0] < static_cast<itk::IndexValueType>(size[0]); index[0] += t)
    {
      for (index[1] = 0; index[1] < static_cast<itk::IndexValueType>(size[1]); index[1] += t)
      {
        for (index[2] = 0; index[2] < static_cast<itk::IndexValueType>(size[2]); index[2] += t)
        {
          TransformType::InputPointType p;
          for (unsigned int i = 0; i < 3; ++i)
          {
            p[i] = static_cast<double>(index[i]) * spacing[i];
          }
          const TransformType::OutputPointType q = transform->TransformPoint(p);
          DeformationFieldType::PixelType d;
          for (unsigned int i = 0; i < 3; ++i)
          {
            d[i] = DisplacementComponent(q[i] - p[i]);
          }
          std::cout << index << ": [" << d[0] << "  " << d[1] << "  " << d[2] << "  ]\n";
          field->SetPixel(index, d);
        }
      }
    }
    std::cout << std::flush;

    WriteDeformationField(field);
  };
  RunOperation(spec, ranged);
}
