// The seed list and its dialogue, driven through redirected standard streams.
#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

#include <iostream>
#include <iterator>
#include <sstream>
#include <vector>

#include "Harness.h"
#include "base/Failure.h"
#include "shell/Images.h"
#include "stages/Seeds.h"

using namespace testkit;

namespace
{
// Holds one run of the seed dialogue: what it printed, the seeds the list held once built, and the
// input it left unread, which the tests use to tell how many characters each read consumed.
struct Dialogue
{
  std::string out;            // what the dialogue printed
  // Copied out of the list in index order, 0 to GetCount() - 1, before the list goes out of scope.
  std::vector<SeedPoint> seeds;
  std::string rest;           // the input the dialogue left unread
};

// Builds SeedList(count, maximum) with input as the standard input.
Dialogue
RunDialogue(int count, int maximum, const std::string & input)
{
  // The SeedList constructor reads and prints through std::cin and std::cout, so their buffers are
  // swapped for string streams; the old buffers are kept so both can be restored.
  std::istringstream in(input);
  std::ostringstream out;
  std::streambuf * oldIn = std::cin.rdbuf(in.rdbuf());
  std::streambuf * oldOut = std::cout.rdbuf(out.rdbuf());
  Dialogue result;
  {
    // The constructor runs the whole dialogue; the inner scope destroys the list before the
    // leftover input is collected.
    SeedList list(count, maximum);
    for (int i = 0; i < list.GetCount(); ++i)
    {
      result.seeds.push_back(list.GetSeed(i));
    }
  }
  // Clears any fail or end-of-file state the dialogue left on cin.
  std::cin.clear();
  // Reads straight from the swapped buffer, so rest holds exactly the characters that no
  // extraction took.
  result.rest.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  std::cin.rdbuf(oldIn);
  std::cout.rdbuf(oldOut);
  // Cleared again once the real buffer is back, so later tests start with cin in a good state.
  std::cin.clear();
  result.out = out.str();
  return result;
}

// Printed first in every dialogue, even when the count is 0.
const char * const kHeading = "This operation requires seeding:\n";
// The count question when the maximum is -1; note the blank before the line end.
const char * const kAskNoMaximum = "How many seeds are you entering? No Maximum. \n";

// The three prompts carry no line end of their own: for i = 1 the text is "Seed 1 x:Seed 1 y:Seed
// 1 z:\n", with one line end after z.
std::string
SeedPrompts(int i)
{
  const std::string n = std::to_string(i);
  return "Seed " + n + " x:Seed " + n + " y:Seed " + n + " z:\n";
}

// Compares each seed's m_X, m_Y and m_Z with one row {x, y, z}. ASSERT_EQ on the sizes returns
// from this helper on a mismatch, so no row is indexed past the end.
void
ExpectSeeds(const std::vector<SeedPoint> & seeds, const std::vector<std::vector<int>> & expected)
{
  ASSERT_EQ(seeds.size(), expected.size());
  for (std::size_t i = 0; i < seeds.size(); ++i)
  {
    EXPECT_EQ(seeds[i].m_X, expected[i][0]) << "seed " << i;
    EXPECT_EQ(seeds[i].m_Y, expected[i][1]) << "seed " << i;
    EXPECT_EQ(seeds[i].m_Z, expected[i][2]) << "seed " << i;
  }
}
} // namespace

// A count given to the constructor skips the count question: only the heading and three prompts
// per seed are printed. Count 0 reads nothing and leaves "7\n" unread.
TEST(SeedDialogue, FixedCountsAskOnlyTheIndices)
{
  const Dialogue one = RunDialogue(1, -1, "10\n20\n5\n");
  EXPECT_EQ(one.out, std::string(kHeading) + SeedPrompts(0));
  ExpectSeeds(one.seeds, { { 10, 20, 5 } });

  const Dialogue two = RunDialogue(2, -1, "1\n2\n3\n4\n5\n6\n");
  EXPECT_EQ(two.out, std::string(kHeading) + SeedPrompts(0) + SeedPrompts(1));
  ExpectSeeds(two.seeds, { { 1, 2, 3 }, { 4, 5, 6 } });

  const Dialogue none = RunDialogue(0, -1, "7\n");
  EXPECT_EQ(none.out, kHeading);
  EXPECT_TRUE(none.seeds.empty());
  EXPECT_EQ(none.rest, "7\n");
}

// Count -1 asks for the count first, then prompts for that many seeds.
TEST(SeedDialogue, AskedCountWithAndWithoutMaximum)
{
  const Dialogue three = RunDialogue(-1, -1, "3\n0 0 0\n1 1 1\n-2 3 4\n");
  EXPECT_EQ(three.out, std::string(kHeading) + kAskNoMaximum + SeedPrompts(0) + SeedPrompts(1) + SeedPrompts(2));
  ExpectSeeds(three.seeds, { { 0, 0, 0 }, { 1, 1, 1 }, { -2, 3, 4 } });

  // Above the maximum and negative answers ask again with the same two lines; the maximum itself is accepted.
  const std::string ask = "How many seeds are you entering? (Max:2)\n";
  // 3 is above the maximum 2 and -4 is negative, so each prints the question again; 2 is accepted,
  // which gives three questions and two seeds.
  const Dialogue bounded = RunDialogue(-1, 2, "3\n-4\n2\n1 2 3\n4 5 6\n");
  EXPECT_EQ(bounded.out, std::string(kHeading) + ask + ask + ask + SeedPrompts(0) + SeedPrompts(1));
  ExpectSeeds(bounded.seeds, { { 1, 2, 3 }, { 4, 5, 6 } });

  // -4 is refused and 0 is accepted as no seeds; the line end after 0 is consumed too, so nothing
  // is left unread.
  const Dialogue negative = RunDialogue(-1, -1, "-4\n0\n");
  EXPECT_EQ(negative.out, std::string(kHeading) + kAskNoMaximum + kAskNoMaximum);
  EXPECT_TRUE(negative.seeds.empty());
  EXPECT_EQ(negative.rest, "");
}

TEST(SeedDialogue, ReadsByStreamExtractionAndConsumesOnlyTheCharacterAfterZ)
{
  // Three indices on one line at the x prompt: the y and z prompts follow without waiting.
  const Dialogue oneLine = RunDialogue(1, -1, "10 20 30 rest\n");
  EXPECT_EQ(oneLine.out, std::string(kHeading) + SeedPrompts(0));
  ExpectSeeds(oneLine.seeds, { { 10, 20, 30 } });
  // "10 20 30" fills the seed and the blank after 30 is consumed, which leaves "rest\n".
  EXPECT_EQ(oneLine.rest, "rest\n");

  // Blanks and line ends before each number are skipped; after z exactly one character goes.
  const Dialogue spread = RunDialogue(1, -1, "  7\n\n 8\t9XY\n");
  ExpectSeeds(spread.seeds, { { 7, 8, 9 } });
  // 7, 8 and 9 are read and the X right after 9 is consumed, so "Y\n" remains.
  EXPECT_EQ(spread.rest, "Y\n");

  const Dialogue lineEnds = RunDialogue(1, -1, "1\n2\n3\n\nnext\n");
  // After 3 only its own line end goes; the empty line and "next\n" remain.
  EXPECT_EQ(lineEnds.rest, "\nnext\n");

  // The count question consumes the one character after the count as well.
  const Dialogue count = RunDialogue(-1, -1, "1\n4\n5\n6\nrest");
  ExpectSeeds(count.seeds, { { 4, 5, 6 } });
  // The count 1 and its line end go, then 4, 5 and 6 and one line end, leaving "rest".
  EXPECT_EQ(count.rest, "rest");
}

TEST(SeedDialogue, RepliesThatAreNoUsableNumberAreAskedAgain)
{
  struct Case
  {
    const char * what;
    int count;
    const char * input;
    std::vector<std::vector<int>> seeds;
    const char * printed; // a line the refusal prints
  };
  // Each row's first reply is refused and the dialogue reads on. In the "at z" rows the x and y
  // already read are kept and the next line's 3 completes {1, 2, 3}; 4294967296 and -2147483649
  // lie just outside the 32-bit range.
  const Case cases[] = {
    { "letters at x", 1, "abc\n1 2 3\n", { { 1, 2, 3 } }, "Please type a whole voxel index." },
    { "letters at z", 1, "1 2 zz\n3\n", { { 1, 2, 3 } }, "Please type a whole voxel index." },
    { "index beyond 32 bits", 1, "4294967296 9 9\n1 2 3\n", { { 1, 2, 3 } }, "Please type a whole voxel index." },
    { "z beyond 32 bits", 1, "1 2 -2147483649 9\n3\n", { { 1, 2, 3 } }, "Please type a whole voxel index." },
    { "number too large to read", 1, "99999999999999999999999\n1 2 3\n", { { 1, 2, 3 } },
      "Please type a whole voxel index." },
    { "letters at the count", -1, "many\n1\n4 5 6\n", { { 4, 5, 6 } }, "Please type a whole number of seeds." },
    { "count beyond int", -1, "3000000000\n1\n4 5 6\n", { { 4, 5, 6 } }, "There can be at most " },
  };
  for (const Case & c : cases)
  {
    // Labels any failure in this iteration with the row's name.
    SCOPED_TRACE(c.what);
    const Dialogue d = RunDialogue(c.count, -1, c.input);
    ExpectSeeds(d.seeds, c.seeds);
    // Checks only that the refusal text appears somewhere in the output, not where or how often.
    EXPECT_NE(d.out.find(c.printed), std::string::npos) << d.out;
  }
}

TEST(SeedDialogue, MoreSeedsThanVoxelsAreTakenAndCountsBeyondMemoryAskedAgain)
{
  // A 2 x 2 x 2 scratch image, so 9 seeds exceed its 8 voxels; it is reset right after the run so
  // later tests do not see it.
  g_ScratchImage = MakeVolume(2, 2, 2, [](int, int, int) { return 0.0f; });
  // 2147483647 seeds of 128 bytes would take 275 GB: asked again; 9 on 8 voxels are taken.
  std::string input = "2147483647\n9\n";
  for (int i = 0; i < 9; ++i)
  {
    input += "1 1 1\n";
  }
  const Dialogue d = RunDialogue(-1, -1, input);
  g_ScratchImage = nullptr;
  EXPECT_EQ(d.seeds.size(), 9u);
  // Two count questions: one for 2147483647, which is refused, and one for 9.
  EXPECT_EQ(CountOf(d.out, "How many seeds are you entering? "), 2);
  // The limit from the measured cost of a seed (128 bytes) and half this machine's memory.
  const double memory = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
  // With 16 GiB this is 17179869184 / 2 / 128 = 67108864 seeds.
  const double fit = std::floor(memory / 2.0 / 128.0);
  // The refusal names the limit only when it is below 2147483647; otherwise its text is not
  // checked.
  if (fit < 2147483647.0)
  {
    EXPECT_NE(d.out.find("There can be at most " + std::to_string(static_cast<long long>(fit)) +
                         " seeds: more do not fit in this machine's memory.\n"),
              std::string::npos)
      << d.out;
  }
}

TEST(SeedList, CheckInsideRefusesSeedsOutsideTheImageRegion)
{
  // A region that starts at z 10, as a region extraction leaves it.
  Volume::Pointer image = MakeVolume(4, 5, 3, [](int, int, int) { return 0.0f; });
  // Moves the region's start to z 10 and keeps its 4 x 5 x 3 size, so valid indices run from (0,
  // 0, 10) to (3, 4, 12).
  Volume::IndexType start;
  start[0] = 0;
  start[1] = 0;
  start[2] = 10;
  Volume::RegionType region = image->GetBufferedRegion();
  region.SetIndex(start);
  image->SetRegions(region);

  struct Case
  {
    const char * input;
    const char * message; // nullptr: accepted
  };
  const Case cases[] = {
    { "0 0 10\n3 4 12\n", nullptr },
    { "0 0 9\n3 4 12\n", "Seed 0 (0, 0, 9) lies outside the image, whose index runs from (0, 0, 10) to (3, 4, 12)." },
    { "0 0 10\n4 4 12\n", "Seed 1 (4, 4, 12) lies outside the image, whose index runs from (0, 0, 10) to (3, 4, 12)." },
    { "0 0 10\n-1 0 11\n", "Seed 1 (-1, 0, 11) lies outside the image" },
    { "0 5 10\n0 0 10\n", "Seed 0 (0, 5, 10) lies outside the image" },
  };
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.input);
    std::istringstream in(c.input);
    std::ostringstream out;
    std::streambuf * oldIn = std::cin.rdbuf(in.rdbuf());
    std::streambuf * oldOut = std::cout.rdbuf(out.rdbuf());
    // Count 2, so each case supplies two seeds. The streams are restored before CheckInside runs.
    SeedList list(2, -1);
    std::cin.rdbuf(oldIn);
    std::cout.rdbuf(oldOut);
    if (c.message == nullptr)
    {
      EXPECT_NO_THROW(list.CheckInside(image));
    }
    else
    {
      try
      {
        list.CheckInside(image);
        ADD_FAILURE() << "accepted";
      }
      catch (const Failure & failure)
      {
        // rfind(message, 0) is 0 only when what() starts with the message, so the shorter rows
        // check just a prefix.
        EXPECT_EQ(std::string(failure.what()).rfind(c.message, 0), 0u) << failure.what();
      }
    }
  }
}
