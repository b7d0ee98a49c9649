#include "registration/Deformable.h"

#include <iostream>

void
RunThinPlateSplineRegistration(bool)
{
  std::cout << "Operation not implemented\n";
}
