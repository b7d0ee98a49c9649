#ifndef VOXELMERE_KERNELS_H
#define VOXELMERE_KERNELS_H

#include "shell/Parameters.h"

// The widths of the toolkit's smoothing kernels and time steps, checked against the spacing
// of the image an operation runs on: each rule refuses, naming the parameter and its range,
// the values for which the toolkit computes no finite or no meaningful result.

// The largest Gaussian variance in voxels squared: the discrete kernel's Bessel terms
// overflow to NaN above the logarithm of the largest double (709.7827).
constexpr double kLargestGaussianVariance = 709.78;

namespace rules
{
// A discrete Gaussian variance in physical units: from 0 (no smoothing) to the largest
// variance times the smallest spacing squared; below 0 the kernel is meaningless.
double GaussianVarianceCheck(double value, const char * name, const RuleContext & context);
inline constexpr Rule<double> GaussianVariance{ GaussianVarianceCheck };

// A recursive Gaussian sigma in physical units: from 0.001934 voxels along the coarsest
// axis (below, the filter's coefficients give NaN) to 5000 voxels along the finest (above,
// its results drift, and give NaN again at 15000).
double RecursiveSigmaCheck(double value, const char * name, const RuleContext & context);
inline constexpr Rule<double> RecursiveSigma{ RecursiveSigmaCheck };

// A diffusion time step: from 0 to 3 / (16 (1/h1 + 1/h2 + 1/h3)), the spacing over 16 on an
// isotropic grid; a negative step sharpens without bound, a larger one undershoots the input's
// range and diverges.
double DiffusionTimeStepCheck(double value, const char * name, const RuleContext & context);
inline constexpr Rule<double> DiffusionTimeStep{ DiffusionTimeStepCheck };
} // namespace rules

#endif
