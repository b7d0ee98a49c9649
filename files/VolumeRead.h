#ifndef VOXELMERE_VOLUME_READ_H
#define VOXELMERE_VOLUME_READ_H

#include "itkImage.h"

// Reads name as a 3-D volume of TPixel, a colour picture as its luminance; an integer TPixel
// is read as float and saturated into its range (base/Saturate.h), with a line on standard
// output that counts the voxels it put at either end. Refuses, with a
// Failure that says why, a file that fails the checks of files/VolumeChecks.h or whose
// header the toolkit's reader crashes or spins on (files/HeaderProbe.h).
template <typename TPixel>
typename itk::Image<TPixel, 3>::Pointer ReadVolumeFile(const char * name);

// The same voxels kept as float: read as float, an integer TPixel's values saturated in
// place, with no copy in TPixel (the load of the scratch image).
template <typename TPixel>
itk::Image<float, 3>::Pointer ReadVolumeFileAs(const char * name);

#endif
