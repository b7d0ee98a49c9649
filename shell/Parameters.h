#ifndef VOXELMERE_PARAMETERS_H
#define VOXELMERE_PARAMETERS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/ImageType.h"

// How a typed number becomes a setter's value.
enum class ParameterKind
{
  Real,      // the double as typed
  Float,     // rounded to single precision
  Int,       // a 32-bit signed integer
  Unsigned,  // a 32-bit unsigned integer (counts, iterations, grey values)
  Radius,    // a ball radius
  BoxRadius, // one radius of a box neighbourhood, bounded together with the others
};

// What a typed value may be: refuses it with a Failure naming the parameter, or gives the
// value that the kind converts (truncated where the rule counts whole numbers). image is
// the image the operation runs on, null where an operation has none.
using ParameterRule = double (*)(double value, const char * name, const ImageType * image);

// One parameter of an operation's table.
struct ParameterSpec
{
  const char * name;
  const char * hint; // "" for none
  ParameterKind kind;
  ParameterRule rule;
};

// An operation's parameters, in prompt order; the count comes from the array.
struct ParameterTable
{
  constexpr ParameterTable() = default;
  template <int N>
  constexpr ParameterTable(const ParameterSpec (&table)[N])
    : specs(table)
    , count(N)
  {}

  const ParameterSpec * specs = nullptr;
  int count = 0;
};

// The shared rules of the tables (stages/Kernels.h adds those that depend on the image's spacing).
namespace rules
{
// Every number.
double Any(double value, const char * name, const ImageType * image);
// Within the single-precision range.
double SingleRange(double value, const char * name, const ImageType * image);
// Truncated toward zero to a 32-bit signed integer.
double Int32(double value, const char * name, const ImageType * image);
// Truncated toward zero to a 32-bit unsigned integer.
double Uint32(double value, const char * name, const ImageType * image);
// Truncated toward zero to a whole number from 0 to the largest 32-bit signed integer.
double NonnegativeInt32(double value, const char * name, const ImageType * image);
// Any number but 0.
double Nonzero(double value, const char * name, const ImageType * image);
// Greater than 0.
double Positive(double value, const char * name, const ImageType * image);
// A ball radius whose neighbourhood fits in memory (shell/Limits.h).
double BallRadius(double value, const char * name, const ImageType * image);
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

// The current combination of a parameter set, read by name and converted by its table:
// each read applies the parameter's rule, so a refusal comes at the read that meets it.
class ParameterValues
{
public:
  ParameterValues(const ParameterSet & set, const ImageType * image)
    : m_Set(set)
    , m_Image(image)
  {}

  double Real(const char * name) const;
  float Float(const char * name) const;
  std::int32_t Int(const char * name) const;
  std::uint32_t Unsigned(const char * name) const;
  unsigned int Radius(const char * name) const;
  // Three box radii, refused in turn when the box they make does not fit (shell/Limits.h).
  std::array<unsigned long, 3> BoxRadii(const char * x, const char * y, const char * z) const;

private:
  int Find(const char * name, ParameterKind kind) const;
  double Checked(const char * name, ParameterKind kind) const;

  const ParameterSet & m_Set;
  const ImageType * m_Image;
};

#endif
