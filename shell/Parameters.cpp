#include "shell/Parameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <iostream>
#include <sstream>

#include "base/Convert.h"
#include "base/Failure.h"
#include "base/Limits.h"
#include "shell/Prompts.h"
#include "base/Strings.h"

ParameterRange::ParameterRange(double value)
  : m_Minimum(value)
  , m_Maximum(value)
  , m_Current(value)
  , m_Step(1.0)
{}

ParameterRange::ParameterRange(double minimum, double maximum, double step)
  : m_Minimum(minimum)
  , m_Maximum(maximum)
  , m_Current(minimum)
  , m_Step(step)
{}

bool
ParameterRange::Reaches(double value) const
{
  if (value <= m_Maximum)
  {
    return true;
  }
  // Each addition rounds by at most half a unit in the last place of the larger magnitude;
  // allow four units for every step from the minimum, and never more than a thousandth of a step.
  const double magnitude = std::max({ std::fabs(m_Minimum), std::fabs(m_Maximum), std::fabs(m_Step) });
  const double steps = (value - m_Minimum) / m_Step;
  const double rounding = 4.0 * std::numeric_limits<double>::epsilon() * magnitude * steps;
  return value - m_Maximum <= std::min(rounding, m_Step / 1000.0);
}

void
ParameterRange::Increment()
{
  const double next = m_Current + m_Step;
  if (!Reaches(next))
  {
    throw Failure("Invalid increment call");
  }
  m_Current = next;
}

ParameterSet::ParameterSet(const ParameterTable & table, bool ranged)
  : m_Position(0)
  , m_Table(table)
  , m_Ranged(ranged)
{
  if (m_Table.count == 0)
  {
    std::cout << "Oops... it turns out that no parameters are required\n";
  }
  m_Parameters.reserve(m_Table.count);
  Prompt();
}

namespace
{
// Asks name + suffix until a number is typed.
double
AskNumber(const char * name, const char * suffix)
{
  for (;;)
  {
    std::cout << name << suffix << std::flush;
    double value = 0.0;
    if (ReadNumber(value))
    {
      return value;
    }
    std::cout << "\nThat is not a number; please type a number.\n";
  }
}

// A step that the sweep can walk from minimum to maximum in a bounded number of values.
const char *
StepProblem(double minimum, double maximum, double step)
{
  if (!(step > 0.0))
  {
    return "The step size must be greater than 0.";
  }
  if (!(maximum > minimum))
  {
    return nullptr;
  }
  if (minimum + step == minimum || maximum + step == maximum)
  {
    return "The step size is too small to change the value.";
  }
  if ((maximum - minimum) / step >= ParameterSet::MaximumValuesPerParameter)
  {
    return "The step size is too small: a parameter may take at most 10000 values.";
  }
  return nullptr;
}

// The number of values the sweep visits.
double
ValueCount(double minimum, double maximum, double step)
{
  ParameterRange range(minimum, maximum, step);
  double count = 1;
  for (; range.CanIncrement() && count <= ParameterSet::MaximumCombinations; range.Increment())
  {
    ++count;
  }
  return count;
}
} // namespace

void
ParameterSet::Prompt()
{
  std::cout << "This operation requires the following parameters:\n";
  double combinations = 1; // of the parameters asked so far
  for (int i = 0; i < m_Table.count; ++i)
  {
    const char * name = m_Table.specs[i].name;
    const char * hint = m_Table.specs[i].hint;
    if (hint[0] != '\0')
    {
      std::cout << name << " usually has value equal to " << hint << std::endl;
    }
    if (m_Ranged)
    {
      const double minimum = AskNumber(name, "(minimum): ");
      const double maximum = AskNumber(name, "(maximum): ");
      double step = 1.0;
      if (!(maximum == minimum))
      {
        for (;;)
        {
          step = AskNumber(name, "(step size): ");
          const char * problem = StepProblem(minimum, maximum, step);
          if (problem == nullptr)
          {
            // The whole sweep is bounded too: a step that would make it too long is asked again.
            const double total = combinations * ValueCount(minimum, maximum, step);
            if (total <= MaximumCombinations)
            {
              combinations = total;
              break;
            }
            std::cout << "The step size is too small: the sweep would run " << (i + 1 < m_Table.count ? "at least " : "")
                      << static_cast<long long>(total) << " combinations, and a sweep may run at most 10000.\n";
            continue;
          }
          std::cout << problem << "\n";
        }
      }
      m_Parameters.emplace_back(minimum, maximum, step);
    }
    else
    {
      m_Parameters.emplace_back(AskNumber(name, ": "));
    }
    std::cout << "\n";
  }
}

bool
ParameterSet::HasMore() const
{
  for (int i = m_Position; i < m_Table.count; ++i)
  {
    if (m_Parameters[i].CanIncrement())
    {
      return true;
    }
  }
  return false;
}

void
ParameterSet::Next()
{
  if (m_Table.count > 0 && m_Parameters[m_Position].CanIncrement())
  {
    m_Parameters[m_Position].Increment();
    return;
  }
  Carry();
  for (int i = 0; i < m_Position; ++i)
  {
    m_Parameters[i].Reset();
  }
  m_Position = 0;
}

void
ParameterSet::Carry()
{
  for (int i = m_Position + 1; i < m_Table.count; ++i)
  {
    if (m_Parameters[i].CanIncrement())
    {
      m_Parameters[i].Increment();
      m_Position = i;
      return;
    }
  }
  throw Failure("No more possible parameters exception");
}

double
ParameterSet::ValueAt(int index) const
{
  if (index < 0 || index >= m_Table.count)
  {
    throw Failure("Out of index exception");
  }
  return m_Parameters[index].Value();
}

void
ParameterSet::ValuesToString(char * destination) const
{
  std::ostringstream text;
  for (const ParameterRange & parameter : m_Parameters)
  {
    text << parameter.Value() << "_";
  }
  const std::string all = text.str();
  CopyBounded(destination, 256, all);
}

double
rules::Any(double value, const char *, const ImageType *)
{
  return value;
}

double
rules::SingleRange(double value, const char * name, const ImageType *)
{
  return ToFloat(value, name);
}

double
rules::Int32(double value, const char * name, const ImageType *)
{
  return ToInt(value, name);
}

double
rules::Uint32(double value, const char * name, const ImageType *)
{
  return ToUnsigned(value, name);
}

double
rules::NonnegativeInt32(double value, const char * name, const ImageType *)
{
  return static_cast<double>(ToWhole(value, name, 0, std::numeric_limits<std::int32_t>::max()));
}

double
rules::Nonzero(double value, const char * name, const ImageType *)
{
  return ToNonzero(value, name);
}

double
rules::Positive(double value, const char * name, const ImageType *)
{
  return ToPositive(value, name);
}

double
rules::BallRadius(double value, const char * name, const ImageType *)
{
  return ToBallRadius(value, name);
}

int
ParameterValues::Find(const char * name, ParameterKind kind) const
{
  const ParameterTable & table = m_Set.Table();
  for (int i = 0; i < table.count; ++i)
  {
    if (std::strcmp(table.specs[i].name, name) == 0)
    {
      if (table.specs[i].kind != kind)
      {
        break;
      }
      return i;
    }
  }
  throw Failure(std::string("No parameter ") + name + " of this kind");
}

double
ParameterValues::Checked(const char * name, ParameterKind kind) const
{
  const int i = Find(name, kind);
  const ParameterSpec & spec = m_Set.Table().specs[i];
  return spec.rule(m_Set.ValueAt(i), spec.name, m_Image);
}

double
ParameterValues::Real(const char * name) const
{
  return Checked(name, ParameterKind::Real);
}

float
ParameterValues::Float(const char * name) const
{
  return static_cast<float>(Checked(name, ParameterKind::Float));
}

std::int32_t
ParameterValues::Int(const char * name) const
{
  return static_cast<std::int32_t>(Checked(name, ParameterKind::Int));
}

std::uint32_t
ParameterValues::Unsigned(const char * name) const
{
  return static_cast<std::uint32_t>(Checked(name, ParameterKind::Unsigned));
}

unsigned int
ParameterValues::Radius(const char * name) const
{
  return static_cast<unsigned int>(Checked(name, ParameterKind::Radius));
}

std::array<unsigned long, 3>
ParameterValues::BoxRadii(const char * x, const char * y, const char * z) const
{
  const char * const names[] = { x, y, z };
  double values[3];
  for (int axis = 0; axis < 3; ++axis)
  {
    values[axis] = Checked(names[axis], ParameterKind::BoxRadius);
  }
  return ToNeighbourhoodRadii(values, names);
}
