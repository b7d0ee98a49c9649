/*
 * Turns double parameter values into the types and ranges the toolkit's setters take. ToWhole does
 * the truncation and range test behind every integer conversion here, and each refusal goes
 * through Refuse, which throws a Failure naming the parameter, its value and the allowed range.
 */
#include "base/Convert.h"

#include <cmath>
#include <limits>
#include <sstream>

#include "base/Failure.h"

namespace
{
[[noreturn]] void
Refuse(const char * name, double value, const char * range)
{
  std::ostringstream text;
  text << "The value " << value << " of " << name << " is out of range: " << range << ".";
  throw Failure(text.str());
}
} // namespace

float
ToFloat(double value, const char * name)
{
  // Written as a negated in-range test so that NaN and both infinities are refused too.
  if (!(std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max())))
  {
    Refuse(name, value, "it must lie within the single-precision range (about -3.4e+38 to 3.4e+38)");
  }
  return static_cast<float>(value);
}

long long
ToWhole(double value, const char * name, long long minimum, long long maximum)
{
  // Truncation comes before the test: 2.9 gives 2 and -2.9 gives -2, and for ToUnsigned -0.5 gives
  // -0, which passes as 0; NaN fails both comparisons and is refused.
  const double truncated = std::trunc(value);
  if (!(truncated >= static_cast<double>(minimum) && truncated <= static_cast<double>(maximum)))
  {
    std::ostringstream range;
    range << "it must be a whole number from " << minimum << " to " << maximum;
    Refuse(name, value, range.str().c_str());
  }
  return static_cast<long long>(truncated);
}

std::int32_t
ToInt(double value, const char * name)
{
  return static_cast<std::int32_t>(ToWhole(value, name, std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t
ToUnsigned(double value, const char * name)
{
  return static_cast<std::uint32_t>(ToWhole(value, name, 0, std::numeric_limits<std::uint32_t>::max()));
}

float
ToUnsignedFloat(double value, const char * name)
{
  // A float holds whole numbers exactly only up to 2^24, so a larger count may come out as a
  // neighbouring value.
  return static_cast<float>(ToUnsigned(value, name));
}

double
ToWithin(double value, const char * name, double minimum, double maximum)
{
  if (!(value >= minimum && value <= maximum))
  {
    std::ostringstream range;
    range << "it must lie from " << minimum << " to " << maximum;
    Refuse(name, value, range.str().c_str());
  }
  return value;
}

double
ToNonzero(double value, const char * name)
{
  if (value == 0.0)
  {
    Refuse(name, value, "it must not be 0");
  }
  return value;
}

double
ToPositive(double value, const char * name)
{
  if (!(value > 0.0))
  {
    Refuse(name, value, "it must be greater than 0");
  }
  return value;
}
