#include "shell/NameHistory.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "shell/Console.h"
#include "shell/Images.h"

std::string
FormatValue(double value)
{
  std::ostringstream text;
  text << value;
  return text.str();
}

void
ComposeIntoFileName(const std::string & suffix)
{
  g_NameHistory.ComposeCandidate(suffix);
  SetFileName(g_NameHistory.Candidate());
}

bool
OfferSavedResult(const char * name)
{
  struct stat info;
  if (stat(name, &info) != 0 || !S_ISREG(info.st_mode))
  {
    return false;
  }
  std::ifstream file(name);
  if (!file)
  {
    return false;
  }
  if (!YesNo("It appears you have done this operation on this source file before.\n"
             "Load the saved file instead of applying the operation?"))
  {
    return false;
  }
  const int pixelType = ChoosePixelType("Define input image pixel type");
  g_NameHistory.Clear();
  LoadScratchImage(pixelType, name);
  g_NameHistory.Undo();
  return true;
}
