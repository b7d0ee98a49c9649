#ifndef VOXELMERE_PARAMETERS_H
#define VOXELMERE_PARAMETERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/ImageType.h"

class ParameterValues;

// What a rule sees beside the typed value: the image the operation runs on (null where an
// operation has none) and the other values of the combination.
struct RuleContext
{
  const ImageType * image;
  const ParameterValues & values;
  int index; // the row of the value in its table
};

// What a typed value may be: refuses it with a Failure naming the parameter, or gives the
// value the parameter takes (truncated where the rule counts whole numbers).
using ParameterCheck = double (*)(double value, const char * name, const RuleContext & context);

// A rule whose values are of type T: a parameter of another type cannot take it.
template <typename T>
struct Rule
{
  ParameterCheck check;
};

// One row of an operation's parameter table, as the prompts see it.
struct ParameterRow
{
  const char * name;
  const char * hint; // "" for none
  ParameterCheck check;
};

// A parameter whose value is of type T, and the handle that reads it from the values of a
// combination. Its type is the type of its rule.
template <typename T>
struct Parameter : ParameterRow
{
  constexpr Parameter(const char * parameterName, const char * parameterHint, Rule<T> rule)
    : ParameterRow{ parameterName, parameterHint, rule.check }
  {}
};

// An operation's parameters, in prompt order.
struct ParameterTable
{
  static constexpr int MaximumCount = 12;

  constexpr ParameterTable() = default;
  template <typename... TRows>
  constexpr ParameterTable(const TRows &... parameters)
    : rows{ &parameters... }
    , count(sizeof...(TRows))
  {
    static_assert(sizeof...(TRows) <= MaximumCount, "too many parameters for one table");
  }

  // The position of row in the table; -1 when it is not there.
  int IndexOf(const ParameterRow & row) const;

  const ParameterRow * rows[MaximumCount] = {};
  int count = 0;
};

// The rules of the tables (stages/Kernels.h adds those that depend on the image's spacing).
// Each bound is written once, in its rule.
namespace rules
{
double AnyCheck(double value, const char * name, const RuleContext & context);
double SingleRangeCheck(double value, const char * name, const RuleContext & context);
double Int32Check(double value, const char * name, const RuleContext & context);
double Uint32Check(double value, const char * name, const RuleContext & context);
double GreyValueCheck(double value, const char * name, const RuleContext & context);
double NonnegativeInt32Check(double value, const char * name, const RuleContext & context);
double NonzeroCheck(double value, const char * name, const RuleContext & context);
double PositiveCheck(double value, const char * name, const RuleContext & context);
double BallRadiusCheck(double value, const char * name, const RuleContext & context);
double BoxRadiusCheck(double value, const char * name, const RuleContext & context);

// Every number.
inline constexpr Rule<double> Any{ AnyCheck };
// Within the single-precision range, rounded to it.
inline constexpr Rule<float> SingleRange{ SingleRangeCheck };
// Truncated toward zero to a 32-bit signed integer.
inline constexpr Rule<std::int32_t> Int32{ Int32Check };
// Truncated toward zero to a 32-bit unsigned integer.
inline constexpr Rule<std::uint32_t> Uint32{ Uint32Check };
// A grey value: truncated toward zero to a 32-bit unsigned integer, taken as float.
inline constexpr Rule<float> GreyValue{ GreyValueCheck };
// Truncated toward zero to a whole number from 0 to the largest 32-bit signed integer.
inline constexpr Rule<std::uint32_t> NonnegativeInt32{ NonnegativeInt32Check };
// Any number but 0.
inline constexpr Rule<double> Nonzero{ NonzeroCheck };
// Greater than 0.
inline constexpr Rule<double> Positive{ PositiveCheck };
// A ball radius whose neighbourhood fits in memory (base/Limits.h).
inline constexpr Rule<unsigned int> BallRadius{ BallRadiusCheck };
// One radius of a box neighbourhood: refused when negative or when the box it makes with
// the box radii before it in the table does not fit in memory (base/Limits.h).
inline constexpr Rule<unsigned long> BoxRadius{ BoxRadiusCheck };
} // namespace rules

// One named parameter: a single value, or a range from minimum to maximum by step.
class ParameterRange
{
public:
  explicit ParameterRange(double value);
  ParameterRange(double minimum, double maximum, double step);

  double Value() const { return m_Current; }
  void Reset() { m_Current = m_Minimum; }
  bool CanIncrement() const { return Reaches(m_Current + m_Step); }
  void Increment();
  // Whether a stepped value lies within the range: at most the maximum, or above it by no
  // more than the rounding that accumulating the step can leave (so the maximum typed is run).
  bool Reaches(double value) const;

private:
  double m_Minimum;
  double m_Maximum;
  double m_Current;
  double m_Step;
};

// The parameters of one operation run, stepped like an odometer (first parameter fastest).
class ParameterSet
{
public:
  // Asks the user for every value of the table at once.
  ParameterSet(const ParameterTable & table, bool ranged);
  ParameterSet(const ParameterSet &) = delete;
  ParameterSet & operator=(const ParameterSet &) = delete;

  bool HasMore() const;
  void Next();
  double ValueAt(int index) const;
  // The current values, each followed by "_", cut to 255 characters.
  void ValuesToString(char * destination) const;
  int Count() const { return m_Table.count; }
  const ParameterTable & Table() const { return m_Table; }

  // Largest number of values that one ranged parameter may take.
  static constexpr double MaximumValuesPerParameter = 10000;
  // Largest number of combinations that one sweep may run.
  static constexpr double MaximumCombinations = 10000;

private:
  void Prompt();
  void Carry();

  std::vector<ParameterRange> m_Parameters;
  int m_Position;
  ParameterTable m_Table;
  bool m_Ranged;
};

// The values of one combination, read through the parameters' handles: each read applies
// the parameter's rule, so a refusal comes at the read that meets it.
class ParameterValues
{
public:
  // The current combination of set.
  ParameterValues(const ParameterSet & set, const ImageType * image);
  // Typed values of table, one per row in its order (for running a pipeline directly).
  ParameterValues(const ParameterTable & table, std::vector<double> typed, const ImageType * image);

  template <typename T>
  T operator[](const Parameter<T> & parameter) const
  {
    return static_cast<T>(Checked(IndexOf(parameter)));
  }

  // The value of row index, as its rule gives it.
  double Checked(int index) const;
  const ParameterTable & Table() const { return m_Table; }

private:
  int IndexOf(const ParameterRow & row) const;

  ParameterTable m_Table;
  std::vector<double> m_Typed;
  const ImageType * m_Image;
};

#endif
