#include "stages/Drivers.h"

#include <iostream>

void
RunFastMarching(bool)
{
  std::cout << "Operation not implemented\n";
}

void
RunConfidenceConnected(bool)
{
  std::cout << "Operation not implemented\n";
}

void
RunIsolatedConnected(bool)
{
  std::cout << "Operation not implemented\n";
}

void
RunNeighborhoodConnected(bool)
{
  std::cout << "Operation not implemented\n";
}

void
RunConnectedThreshold(bool)
{
  std::cout << "Operation not implemented\n";
}

