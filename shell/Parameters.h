#ifndef VOXELMERE_PARAMETERS_H
#define VOXELMERE_PARAMETERS_H

#include <string>
#include <vector>

// One named parameter: a single value, or a range from minimum to maximum by step.
class ParameterRange
{
public:
  explicit ParameterRange(double value);
  ParameterRange(double minimum, double maximum, double step);

  double Value() const { return m_Current; }
  void Reset() { m_Current = m_Minimum; }
  bool CanIncrement() const { return m_Current + m_Step <= m_Maximum; }
  void Increment();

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
  // Asks the user for every value at once.
  ParameterSet(const char * const * names, const char * const * hints, int count, bool ranged);
  ParameterSet(const ParameterSet &) = delete;
  ParameterSet & operator=(const ParameterSet &) = delete;

  bool HasMore() const;
  void Next();
  double ValueAt(int index) const;
  // The current values, each followed by "_", cut to 255 characters.
  void ValuesToString(char * destination) const;
  int Count() const { return m_Count; }

  // Largest number of values that one ranged parameter may take.
  static constexpr double MaximumValuesPerParameter = 10000;
  // Largest number of combinations that one sweep may run.
  static constexpr double MaximumCombinations = 10000;

private:
  void Prompt();
  void Carry();

  std::vector<ParameterRange> m_Parameters;
  int m_Position;
  const char * const * m_Names;
  const char * const * m_Hints;
  int m_Count;
  bool m_Ranged;
};

#endif
