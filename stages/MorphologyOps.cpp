#include "stages/Drivers.h"

#include <iostream>

void
RunBinaryDilate(bool)
{
  std::cout << "Operation not implemented\n";
}

void
RunBinaryErode(bool)
{
  std::cout << "Operation not implemented\n";
}

