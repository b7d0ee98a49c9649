#ifndef VOXELMERE_NIFTI_NON_FINITE_H
#define VOXELMERE_NIFTI_NON_FINITE_H

#include <cstddef>
#include <string>

#include "base/Saturate.h"

// The NaN and infinite voxels of a float NIfTI or Analyze file (.nii, .hdr/.img, either
// gzipped) as they stand on disk: the toolkit's NIfTI library reads each as 0. Counted in
// below (-Inf), above (+Inf) and notNumber (NaN); none for another data type or format.
// The file is read a second time for it, after the toolkit's read of voxelCount voxels, and
// no further than those: the count tells, the voxels are the toolkit's.
SaturatedVoxels NonFiniteOnDisk(const std::string & name, std::size_t voxelCount);

// The value such a voxel was read as: the file's intercept where it is scaled, else 0; NaN
// for a file that is no float NIfTI or Analyze file.
double NonFiniteReadAs(const std::string & name);

#endif
