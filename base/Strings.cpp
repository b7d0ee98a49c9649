/*
 * Copies a string into a fixed char buffer, cutting it to fit.
 */
#include "base/Strings.h"

void
CopyBounded(char * buffer, std::size_t size, const std::string & text)
{
  const std::size_t kept = text.size() < size - 1 ? text.size() : size - 1;
  text.copy(buffer, kept);
  buffer[kept] = '\0';
}
