#include "stages/Drivers.h"

#include <iostream>

void
RunHybridFuzzyCanny(bool)
{
  std::cout << "Operation not implemented\n";
}

void
RunGeodesicActiveContour(bool)
{
  std::cout << "Operation not implemented\n";
}

void
RunLaplacianLevelSet(bool)
{
  std::cout << "Operation not implemented\n";
}

