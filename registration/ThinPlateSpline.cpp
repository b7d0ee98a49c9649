#include "registration/Deformable.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <sys/stat.h>
#include <vector>

#include "itkResampleImageFilter.h"
#include "vnl/algo/vnl_svd.h"
#include "registration/DeformationField.h"
#include "registration/Framework.h"
#include "base/Convert.h"
#include "base/Failure.h"
#include "shell/Images.h"
#include "shell/NameHistory.h"
#include "shell/Prompts.h"
#include "shell/RunLoop.h"

using thinPlateSpline::TransformType;

double
thinPlateSpline::FieldSpacingCheck(double value, const char * name, const RuleContext &)
{
  const std::int32_t step = ToInt(value, name);
  if (step < 1)
  {
    throw Failure("The value " + FormatValue(value) + " of VectorFieldSpacing is out of range: the field is "
                  "sampled every VectorFieldSpacing voxels, so it must be at least 1.");
  }
  return step;
}

namespace
{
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

// The line after "Error reading file." names the file and what is wrong with it.
[[noreturn]] void
LandmarkFileError(const char * name, const std::string & why)
{
  std::cerr << "Error reading file." << std::endl;
  std::cerr << "The landmark file \"" << name << "\" " << why << std::endl;
  throw Failure("Error reading landmark file.");
}

// Source points spread very little: the toolkit's SVD does not end for some such sets
// (measured: five points spread 1e-294 to 1e-280 from their centre, depending on their layout),
// and it ends for every layout tried from 1e-250 up. Below 1e-8 it drops the spread altogether
// (its singular values below 1e-8 count as 0): affine maps still come out right, bent ones
// miss their targets, which CheckSolved finds.
const double kSmallestSpread = 1.0e-250;
// Source points thinner than this, relative to their spread, lie in one plane: well above
// the rounding of coordinates that are typed in one plane, far below any real thickness.
const double kFlatness = 1.0e-12;

std::string
PointText(const std::array<double, 6> & record, int first)
{
  std::ostringstream text;
  text << "(" << record[first] << ", " << record[first + 1] << ", " << record[first + 2] << ")";
  return text.str();
}

// The spline through the pairs is one on the fixed image exactly when the source points are
// distinct and span the image's dimensions: four not in one plane for a volume; for a
// one-slice image also three in the slice's plane not on one line (the spline's values in
// that plane are then unique, wherever the origin lies). Otherwise the toolkit returns one
// of many solutions. No pairs at all give the identity.
void
CheckSolvable(const char * name, const std::vector<std::array<double, 6>> & records, const ImageType * fixed)
{
  const std::size_t n = records.size();
  if (n == 0)
  {
    return;
  }
  std::vector<std::size_t> order(n);
  for (std::size_t k = 0; k < n; ++k)
  {
    order[k] = k;
  }
  const auto source = [&](std::size_t k) {
    return std::array<double, 3>{ records[k][0], records[k][1], records[k][2] };
  };
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return source(a) < source(b) || (source(a) == source(b) && a < b);
  });
  for (std::size_t k = 1; k < n; ++k)
  {
    if (source(order[k - 1]) == source(order[k]))
    {
      std::ostringstream text;
      text << "Landmark pairs " << order[k - 1] << " and " << order[k] << " of \"" << name
           << "\" have the same source point " << PointText(records[order[k]], 0)
           << ": the spline through them cannot be solved.";
      throw Failure(text.str());
    }
  }
  std::array<double, 3> centre = { 0.0, 0.0, 0.0 };
  for (const std::array<double, 6> & pair : records)
  {
    for (unsigned int i = 0; i < 3; ++i)
    {
      centre[i] += pair[i] / static_cast<double>(n);
    }
  }
  // At least three rows (rows of zeros change no singular value).
  vnl_matrix<double> centred(static_cast<unsigned int>(std::max<std::size_t>(n, 3)), 3, 0.0);
  double spread = 0.0;
  for (unsigned int row = 0; row < n; ++row)
  {
    for (unsigned int i = 0; i < 3; ++i)
    {
      centred(row, i) = records[row][i] - centre[i];
    }
    spread = std::max(spread, std::hypot(centred(row, 0), centred(row, 1), centred(row, 2))); // scaled: no underflow
  }
  if (n >= 2 && spread < kSmallestSpread)
  {
    std::ostringstream text;
    text << "The source points of \"" << name << "\" lie within " << spread
         << " of their centre: the toolkit's solve does not end for points spread less than " << kSmallestSpread
         << ".";
    throw Failure(text.str());
  }
  // Measured in units of the spread; parts below 1e-200 of it, far below any thickness that
  // counts, are dropped so that the decomposition never works on values near underflow.
  for (unsigned int row = 0; row < centred.rows(); ++row)
  {
    for (unsigned int i = 0; i < 3; ++i)
    {
      const double part = spread > 0.0 ? centred(row, i) / spread : 0.0;
      centred(row, i) = std::fabs(part) < 1.0e-200 ? 0.0 : part;
    }
  }
  unsigned int rank = 0;
  if (spread > 0.0)
  {
    const vnl_svd<double> thickness(centred);
    for (unsigned int i = 0; i < 3; ++i)
    {
      rank += thickness.W()(i, i) > kFlatness * thickness.sigma_max() ? 1 : 0;
    }
  }
  // The axes along which the fixed image has more than one voxel, and whether every source
  // point lies in the image's own plane (or line) through its first voxel.
  const ImageType::RegionType region = fixed->GetLargestPossibleRegion();
  ImageType::PointType first;
  fixed->TransformIndexToPhysicalPoint(region.GetIndex(), first);
  unsigned int dimensions = 0;
  bool inImage = true;
  for (unsigned int axis = 0; axis < 3; ++axis)
  {
    if (region.GetSize(axis) > 1)
    {
      ++dimensions;
      continue;
    }
    for (const std::array<double, 6> & pair : records)
    {
      double across = 0.0;
      double scale = spread;
      for (unsigned int i = 0; i < 3; ++i)
      {
        across += (pair[i] - first[i]) * fixed->GetDirection()(i, axis);
        scale = std::max({ scale, std::fabs(pair[i]), std::fabs(first[i]) });
      }
      inImage = inImage && std::fabs(across) <= kFlatness * scale;
    }
  }
  if (rank == 3 || (dimensions < 3 && rank >= dimensions && inImage))
  {
    return;
  }
  std::ostringstream text;
  text << "The source points of the " << n << " landmark pairs of \"" << name << "\" ";
  if (dimensions == 3)
  {
    text << "lie in one plane: the spline needs at least 4 source points that do not.";
  }
  else if (!inImage && rank >= dimensions)
  {
    text << "lie in one plane that is not the slice's: the spline needs at least 4 source points that do not "
            "lie in one plane, or at least 3 in the slice that do not lie on one line.";
  }
  else
  {
    text << (rank == 0 ? "are one point" : "lie on one line")
         << ": on a one-slice image the spline needs at least 3 source points in the slice that do not lie on one "
            "line (or 4 that do not lie in one plane).";
  }
  throw Failure(text.str());
}

// A solved spline carries every source point onto its target. The toolkit reports no failure
// of its solve, so the result is checked: within a millionth of the largest coordinate.
void
CheckSolved(const char * name, const std::vector<std::array<double, 6>> & records, const TransformType * transform)
{
  double largest = 0.0;
  for (const std::array<double, 6> & pair : records)
  {
    for (double value : pair)
    {
      largest = std::max(largest, std::fabs(value));
    }
  }
  for (std::size_t k = 0; k < records.size(); ++k)
  {
    TransformType::InputPointType source;
    for (unsigned int i = 0; i < 3; ++i)
    {
      source[i] = records[k][i];
    }
    const TransformType::OutputPointType reached = transform->TransformPoint(source);
    for (unsigned int i = 0; i < 3; ++i)
    {
      if (!(std::fabs(reached[i] - records[k][i + 3]) <= 1.0e-6 * largest))
      {
        std::ostringstream text;
        text << "The spline through the landmarks of \"" << name << "\" cannot be solved: it carries source point "
             << k << " " << PointText(records[k], 0) << " to (" << reached[0] << ", " << reached[1] << ", "
             << reached[2] << ") instead of its target " << PointText(records[k], 3) << ".";
        throw Failure(text.str());
      }
    }
  }
}

// The landmark file: a count N, then N records of source x y z and target x y z.
// All N records are read before the landmark sets are sized; anything after them is ignored.
std::vector<std::array<double, 6>>
ReadLandmarks(const char * name, TransformType * transform, const ImageType * fixed)
{
  // Opening a pipe or a device could wait for ever.
  struct stat info;
  if (stat(name, &info) == 0 && !S_ISREG(info.st_mode))
  {
    std::cerr << "Error reading file." << std::endl;
    throw Failure(std::string("The landmark file \"") + name + "\" is not a regular file.");
  }
  std::ifstream file(name);
  if (!file)
  {
    LandmarkFileError(name, std::string("cannot be opened: ") + std::strerror(errno) + ".");
  }
  std::int32_t count = 0;
  if (!(file >> count) || count < 0)
  {
    LandmarkFileError(name, "does not begin with the number of its landmark pairs (a whole number from 0 to "
                            "2147483647; then six numbers a pair: source x y z, target x y z, in the images' physical coordinates).");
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
    LandmarkFileError(name, "announces " + std::to_string(count) + " landmark pairs but holds " +
                              std::to_string(records.size()) + " (six numbers a pair: source x y z, target x y z).");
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
  CheckSolvable(name, records, fixed);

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
  return records;
}
// The landmarks of one combination, asked once its spacing is known to be sound.
TransformType::Pointer
AskLandmarks(const ParameterValues & values)
{
  values[thinPlateSpline::kFieldSpacing];
  char landmarkName[256];
  PromptLine("Enter the name of the landmark file", landmarkName, sizeof(landmarkName));
  TransformType::Pointer transform = TransformType::New();
  std::cerr << "reading landmark positions..." << std::endl;
  const std::vector<std::array<double, 6>> records = ReadLandmarks(landmarkName, transform, g_Registration->m_FixedImage);
  transform->ComputeWMatrix();
  CheckSolved(landmarkName, records, transform);
  return transform;
}

} // namespace

ImageType::Pointer
thinPlateSpline::Resample(const ImageType * fixed, const ImageType * moving, const ParameterValues & values,
                          const TransformType * transform, DeformationFieldType::Pointer & field)
{
  using ResampleType = itk::ResampleImageFilter<ImageType, ImageType, double>;

  const std::int32_t step = values[kFieldSpacing];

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
  ImageType::Pointer output = TakeOutput(resample.GetPointer());

  std::cout << "Deformation Field Generation...\n";
  const ImageType::SizeType size = fixedRegion.GetSize();
  const ImageType::SpacingType spacing = fixed->GetSpacing();
  field = DeformationFieldType::New();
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
  return output;
}

void
thinPlateSpline::Run(const Operation & operation, bool ranged)
{
  TransformType::Pointer transform;
  DeformationFieldType::Pointer field;
  OperationSpec spec;
  spec.parameters = operation.parameters;
  spec.sweepSuffix = ".hdr";
  spec.askEach = [&transform](const ImageType *, const ParameterValues & values) { transform = AskLandmarks(values); };
  spec.build = [&](const ImageType *, const ParameterValues & values) {
    return Resample(g_Registration->m_FixedImage, g_Registration->m_MovingImage, values, transform, field);
  };
  spec.writeBeside = [&field]() {
    WriteDeformationField(field);
    field = nullptr;
  };
  RunOperation(spec, ranged);
}
