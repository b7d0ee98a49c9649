#include "stages/Drivers.h"

#include <iostream>

void
RunBinaryThreshold(bool)
{
  std::cout << "Operation not implemented\n";
}

void
RunRescaleIntensity(bool)
{
  std::cout << "Operation not implemented\n";
}

void
RunGradientMagnitude(bool)
{
  std::cout << "Operation not implemented\n";
}

void
RunSigmoid(bool)
{
  std::cout << "Operation not implemented\n";
}

