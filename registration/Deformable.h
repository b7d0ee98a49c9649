#ifndef VOXELMERE_DEFORMABLE_H
#define VOXELMERE_DEFORMABLE_H

// Deformable registrations of the moving image onto the fixed image: their pipelines,
// parameters and runners.
#include "itkThinPlateSplineKernelTransform.h"
#include "registration/DeformationField.h"
#include "shell/RunLoop.h"

namespace demons
{
// No levels crashes the matcher; the two histograms and their match points take memory
// and time in proportion to the counts.
constexpr long long kMostLevels = 65536;
// The field's smoothing kernel has variance deviations^2; its terms overflow to NaN above
// a variance of 709.78.
constexpr double kLargestDeviation = 26.64;

double HistogramLevelsCheck(double value, const char * name, const RuleContext & context);
double MatchPointsCheck(double value, const char * name, const RuleContext & context);
double DeviationsCheck(double value, const char * name, const RuleContext & context);
// From 1 to kMostLevels.
inline constexpr Rule<std::uint32_t> HistogramLevels{ HistogramLevelsCheck };
// From 0 to kMostLevels.
inline constexpr Rule<std::uint32_t> MatchPoints{ MatchPointsCheck };
// From -kLargestDeviation to kLargestDeviation.
inline constexpr Rule<double> Deviations{ DeviationsCheck };

inline constexpr Parameter kLevels{ "NumberOfHistogramLevels", "1024", HistogramLevels };
inline constexpr Parameter kMatchPoints{ "NumberOfMatchPoints", "7", MatchPoints };
inline constexpr Parameter kIterations{ "DemonNumberofIterations", "150", rules::Uint32 };
inline constexpr Parameter kDeviations{ "DemonStandardDeviations", "1.0", Deviations };
inline constexpr ParameterTable kParameters{ kLevels, kMatchPoints, kIterations, kDeviations };

// Warps moving onto fixed by the Demons field of the histogram-matched moving image, which
// it gives in field.
ImageType::Pointer Register(const ImageType * fixed, const ImageType * moving, const ParameterValues & values,
                            DeformationFieldType::Pointer & field);
// Registers the pass's moving image onto its fixed image and writes the field beside each result.
void Run(const Operation & operation, bool ranged);
} // namespace demons

namespace thinPlateSpline
{
using TransformType = itk::ThinPlateSplineKernelTransform<double, 3>;

// The field is sampled every step voxels: at least 1.
double FieldSpacingCheck(double value, const char * name, const RuleContext & context);
inline constexpr Rule<std::int32_t> FieldSpacing{ FieldSpacingCheck };

inline constexpr Parameter kFieldSpacing{ "VectorFieldSpacing", "10", FieldSpacing };
inline constexpr ParameterTable kParameters{ kFieldSpacing };

// Resamples moving onto fixed's grid through the spline, and samples the spline's
// displacements every VectorFieldSpacing voxels into field.
ImageType::Pointer Resample(const ImageType * fixed, const ImageType * moving, const ParameterValues & values,
                            const TransformType * transform, DeformationFieldType::Pointer & field);
// Asks the landmark file in each combination and writes the field beside each result.
void Run(const Operation & operation, bool ranged);
} // namespace thinPlateSpline

#endif
