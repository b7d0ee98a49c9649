#ifndef VOXELMERE_DEFORMATIONFIELD_H
#define VOXELMERE_DEFORMATIONFIELD_H

#include "itkImage.h"
#include "itkVector.h"

// One displacement (x, y, z) per voxel.
using DeformationFieldType = itk::Image<itk::Vector<float, 3>, 3>;

// Writes field under the current history followed by "DF.mha" (the name is left in
// g_FileName); a failed write leaves a file of that name untouched.
void WriteDeformationField(const DeformationFieldType * field);

#endif
