/*
 * Collects an operation's parameter values from the user, either one value per row or a minimum,
 * maximum and step, and then walks every combination like an odometer. Prompt fills one
 * ParameterRange per table row and refuses steps that cannot advance, that give too many values,
 * that would name two values alike, or that push the whole sweep past its limit. HasMore and Next
 * step the combinations. ParameterValues copies the current combination and applies each row's
 * rule only when a value is read, so a box radius can weigh the rows before it.
 */
#include "shell/Parameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <iostream>
#include <sstream>
#include <utility>

#include "base/Convert.h"
#include "base/Failure.h"
#include "base/Limits.h"
#include "shell/NameHistory.h"
#include "shell/Prompts.h"
#include "base/Strings.h"

ParameterRange::ParameterRange(double value)
  : m_Minimum(value)
  , m_Maximum(value)
  , m_Current(value)
  , m_Step(1.0)
{}

// A ranged parameter starts at its minimum; Reset returns it there.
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
  // Example: minimum 0, maximum 0.3, step 0.1 reaches 0.30000000000000004. The excess is about
  // 5.6e-17, and the allowance is about 4·2.2e-16·0.3·3 ≈ 8e-16, so the maximum is run. With
  // maximum 1 and step 0.1, the eleventh value, about 1.1, exceeds the maximum by 0.1 and is
  // refused.
  return value - m_Maximum <= std::min(rounding, m_Step / 1000.0);
}

void
ParameterRange::Increment()
{
  const double next = m_Current + m_Step;
  if (!Reaches(next))
  {
    // Callers check CanIncrement first; reaching this means a value past the range was asked for.
    throw Failure("Invalid increment call");
  }
  m_Current = next;
}

// The set holds a copy of the table, which holds only pointers to its rows, so the rows must
// outlive the set. The prompts run here, inside the constructor.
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
  // The test is written as a negation so that a NaN step is refused as well.
  if (!(step > 0.0))
  {
    return "The step size must be greater than 0.";
  }
  // With the maximum not above the minimum, the sweep holds only the minimum, so any positive step
  // will do.
  if (!(maximum > minimum))
  {
    return nullptr;
  }
  // The step is lost in rounding, as with a minimum of 1e20 and a step of 1, so the sweep could
  // never advance.
  if (minimum + step == minimum || maximum + step == maximum)
  {
    return "The step size is too small to change the value.";
  }
  // For example, 0 to 1 by 0.0001 gives a quotient of about 10000 and is refused.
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
  // The count is found by walking the same stepping the sweep uses, so rounding at the maximum
  // counts the same way. It stops just past MaximumCombinations; for example, 0 to 1 by 0.25
  // counts 5.
  ParameterRange range(minimum, maximum, step);
  double count = 1;
  for (; range.CanIncrement() && count <= ParameterSet::MaximumCombinations; range.Increment())
  {
    ++count;
  }
  return count;
}

// Two values as far as it takes to tell them apart, at least one digit more than names show.
std::string
TwoValues(double first, double second)
{
  // Seven digits is one more than the default precision that FormatValue uses. Doubles that still
  // print alike at max_digits10 are returned as they are.
  for (int digits = 7;; ++digits)
  {
    std::ostringstream a;
    std::ostringstream b;
    a << std::setprecision(digits) << first;
    b << std::setprecision(digits) << second;
    if (a.str() != b.str() || digits >= std::numeric_limits<double>::max_digits10)
    {
      return a.str() + " and " + b.str();
    }
  }
}

// The refusal of a step under which two values of the sweep would be written alike in the
// file names, so that one result would replace the other; empty when every value is named
// apart. Names round, and rounding keeps the order, so two such values are neighbours.
std::string
NameClash(double minimum, double maximum, double step)
{
  // Only neighbouring values are compared. For example, 1 to 1.000001 by 0.0000005 makes 1 and
  // 1.0000005 both print as "1" at the default precision, and the step is refused.
  ParameterRange range(minimum, maximum, step);
  std::string named = FormatValue(range.Value());
  for (double count = 1; range.CanIncrement() && count <= ParameterSet::MaximumCombinations; ++count)
  {
    const double before = range.Value();
    range.Increment();
    std::string next = FormatValue(range.Value());
    if (next == named)
    {
      return "The step size is too small: the values " + TwoValues(before, range.Value()) +
             " would both be written as " + named + " in the file names, and one result would replace the other.";
    }
    named = std::move(next);
  }
  return std::string();
}
} // namespace

void
ParameterSet::Prompt()
{
  std::cout << "This operation requires the following parameters:\n";
  // Only rows already asked count here, which is why an overrun message says "at least" while rows
  // remain.
  double combinations = 1; // of the parameters asked so far
  for (int i = 0; i < m_Table.count; ++i)
  {
    const char * name = m_Table.rows[i]->name;
    const char * hint = m_Table.rows[i]->hint;
    if (hint[0] != '\0')
    {
      std::cout << name << " usually has value equal to " << hint << std::endl;
    }
    if (m_Ranged)
    {
      const double minimum = AskNumber(name, "(minimum): ");
      const double maximum = AskNumber(name, "(maximum): ");
      double step = 1.0;
      // When the minimum equals the maximum, no step is asked and the step stays 1.
      if (!(maximum == minimum))
      {
        for (;;)
        {
          step = AskNumber(name, "(step size): ");
          const char * problem = StepProblem(minimum, maximum, step);
          if (problem == nullptr)
          {
            const std::string clash = NameClash(minimum, maximum, step);
            if (!clash.empty())
            {
              std::cout << clash << "\n";
              continue;
            }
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

// This reads from m_Position up; Next leaves m_Position at 0 after each carry, so in practice
// every row is checked.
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

// Example with a in {1,2} and b in {5,6}: (1,5), then (2,5); next, a cannot step, so Carry raises
// b and a resets, giving (1,6); then (2,6), after which HasMore is false. With no rows, or none
// left to step, Carry throws, so callers check HasMore first.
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

// Values 2 and 0.5 give "2_0.5_". The destination must hold 256 characters.
void
ParameterSet::ValuesToString(char * destination) const
{
  std::string all;
  for (const ParameterRange & parameter : m_Parameters)
  {
    all += FormatValue(parameter.Value()) + "_";
  }
  CopyBounded(destination, 256, all);
}

// Rows are matched by address, so only the very object placed in the table is found, not another
// row with the same name.
int
ParameterTable::IndexOf(const ParameterRow & row) const
{
  for (int i = 0; i < count; ++i)
  {
    if (rows[i] == &row)
    {
      return i;
    }
  }
  return -1;
}

double
rules::AnyCheck(double value, const char *, const RuleContext &)
{
  return value;
}

double
rules::SingleRangeCheck(double value, const char * name, const RuleContext &)
{
  return ToFloat(value, name);
}

double
rules::Int32Check(double value, const char * name, const RuleContext &)
{
  return ToInt(value, name);
}

double
rules::Uint32Check(double value, const char * name, const RuleContext &)
{
  return ToUnsigned(value, name);
}

double
rules::GreyValueCheck(double value, const char * name, const RuleContext &)
{
  return ToUnsignedFloat(value, name);
}

double
rules::NonnegativeInt32Check(double value, const char * name, const RuleContext &)
{
  return static_cast<double>(ToWhole(value, name, 0, std::numeric_limits<std::int32_t>::max()));
}

double
rules::NonzeroCheck(double value, const char * name, const RuleContext &)
{
  return ToNonzero(value, name);
}

double
rules::PositiveCheck(double value, const char * name, const RuleContext &)
{
  return ToPositive(value, name);
}

double
rules::BallRadiusCheck(double value, const char * name, const RuleContext &)
{
  return ToBallRadius(value, name);
}

// Each earlier box-radius row is read through Checked, so its own rule runs and refuses first.
// Earlier radii 2 and 3 give across = 5·7 = 35.
double
rules::BoxRadiusCheck(double value, const char * name, const RuleContext & context)
{
  const ParameterTable & table = context.values.Table();
  double across = 1.0; // elements of the box along the radii before this one
  for (int i = 0; i < context.index; ++i)
  {
    if (table.rows[i]->check == BoxRadiusCheck)
    {
      across *= 2.0 * context.values.Checked(i) + 1.0;
    }
  }
  return static_cast<double>(ToBoxRadius(value, name, across));
}

// The values are copied now, so stepping the set later does not change this combination.
ParameterValues::ParameterValues(const ParameterSet & set, const ImageType * image)
  : m_Table(set.Table())
  , m_Image(image)
{
  m_Typed.reserve(m_Table.count);
  for (int i = 0; i < m_Table.count; ++i)
  {
    m_Typed.push_back(set.ValueAt(i));
  }
}

ParameterValues::ParameterValues(const ParameterTable & table, std::vector<double> typed, const ImageType * image)
  : m_Table(table)
  , m_Typed(std::move(typed))
  , m_Image(image)
{
  if (static_cast<int>(m_Typed.size()) != m_Table.count)
  {
    throw Failure("The values do not match the parameter table");
  }
}

int
ParameterValues::IndexOf(const ParameterRow & row) const
{
  const int index = m_Table.IndexOf(row);
  if (index < 0)
  {
    throw Failure(std::string("No parameter ") + row.name + " in this table");
  }
  return index;
}

double
ParameterValues::Checked(int index) const
{
  const ParameterRow & row = *m_Table.rows[index];
  // The rule runs on every read and nothing is cached, so reading one parameter twice applies its
  // rule twice.
  return row.check(m_Typed[index], row.name, RuleContext{ m_Image, *this, index });
}
