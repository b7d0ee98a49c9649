/*
 * Mends Stimulate header pairs, those whose format's companion is .sdt. After a staged write, the
 * header's data file line is made bare. A bare header name gets a folder before it goes to the
 * reader.
 */
#include "files/StagedHeaders.h"

#include <fstream>
#include <sstream>

#include "formats/Formats.h"

namespace
{
bool
IsStimulateHeader(const std::string & name)
{
  // The pair's header: its companion is the data file.
  const formats::Format * format = formats::FormatOf(name);
  return format != nullptr && format->companion == std::string(".sdt");
}

const char * const kDataFileKey = "stimFileName:";
} // namespace

void
UnstageHeader(const std::string & path)
{
  if (!IsStimulateHeader(path))
  {
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream mended;
  std::string line;
  bool changed = false;
  while (std::getline(in, line))
  {
    if (line.rfind(kDataFileKey, 0) == 0)
    {
      // "stimFileName: dir/new/a.sdt" becomes "stimFileName: a.sdt"; a line with no slash stays as
      // it is.
      const std::string::size_type slash = line.rfind('/');
      if (slash != std::string::npos)
      {
        line = std::string(kDataFileKey) + " " + line.substr(slash + 1);
        changed = true;
      }
    }
    mended << line << '\n';
  }
  in.close();
  // A header with nothing to mend is not rewritten.
  if (changed)
  {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << mended.str();
  }
}

std::string
ReadableName(const char * name)
{
  const std::string text(name);
  return IsStimulateHeader(text) && text.find('/') == std::string::npos ? "./" + text : text;
}
