#ifndef VOXELMERE_IMAGETYPE_H
#define VOXELMERE_IMAGETYPE_H

#include "itkImage.h"

// The image every operation reads and writes: one float per voxel, three dimensions.
using ImageType = itk::Image<float, 3>;

#endif
