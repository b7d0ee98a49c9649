#include "base/Strings.h"

bool
EndsWith(const std::string & text, const std::string & tail)
{
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void
CopyBounded(char * buffer, std::size_t size, const std::string & text)
{
  const std::size_t kept = text.size() < size - 1 ? text.size() : size - 1;
  text.copy(buffer, kept);
  buffer[kept] = '\0';
}
