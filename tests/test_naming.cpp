// Naming history, value format, name stems and value conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/Convert.h"
#include "base/Failure.h"
#include "shell/Images.h"
#include "shell/NameHistory.h"

// The expected texts follow the default stream format of six significant digits: 1234567 becomes
// 1.23457e+06, 1/3 becomes 0.333333, and exponent notation starts at 0.00001 while 0.0001 stays
// fixed.
TEST(Naming, ValuesAreWrittenAsAStreamWritesADouble)
{
  const struct
  {
    double value;
    const char * text;
  } cases[] = { { 1.0, "1" },        { 1.50, "1.5" },    { 0.25, "0.25" },     { 0.001, "0.001" },
                { -1.0, "-1" },      { 0.0001, "0.0001" }, { 0.00001, "1e-05" }, { 123456.0, "123456" },
                { 1234567.0, "1.23457e+06" }, { 254.9, "254.9" }, { 1.0 / 3.0, "0.333333" } };
  for (const auto & c : cases)
  {
    EXPECT_EQ(FormatValue(c.value), c.text) << c.value;
  }
}

// The cut is at the last dot anywhere in the name, even inside a directory, so "scans/run.2/brain"
// loses ".2/brain"; a name with no dot, or an empty one, comes back whole.
TEST(Naming, StemCutsAtTheLastDotAndKeepsDirectories)
{
  const struct
  {
    const char * name;
    const char * stem;
  } cases[] = { { "data/brain.hdr", "data/brain" }, { "brain.nii.gz", "brain.nii" },
                { "scans/run.2/brain", "scans/run" }, { "brain", "brain" }, { "", "" } };
  for (const auto & c : cases)
  {
    EXPECT_EQ(NameStem(c.name), c.stem) << c.name;
  }
  // A 300-character name yields a stem of 255 characters, so the stem is bounded in length too.
  const std::string longName(300, 'a');
  EXPECT_EQ(NameStem(longName.c_str()), std::string(255, 'a'));
}

TEST(Naming, HistoryFollowsTheWorkedExample)
{
  FileNameHistory h;
  h.Push("brain");
  h.Push("R1");
  h.Push("FGa");
  h.Push("1.5_10_");
  // The candidate is the current text plus the ending; the later pushes show the current text
  // itself is left as it was.
  h.ComposeCandidate(".hdr");
  EXPECT_EQ(h.Candidate(), "brainR1FGa1.5_10_.hdr");
  h.Push("STH");
  h.Push("100_255_0_1_");
  EXPECT_EQ(h.Current(), "brainR1FGa1.5_10_STH100_255_0_1_");
  h.Undo();
  EXPECT_EQ(h.Current(), "brainR1FGa1.5_10_STH");
  h.Undo(); // a second undo changes nothing
  EXPECT_EQ(h.Current(), "brainR1FGa1.5_10_STH");
  h.Push("150_255_0_1_");
  // After the undo, this push gives STH150_255_0_1_, and that full text is what is saved as the
  // fixed name.
  h.SaveFixed();
  h.Clear();
  h.Push("brain");
  h.Push("R1");
  h.SaveMoving();
  h.ComposeRegistration();
  // The rebuilt text is "fx", the saved fixed name, "mv", then the saved moving name.
  EXPECT_EQ(h.Current(), "fxbrainR1FGa1.5_10_STH150_255_0_1_mvbrainR1");
  h.Undo(); // undo after a rebuild brings back the text before the last push
  EXPECT_EQ(h.Current(), "brain");
  // Pushing empty text leaves the current text "brain", so the previous text, the one before this
  // push, equals it.
  h.Push("");
  EXPECT_EQ(h.Previous(), h.Current());
}

// Texts longer than 255 characters are cut to their first 255 when stored in g_FileName; shorter
// ones are kept as given.
TEST(Naming, FileNameKeepsAtMost255Characters)
{
  SetFileName(std::string(300, 'x'));
  EXPECT_EQ(std::string(g_FileName), std::string(255, 'x'));
  SetFileName("short.hdr");
  EXPECT_STREQ(g_FileName, "short.hdr");
}

// Conversions truncate toward zero: 5.9 gives 5 and -1.5 gives -1; -0.5 is truncated to 0 rather
// than refused, and 4294967295.9 still fits the largest unsigned value.
TEST(Convert, TruncatesTowardZeroWithinRange)
{
  EXPECT_EQ(ToUnsigned(5.9, "n"), 5u);
  EXPECT_EQ(ToUnsigned(0.7, "n"), 0u);
  EXPECT_EQ(ToUnsigned(-0.5, "n"), 0u);
  EXPECT_EQ(ToUnsigned(4294967295.9, "n"), 4294967295u);
  EXPECT_FLOAT_EQ(ToUnsignedFloat(254.9, "n"), 254.0f);
  EXPECT_EQ(ToInt(32.7, "n"), 32);
  EXPECT_EQ(ToInt(-1.5, "n"), -1);
  EXPECT_FLOAT_EQ(ToFloat(0.5, "n"), 0.5f);
}

// Each row lies just outside its target: -1 and 2^32 for unsigned, 2^31 and -2^31-1 for int, ±1e39
// beyond the float maximum, and NaN for all three; the failure text must name the parameter.
TEST(Convert, RefusesValuesOutsideTheTargetNamingTheParameter)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct
  {
    double value;
    int target; // 0 unsigned, 1 int, 2 float
  } cases[] = { { -1.0, 0 }, { 4294967296.0, 0 }, { nan, 0 }, { 1e300, 0 }, { 2147483648.0, 1 },
                { -2147483649.0, 1 }, { nan, 1 }, { 1e39, 2 }, { -1e39, 2 }, { nan, 2 } };
  for (const auto & c : cases)
  {
    try
    {
      if (c.target == 0)
        ToUnsigned(c.value, "numberOfIterations");
      else if (c.target == 1)
        ToInt(c.value, "numberOfIterations");
      else
        ToFloat(c.value, "numberOfIterations");
      // Reached only when the conversion returned instead of throwing.
      ADD_FAILURE() << c.value << " was accepted";
    }
    catch (const Failure & f)
    {
      EXPECT_NE(std::string(f.what()).find("numberOfIterations"), std::string::npos) << f.what();
    }
  }
}
