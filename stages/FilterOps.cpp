#include "stages/Drivers.h"

#include <iostream>

void
RunCurvatureAnisotropicDiffusion(bool)
{
  std::cout << "Operation not implemented\n";
}

void
RunDiscreteGaussian(bool)
{
  std::cout << "Operation not implemented\n";
}

void
RunApplyBinaryMask(bool)
{
  std::cout << "Operation not implemented\n";
}

