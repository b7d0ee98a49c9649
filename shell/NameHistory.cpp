#include "shell/NameHistory.h"

#include <sstream>

std::string
FormatValue(double value)
{
  std::ostringstream text;
  text << value;
  return text.str();
}

void
SetFileName(const std::string & text)
{
  const std::size_t kept = text.size() < sizeof(g_FileName) - 1 ? text.size() : sizeof(g_FileName) - 1;
  text.copy(g_FileName, kept);
  g_FileName[kept] = '\0';
}

void
ComposeIntoFileName(const std::string & suffix)
{
  g_NameHistory.ComposeCandidate(suffix);
  SetFileName(g_NameHistory.Candidate());
}
