/*
 * Converts float voxel buffers into narrower pixel types in two ways, truncating and clamping
 * (SaturateInto) or mapping the finite range linearly (RescaleInto), and counts the voxels each
 * had to force to a range end or to 0. The counts feed SaturatedLine or NonFiniteLine, and both
 * build their sentence through CountedLine. The explicit instantiations at the end fix which pixel
 * types the templates serve.
 */
#include "base/Saturate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "itkMath.h"

template <typename TPixel, typename TStored>
SaturatedVoxels
SaturateInto(const float * from, TStored * to, std::size_t count)
{
  static_assert(std::numeric_limits<TPixel>::is_integer, "an integer pixel type");
  constexpr TPixel lowest = std::numeric_limits<TPixel>::lowest();
  constexpr TPixel highest = std::numeric_limits<TPixel>::max();
  // A value in (lowest - 1, highest + 1) truncates into the range.
  constexpr float under = static_cast<float>(lowest) - 1.0f;
  // For unsigned char, under is -1 and over is 256, so the cast turns -0.7 into 0 and 255.9 into
  // 255, while 256 and +Inf are counted above; for unsigned char and unsigned short, both ends are
  // whole numbers a float holds exactly.
  constexpr float over = static_cast<float>(highest) + 1.0f;
  SaturatedVoxels voxels;
  for (std::size_t k = 0; k < count; ++k)
  {
    const float value = from[k];
    if (value > under && value < over)
    {
      // from[k] is read before to[k] is written, so from and to may be one float buffer when
      // TStored is float.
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
      // NaN fails every comparison above and ends up here.
      to[k] = 0;
      ++voxels.notNumber;
    }
  }
  return voxels;
}

namespace
{
struct Part
{
  std::size_t count;
  std::string what;
  std::string as;
};

// "4 voxels below 0 were written as 0, 7 above 255 as 255 and 1 of NaN as 0; advice", the
// parts without voxels left out.
std::string
CountedLine(const std::vector<Part> & all, const char * done, const char * advice)
{
  std::vector<Part> parts;
  for (const Part & part : all)
  {
    // Parts with no voxels are dropped first, so the ", " and " and " joins count only the parts
    // that remain.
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
      // Only the first part carries the verb and the singular or plural: 1 below 0 and 3 of NaN
      // give "1 voxel below 0 was read as 0 and 3 of NaN as 0".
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

std::string
Shown(double value)
{
  std::ostringstream text;
  text << value;
  return text.str();
}
} // namespace

template <typename TPixel>
std::string
SaturatedLine(const SaturatedVoxels & voxels, const char * done, const char * advice)
{
  // Unary + promotes unsigned char to int, so the number is printed.
  const std::string lowest = std::to_string(+std::numeric_limits<TPixel>::lowest());
  const std::string highest = std::to_string(+std::numeric_limits<TPixel>::max());
  return CountedLine({ Part{ voxels.below, "below " + lowest, lowest }, Part{ voxels.above, "above " + highest, highest },
                       Part{ voxels.notNumber, "of NaN", "0" } },
                     done, advice);
}

std::string
NonFiniteLine(const SaturatedVoxels & voxels, double minimum, double maximum, const char * done, const char * advice,
              double notNumberAs)
{
  return CountedLine({ Part{ voxels.below, "of -Inf", Shown(minimum) }, Part{ voxels.above, "of +Inf", Shown(maximum) },
                       Part{ voxels.notNumber, "of NaN", Shown(notNumberAs) } },
                     done, advice);
}

template <typename TPixel>
SaturatedVoxels
RescaleInto(const float * from, TPixel * to, std::size_t count, TPixel minimum, TPixel maximum)
{
  float lowest = std::numeric_limits<float>::infinity();
  float highest = -lowest;
  for (std::size_t k = 0; k < count; ++k)
  {
    if (std::isfinite(from[k]))
    {
      lowest = std::min(lowest, from[k]);
      highest = std::max(highest, from[k]);
    }
  }
  // The toolkit's rescale filter's factor and offset, in double.
  const double span = static_cast<double>(maximum) - static_cast<double>(minimum);
  double factor = 0.0;
  // A finite range still at +Inf and -Inf means no finite voxel was seen: factor stays 0, and
  // every voxel goes to the non-finite branches.
  if (lowest > highest)
  {
    // No finite voxel.
  }
  else if (itk::Math::NotAlmostEquals(lowest, highest))
  {
    // For unsigned char 0 to 255 and voxels 10 to 60: factor is 5.1 and offset is -51, so 35 maps
    // to 127.5 and is stored as 127.
    factor = span / (static_cast<double>(highest) - static_cast<double>(lowest));
  }
  else if (itk::Math::NotAlmostEquals(highest, 0.0f))
  {
    factor = span / static_cast<double>(highest);
  }
  // An all-zero volume keeps factor 0, so offset is minimum and every voxel maps to minimum.
  const double offset = lowest > highest ? 0.0 : static_cast<double>(minimum) - static_cast<double>(lowest) * factor;
  SaturatedVoxels voxels;
  for (std::size_t k = 0; k < count; ++k)
  {
    const float value = from[k];
    if (std::isfinite(value))
    {
      const double mapped = static_cast<double>(value) * factor + offset;
      TPixel result;
      if constexpr (std::numeric_limits<TPixel>::is_integer)
      {
        // Ends first: a cast beyond the type's range is undefined.
        result = mapped >= static_cast<double>(maximum) ? maximum
                 : mapped <= static_cast<double>(minimum) ? minimum
                                                          : static_cast<TPixel>(mapped);
      }
      else
      {
        // For float pixels, the clamp also catches a mapped value that overflowed to infinity in
        // the cast.
        result = std::max(minimum, std::min(maximum, static_cast<TPixel>(mapped)));
      }
      to[k] = result;
    }
    else if (std::isnan(value))
    {
      to[k] = 0;
      ++voxels.notNumber;
    }
    else if (value > 0.0f)
    {
      to[k] = maximum;
      ++voxels.above;
    }
    else
    {
      to[k] = minimum;
      ++voxels.below;
    }
  }
  return voxels;
}

// The definitions live only in this file, so each pixel type used elsewhere needs its own line
// here; the float lines keep the unsigned values in a float buffer.
template SaturatedVoxels SaturateInto<unsigned char>(const float *, unsigned char *, std::size_t);
template SaturatedVoxels SaturateInto<unsigned short>(const float *, unsigned short *, std::size_t);
template SaturatedVoxels SaturateInto<unsigned char, float>(const float *, float *, std::size_t);
template SaturatedVoxels SaturateInto<unsigned short, float>(const float *, float *, std::size_t);
template std::string SaturatedLine<unsigned char>(const SaturatedVoxels &, const char *, const char *);
template std::string SaturatedLine<unsigned short>(const SaturatedVoxels &, const char *, const char *);
template SaturatedVoxels RescaleInto<unsigned char>(const float *, unsigned char *, std::size_t, unsigned char,
                                                    unsigned char);
template SaturatedVoxels RescaleInto<unsigned short>(const float *, unsigned short *, std::size_t, unsigned short,
                                                     unsigned short);
template SaturatedVoxels RescaleInto<float>(const float *, float *, std::size_t, float, float);
