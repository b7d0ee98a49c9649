#include "base/Saturate.h"

#include <cmath>
#include <limits>
#include <vector>

template <typename TPixel, typename TStored>
SaturatedVoxels
SaturateInto(const float * from, TStored * to, std::size_t count)
{
  static_assert(std::numeric_limits<TPixel>::is_integer, "an integer pixel type");
  constexpr TPixel lowest = std::numeric_limits<TPixel>::lowest();
  constexpr TPixel highest = std::numeric_limits<TPixel>::max();
  // A value in (lowest - 1, highest + 1) truncates into the range.
  constexpr float under = static_cast<float>(lowest) - 1.0f;
  constexpr float over = static_cast<float>(highest) + 1.0f;
  SaturatedVoxels voxels;
  for (std::size_t k = 0; k < count; ++k)
  {
    const float value = from[k];
    if (value > under && value < over)
    {
      to[k] = static_cast<TStored>(static_cast<TPixel>(value));
    }
    else if (value <= under)
    {
      to[k] = lowest;
      ++voxels.below;
    }
    else if (value >= over)
    {
      to[k] = highest;
      ++voxels.above;
    }
    else
    {
      to[k] = 0;
      ++voxels.notNumber;
    }
  }
  return voxels;
}

template <typename TPixel>
std::string
SaturatedLine(const SaturatedVoxels & voxels, const char * done, const char * advice)
{
  const std::string lowest = std::to_string(+std::numeric_limits<TPixel>::lowest());
  const std::string highest = std::to_string(+std::numeric_limits<TPixel>::max());
  struct Part
  {
    std::size_t count;
    std::string what;
    std::string as;
  };
  std::vector<Part> parts;
  for (const Part & part : { Part{ voxels.below, "below " + lowest, lowest },
                             Part{ voxels.above, "above " + highest, highest },
                             Part{ voxels.notNumber, "of NaN", "0" } })
  {
    if (part.count > 0)
    {
      parts.push_back(part);
    }
  }
  std::string line;
  for (std::size_t i = 0; i < parts.size(); ++i)
  {
    const std::string count = std::to_string(parts[i].count);
    if (i == 0)
    {
      const bool one = parts[i].count == 1;
      line = count + (one ? " voxel " : " voxels ") + parts[i].what + (one ? " was " : " were ") + done + " as " +
             parts[i].as;
    }
    else
    {
      line += (i + 1 == parts.size() ? " and " : ", ") + count + " " + parts[i].what + " as " + parts[i].as;
    }
  }
  return line + "; " + advice;
}

template SaturatedVoxels SaturateInto<unsigned char>(const float *, unsigned char *, std::size_t);
template SaturatedVoxels SaturateInto<unsigned short>(const float *, unsigned short *, std::size_t);
template SaturatedVoxels SaturateInto<unsigned char, float>(const float *, float *, std::size_t);
template SaturatedVoxels SaturateInto<unsigned short, float>(const float *, float *, std::size_t);
template std::string SaturatedLine<unsigned char>(const SaturatedVoxels &, const char *, const char *);
template std::string SaturatedLine<unsigned short>(const SaturatedVoxels &, const char *, const char *);
