#ifndef VOXELMERE_VOLUME_READ_H
#define VOXELMERE_VOLUME_READ_H

#include "itkImage.h"

// Reads name as a 3-D volume of TPixel, a colour picture as its luminance. Refuses, with a
// Failure that says why, a file that fails the checks of files/VolumeChecks.h or whose
// header the toolkit's reader crashes or spins on (files/HeaderProbe.h).
template <typename TPixel>
typename itk::Image<TPixel, 3>::Pointer ReadVolumeFile(const char * name);

#endif
