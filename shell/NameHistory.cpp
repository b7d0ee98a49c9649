/*
 * Formats parameter values for output names and copies the history's composed candidate into the
 * shared g_FileName buffer.
 */
#include "shell/NameHistory.h"

#include <sstream>

#include "base/Strings.h"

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
  CopyBounded(g_FileName, text);
}

void
ComposeIntoFileName(const std::string & suffix)
{
  g_NameHistory.ComposeCandidate(suffix);
  SetFileName(g_NameHistory.Candidate());
}
