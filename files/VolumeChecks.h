#ifndef VOXELMERE_VOLUME_CHECKS_H
#define VOXELMERE_VOLUME_CHECKS_H

#include <cstddef>
#include <string>
#include <sys/stat.h>

#include "itkImageIOBase.h"

// The largest spacing or origin (in millimetres) a volume may have: the NIfTI and Analyze
// writers hold the geometry as single-precision floats and sum squares of it.
constexpr double kLargestGeometry = 1e18;

// The program's own checks of a volume file, each throwing a Failure that names the file
// and what is wrong with it.

// Before any toolkit reader sees it: name is an existing, non-empty regular file, and so
// is every data file its header names; a MetaImage header declares a usable dimension.
void CheckVolumeFile(const char * name);

// The parts of CheckVolumeFile made on a file already opened: name (info) is a non-empty
// regular file; a header's data file at path (info) is a regular file; name does not exist.
void CheckWholeFile(const char * name, const struct stat & info);
void CheckDataFile(const std::string & header, const std::string & path, const struct stat & info);
[[noreturn]] void RefuseMissing(const char * name);

// Whether name is a NIfTI-1 header (a .nii, or the .hdr of a pair, either gzipped) in this
// machine's byte order, without extensions, whose every field lies in its range: dimension
// count and sizes, a known data type with its bits per voxel, finite floats throughout,
// positive spacing, an offset within the first 2 GB and known transform codes. The toolkit's
// NIfTI reader is given such a header directly; any other goes through the header probe.
bool PlainNiftiHeader(const char * name);

// From the header the toolkit has read (io): every size at least 1, finite spacing, origin
// and direction within kLargestGeometry, one value per voxel or a colour pixel, a size that fits in memory; then
// CheckVolumeData.
void CheckVolumeHeader(const char * name, itk::ImageIOBase * io, std::size_t bytesPerVoxel);

// Fails when the voxel data that io's header (already read from name) claims is not all in
// its file: an offset or a length beyond an uncompressed file, a compressed stream that
// holds less than the header claims, text or raw data where the header says otherwise.
void CheckVolumeData(const char * name, itk::ImageIOBase * io);

#endif
