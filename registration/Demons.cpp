#include "registration/Deformable.h"

#include <iostream>

void
RunDemonsRegistration(bool)
{
  std::cout << "Operation not implemented\n";
}
