// Parameter sets: prompts, the odometer, parameter texts and step refusals.
#include <gtest/gtest.h>

#include <type_traits>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <vector>

#include "Console.h"
#include "base/Failure.h"
#include "shell/Parameters.h"

using testkit::Console;

namespace
{
// Only B has a hint, so only B gets the "usually has value equal to" line before its prompt.
constexpr Parameter kA{ "A", "", rules::Any };
constexpr Parameter kB{ "B", "255", rules::Any };
constexpr Parameter kC{ "C", "", rules::Any };
constexpr ParameterTable kTable{ kA, kB, kC };

// The first count parameters of the table.
ParameterTable
First(int count)
{
  // Copying the table and lowering count makes a set ask just its first count rows.
  ParameterTable table = kTable;
  table.count = count;
  return table;
}

int
CountOfSubstring(const std::string & text, const std::string & needle)
{
  int count = 0;
  // The search resumes one character past each match, so overlapping occurrences are counted too.
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
  {
    ++count;
  }
  return count;
}

// Every parameter text of a ranged sweep, in run order.
std::vector<std::string>
Sweep(ParameterSet & set)
{
  std::vector<std::string> texts;
  // The text is taken before HasMore is checked, so the last combination is kept and a
  // one-combination set yields exactly one text.
  for (;;)
  {
    char text[256];
    set.ValuesToString(text);
    texts.push_back(text);
    if (!set.HasMore())
    {
      return texts;
    }
    set.Next();
  }
}
} // namespace

// Each value is formatted and followed by an underscore, giving 1.5_10_; ValueAt is zero-based, so
// index 1 is B's 10.
TEST(ParameterSet, SingleValuesPromptWithHintsAndBlankLines)
{
  Console console("1.5\n10\n");
  ParameterSet set(First(2), false);
  EXPECT_EQ(console.Output(), "This operation requires the following parameters:\n"
                              "A: \n"
                              "B usually has value equal to 255\n"
                              "B: \n");
  char text[256];
  set.ValuesToString(text);
  EXPECT_STREQ(text, "1.5_10_");
  EXPECT_FALSE(set.HasMore());
  EXPECT_DOUBLE_EQ(set.ValueAt(1), 10.0);
}

// Minimum, maximum and step prompts share one line; B's maximum equals its minimum (10), so no
// step is asked and its line ends after the maximum.
TEST(ParameterSet, RangedPromptSkipsStepWhenMaximumEqualsMinimum)
{
  Console console("1\n2\n1\n10\n10\n");
  ParameterSet set(First(2), true);
  EXPECT_EQ(console.Output(), "This operation requires the following parameters:\n"
                              "A(minimum): A(maximum): A(step size): \n"
                              "B usually has value equal to 255\n"
                              "B(minimum): B(maximum): \n");
}

// A is 1 to 2 by 1 and B 10 to 30 by 10: A cycles through both values before B advances, six
// combinations in all.
TEST(ParameterSet, OdometerRunsFirstParameterFastest)
{
  Console console("1\n2\n1\n10\n30\n10\n");
  ParameterSet set(First(2), true);
  const std::vector<std::string> expected = { "1_10_", "2_10_", "1_20_", "2_20_", "1_30_", "2_30_" };
  EXPECT_EQ(Sweep(set), expected);
}

// Each value is the previous one plus the step. A sum a rounding above the maximum still runs it:
// 0.1 added three times lies slightly above 0.3 yet gives 0.3_. Step 0.1000001 reaches 0.3000003,
// beyond rounding, so that sweep stops at 0.2; a minimum above the maximum runs only the minimum.
TEST(ParameterSet, SweepValuesAccumulateTheStep)
{
  struct Case
  {
    const char * input; // minimum, maximum, step
    std::vector<std::string> texts;
  };
  const Case cases[] = {
    { "0\n1\n0.25\n", { "0_", "0.25_", "0.5_", "0.75_", "1_" } },
    { "1\n2\n0.6\n", { "1_", "1.6_" } },
    // The accumulated sum lies a rounding above the maximum typed: it still counts.
    { "0\n0.3\n0.1\n", { "0_", "0.1_", "0.2_", "0.3_" } },
    { "0.1\n0.3\n0.1\n", { "0.1_", "0.2_", "0.3_" } },
    { "0.2\n0.6\n0.2\n", { "0.2_", "0.4_", "0.6_" } },
    { "1000\n1000.3\n0.1\n", { "1000_", "1000.1_", "1000.2_", "1000.3_" } },
    // Beyond rounding, the maximum is not reached.
    { "0\n0.3\n0.1000001\n", { "0_", "0.1_", "0.2_" } },
    { "0\n0.29\n0.1\n", { "0_", "0.1_", "0.2_" } },
    { "5\n3\n1\n", { "5_" } },
    { "-1\n1\n1\n", { "-1_", "0_", "1_" } },
  };
  for (const Case & c : cases)
  {
    Console console(c.input);
    ParameterSet set(First(1), true);
    EXPECT_EQ(Sweep(set), c.texts) << c.input;
  }
  // 0 to 1 by 0.1 gives eleven values, the last printed as 1.
  Console console("0\n1\n0.1\n");
  ParameterSet tenths(First(1), true);
  const std::vector<std::string> texts = Sweep(tenths);
  ASSERT_EQ(texts.size(), 11u);
  EXPECT_EQ(texts.back(), "1_");
  // A long accumulation: 0 to 30 by 0.1 ends 1.6e-13 above 30 (thousands of units in the last
  // place of the step), yet runs 30.
  Console longer("0\n30\n0.1\n");
  ParameterSet thirty(First(1), true);
  const std::vector<std::string> thirtyTexts = Sweep(thirty);
  ASSERT_EQ(thirtyTexts.size(), 301u);
  EXPECT_EQ(thirtyTexts.back(), "30_");
}

// B is 7 to 7, so it takes no step and stays 7 while A cycles fastest and C goes 0, 1, 2.
TEST(ParameterSet, OneValuedMiddleParameterNeverChanges)
{
  Console console("1\n2\n1\n7\n7\n0\n2\n1\n");
  ParameterSet set(First(3), true);
  const std::vector<std::string> expected = { "1_7_0_", "2_7_0_", "1_7_1_", "2_7_1_", "1_7_2_", "2_7_2_" };
  EXPECT_EQ(Sweep(set), expected);
}

// With no rows the notice comes before the header, the parameter text is empty and the sweep has
// exactly one combination.
TEST(ParameterSet, EmptySetAsksNothingAndRunsOnce)
{
  Console console("");
  ParameterSet set(First(0), true);
  EXPECT_EQ(console.Output(), "Oops... it turns out that no parameters are required\n"
                              "This operation requires the following parameters:\n");
  char text[256];
  set.ValuesToString(text);
  EXPECT_STREQ(text, "");
  EXPECT_FALSE(set.HasMore());
}

// The first four steps typed, 0, -1, 1e-300 and 0.0001, are refused, so the step is asked five
// times; step 5 then gives 0, 5 and 10.
TEST(ParameterSet, StepsThatCannotEndAreAskedAgain)
{
  // Zero, negative, too small to change the value, and more than 10000 values.
  Console console("0\n10\n0\n-1\n1e-300\n0.0001\n5\n1e20\n1e20\n2000\n");
  ParameterSet set(First(1), true);
  const std::string out = console.Output();
  EXPECT_EQ(CountOfSubstring(out, "A(step size): "), 5);
  EXPECT_NE(out.find("The step size must be greater than 0."), std::string::npos);
  EXPECT_NE(out.find("at most 10000 values"), std::string::npos);
  EXPECT_NE(out.find("too small to change"), std::string::npos);
  const std::vector<std::string> expected = { "0_", "5_", "10_" };
  EXPECT_EQ(Sweep(set), expected);
}

// A step is refused when two successive values would format alike at six significant digits, and
// the next step typed is taken instead. With 99999 to 100001 by 0.5 the first pair differs, but
// 100000 and 100000.5 both print as 100000.
TEST(ParameterSet, StepsWhoseValuesWouldShareANameAreAskedAgain)
{
  struct Case
  {
    const char * input; // minimum, maximum, a step refused, a step taken
    const char * refusal;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
    { "1\n1.000001\n1e-7\n1\n",
      "The step size is too small: the values 1 and 1.0000001 would both be written as 1 in the file names, and one "
      "result would replace the other.\n",
      { "1_" } },
    { "1\n1.001\n1e-6\n0.0005\n",
      "The step size is too small: the values 1 and 1.000001 would both be written as 1 in the file names, and one "
      "result would replace the other.\n",
      { "1_", "1.0005_", "1.001_" } },
    // Exponent notation from 1e6 on: six digits there too.
    { "1000000\n1000010\n1\n10\n",
      "The step size is too small: the values 1000000 and 1000001 would both be written as 1e+06 in the file names, "
      "and one result would replace the other.\n",
      { "1e+06_", "1.00001e+06_" } },
    { "0.001\n0.0010001\n1e-10\n1e-7\n",
      "The step size is too small: the values 0.001 and 0.0010000001 would both be written as 0.001 in the file "
      "names, and one result would replace the other.\n",
      { "0.001_", "0.0010001_" } },
    // The first values apart, two later ones alike.
    { "99999\n100001\n0.5\n1\n",
      "The step size is too small: the values 100000 and 100000.5 would both be written as 100000 in the file "
      "names, and one result would replace the other.\n",
      { "99999_", "100000_", "100001_" } },
  };
  for (const Case & c : cases)
  {
    Console console(c.input);
    ParameterSet set(First(1), true);
    const std::string out = console.Output();
    // One refused step and one taken make exactly two step prompts.
    EXPECT_EQ(CountOfSubstring(out, "A(step size): "), 2) << c.input;
    EXPECT_EQ(CountOfSubstring(out, c.refusal), 1) << out;
    EXPECT_EQ(Sweep(set), c.texts) << c.input;
  }
}

// abc is refused and A asked again before 12; nan and inf are refused for B as well, which ends
// with -3.5.
TEST(ParameterSet, NonNumbersAreAskedAgain)
{
  Console console("abc\n12\nnan\ninf\n-3.5\n");
  ParameterSet set(First(2), false);
  EXPECT_DOUBLE_EQ(set.ValueAt(0), 12.0);
  EXPECT_DOUBLE_EQ(set.ValueAt(1), -3.5);
  EXPECT_EQ(CountOfSubstring(console.Output(), "A: "), 2);
}

// With one row, index 1 is past the end, and Next on a single-combination set has nothing to
// advance to.
TEST(ParameterSet, MisuseFailsWithItsText)
{
  Console console("4\n");
  ParameterSet set(First(1), false);
  try
  {
    set.ValueAt(1);
    FAIL();
  }
  catch (const Failure & f)
  {
    EXPECT_STREQ(f.what(), "Out of index exception");
  }
  try
  {
    set.Next();
    FAIL();
  }
  catch (const Failure & f)
  {
    EXPECT_STREQ(f.what(), "No more possible parameters exception");
  }
  // 0 to 1 by 1 has two values: the first increment reaches 1, and a second one throws.
  ParameterRange range(0.0, 1.0, 1.0);
  range.Increment();
  EXPECT_THROW(range.Increment(), Failure);
}

TEST(ParameterSet, SweepsOfMoreThan10000CombinationsAreAskedAgain)
{
  // 5000 x 9999 would start; the second step is asked again, with the count, until it fits.
  {
    // A gives 5000 values and B 1 to 9999 by 1 gives 9999, 49995000 in all; B's second step 5000
    // gives 1 and 5001, 10000 combinations.
    Console console("1\n5000\n1\n1\n9999\n1\n5000\n");
    ParameterSet set(First(2), true);
    const std::string out = console.Output();
    EXPECT_EQ(CountOfSubstring(out, "B(step size): "), 2);
    EXPECT_NE(out.find("the sweep would run 49995000 combinations, and a sweep may run at most 10000."),
              std::string::npos);
    EXPECT_EQ(Sweep(set).size(), 10000u);
  }
  // With a parameter still to come the count is a lower bound.
  {
    // A and B give 100 x 101 = 10100 before C is asked, so the count is reported as at least that;
    // B's step 50 then gives 0, 50, 100, and C stays 5, so 300 in all.
    Console console("0\n99\n1\n0\n100\n1\n50\n5\n5\n");
    ParameterSet set(First(3), true);
    EXPECT_NE(console.Output().find("would run at least 10100 combinations"), std::string::npos);
    EXPECT_EQ(Sweep(set).size(), 300u);
  }
  // Exactly 10000 combinations are allowed.
  {
    // 100 x 100 is exactly the limit, so no combination notice is printed.
    Console console("1\n100\n1\n1\n100\n1\n");
    ParameterSet set(First(2), true);
    EXPECT_EQ(console.Output().find("combinations"), std::string::npos);
    EXPECT_EQ(Sweep(set).size(), 10000u);
  }
}

// Each handle's value type comes from its rule: Uint32 truncates 7.9 to 7, GreyValue reads 3.7 as
// 3.0f, Int32 truncates -4.5 to -4. The prompt accepts -2; Positive refuses it only when Weight is
// read.
TEST(ParameterValues, ReadThroughHandlesConvertByTypeAndRefuseByRule)
{
  static constexpr Parameter kCount{ "Count", "", rules::Uint32 };
  static constexpr Parameter kLevel{ "Level", "", rules::GreyValue };
  static constexpr Parameter kWeight{ "Weight", "", rules::Positive };
  static constexpr Parameter kOffset{ "Offset", "", rules::Int32 };
  static_assert(std::is_same_v<decltype(kLevel), const Parameter<float>>, "a grey value is read as float");
  // A parameter cannot take a rule of another type.
  static_assert(!std::is_constructible_v<Parameter<float>, const char *, const char *, Rule<std::uint32_t>>);
  static_assert(!std::is_constructible_v<Parameter<unsigned int>, const char *, const char *, Rule<double>>);
  static constexpr ParameterTable table{ kCount, kLevel, kWeight, kOffset };
  Console console("7.9\n3.7\n-2\n-4.5\n");
  const ParameterSet set(table, false);
  const ParameterValues values(set, nullptr);
  EXPECT_EQ(values[kCount], 7u);
  EXPECT_EQ(values[kLevel], 3.0f);
  EXPECT_EQ(values[kOffset], -4);
  try
  {
    values[kWeight];
    FAIL();
  }
  catch (const Failure & f)
  {
    EXPECT_STREQ(f.what(), "The value -2 of Weight is out of range: it must be greater than 0.");
  }
  // A handle of another table is a fault of the pipeline.
  EXPECT_THROW(values[kA], Failure);
  // Typed values for running a pipeline directly: one per row.
  const ParameterValues typed(table, { 1, 2, 3, 4 }, nullptr);
  EXPECT_EQ(typed[kOffset], 4);
  // A single value for a four-row table throws.
  EXPECT_THROW(ParameterValues(table, { 1 }, nullptr), Failure);
}

// Reading RadiusZ checks the radii before it first, so the failure names RadiusY's -1 rather than
// RadiusZ's 1e300.
TEST(ParameterValues, BoxRadiiAreRefusedInTurnNamingTheRadius)
{
  static constexpr Parameter kRadiusX{ "RadiusX", "", rules::BoxRadius };
  static constexpr Parameter kRadiusY{ "RadiusY", "", rules::BoxRadius };
  static constexpr Parameter kRadiusZ{ "RadiusZ", "", rules::BoxRadius };
  static constexpr ParameterTable table{ kRadiusX, kRadiusY, kRadiusZ };
  Console console("2.5\n-1\n1e300\n");
  const ParameterSet set(table, false);
  const ParameterValues values(set, nullptr);
  EXPECT_EQ(values[kRadiusX], 2u);
  try
  {
    values[kRadiusZ];
    FAIL();
  }
  catch (const Failure & f)
  {
    // The radius before it is refused first.
    EXPECT_NE(std::string(f.what()).find("The value -1 of RadiusY is out of range"), std::string::npos) << f.what();
  }
  // Each radius is bounded by the box the radii before it make.
  const ParameterValues wide(table, { 0, 0, 1e300 }, nullptr);
  const ParameterValues deep(table, { 1000, 1000, 1e300 }, nullptr);
  // Returns the bound that RadiusZ's refusal ends with, parsed from the text after its last space,
  // or -1 if the read succeeds.
  const auto largest = [](const ParameterValues & v) {
    try
    {
      v[kRadiusZ];
    }
    catch (const Failure & f)
    {
      const std::string text = f.what();
      return std::stod(text.substr(text.rfind(' ') + 1));
    }
    return -1.0;
  };
  // With the first two radii 0, the bound on RadiusZ is over a thousand times larger than with
  // both at 1000.
  EXPECT_GT(largest(wide), largest(deep) * 1000);
}
