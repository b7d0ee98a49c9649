// The console shell driven through the built program.
#include <gtest/gtest.h>

#include "Harness.h"

using namespace testkit;

namespace
{
// The full filter menu text; the tests search for it and count it, since a refused reply in the
// full form prints it again.
const char * const kFilterMenu = "Which filter...?\n"
                                 "Which operation do you want to apply to the scratch image?\n"
                                 "Please choose by entering the corresponding number:\n"
                                 "1) Curvature Ansio\n"
                                 "2) Discrete Gaussian\n"
                                 "3) Apply Binary Mask to scratch image\n"
                                 "--------------------------------------------------------------\n"
                                 "4) Write out image obtained so far (Image in scratch)\n"
                                 "5) Proceed to the next step without operation\n"
                                 "6) Extract 3D region out of scratch image\n"
                                 "7) Display info of the current scratch image\n"
                                 "--------------------------------------------------------------\n"
                                 "8) Take Snapshot\n"
                                 "9) Revert to Snapshot\n"
                                 "--------------------------------------------------------------\n"
                                 "10) Set global configuration\n"
                                 "\n"
                                 "0) Exit Program Entirely\n"
                                 "\n";

// Each test gets a fresh temporary folder holding brain.mha, an 8 x 6 x 10 volume whose voxel (x,
// y, z) holds x + 10y + 100z.
class ShellSession : public ::testing::Test
{
protected:
  void SetUp() override
  {
    WriteVolume(MakeVolume(8, 6, 10, [](int x, int y, int z) { return static_cast<float>(x + 10 * y + 100 * z); }),
                dir / "brain.mha");
  }
  // Constructed with the fixture, before SetUp writes into it.
  TempDir dir;
};
} // namespace

TEST_F(ShellSession, StartsLoadsAndShowsTheFilterMenu)
{
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + ExitAnswers());
  EXPECT_EQ(r.status, 0) << r.err;
  // rfind with position 0 matches only at the start, so the output must begin with the banner.
  EXPECT_EQ(r.out.rfind("ITK Voxelmere Application.  ", 0), 0u);
  EXPECT_NE(r.out.find("Reading file brain.mha\nImage Loaded into Scratch\n\n"), std::string::npos);
  EXPECT_NE(r.out.find(kFilterMenu), std::string::npos) << r.out;
}

// Input ends after the load with no exit answers: status 1 and a note on standard error.
TEST_F(ShellSession, EndOfInputEndsWithStatusOne)
{
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("brain.mha"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("input has ended"), std::string::npos);
}

namespace
{
// What the information display shows as the generated name.
std::string
AutogenName(const std::string & out, int occurrence = 0)
{
  std::string::size_type at = 0;
  for (int i = 0; i <= occurrence; ++i)
  {
    at = out.find("Autogen filename: ", i == 0 ? 0 : at + 1);
    if (at == std::string::npos)
    {
      return "<none>";
    }
  }
  // 18 is the length of "Autogen filename: ".
  const std::string::size_type start = at + 18;
  // With no line end after the name, find gives npos and substr takes the rest of the text.
  return out.substr(start, out.find('\n', start) - start);
}

const std::string kInfo = "7\n\n"; // filter menu: display info, then Enter
} // namespace

TEST_F(ShellSession, LoadStartsTheHistoryWithStemAndReadCode)
{
  // Nested folders, one with a dot in its name, show that the history keeps the folder path.
  ASSERT_EQ(system(("mkdir -p '" + dir / "data" + "' '" + dir / "scans/run.2" + "'").c_str()), 0);
  WriteVolume(MakeVolume(4, 4, 2, [](int, int, int) { return 1.0f; }), dir / "data/brain.hdr");
  WriteVolume(MakeVolume(4, 4, 2, [](int, int, int) { return 1.0f; }), dir / "brain.nii.gz");
  WriteVolume(MakeVolume(4, 4, 2, [](int, int, int) { return 1.0f; }), dir / "scans/run.2/brain.mha");
  // The history is the name without its last extension, then R and the pixel type code:
  // "brain.nii.gz" with type 1 gives "brain.niiR1", and the dot in "run.2" stays.
  const struct
  {
    const char * name;
    int pixelType;
    const char * history;
  } cases[] = { { "data/brain.hdr", 2, "data/brainR2" },
                { "brain.nii.gz", 1, "brain.niiR1" },
                { "scans/run.2/brain.mha", 3, "scans/run.2/brainR3" } };
  for (const auto & c : cases)
  {
    const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers(c.name, c.pixelType) + kInfo + ExitAnswers());
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_NE(r.out.find(std::string("Reading file ") + c.name + "\nImage Loaded into Scratch\n\n"), std::string::npos);
    EXPECT_EQ(AutogenName(r.out), c.history) << c.name;
  }
}

// The failed load still adds "nofileR1" to the history, so the second load appends "brainR1" after
// it.
TEST_F(ShellSession, FailedLoadKeepsItsStemAndAsksAgain)
{
  const RunResult r =
    RunVoxelmere(dir.Path(), LoadAnswers("nofile.hdr") + LoadAnswers("brain.mha") + kInfo + ExitAnswers());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(CountOf(r.err, "Exception caught ! Please try again\n"), 1);
  EXPECT_EQ(CountOf(r.out, "Note: The file naming history may have been corrupted because of this error\n"), 1);
  EXPECT_EQ(CountOf(r.out, "Enter the filename of the file to work with\n"), 2);
  EXPECT_EQ(AutogenName(r.out), "nofileR1brainR1");
}

// Spacing 1, 1.5 and 0.25 on an 8 x 6 x 10 volume; the display prints 1.0 as "1".
TEST_F(ShellSession, InformationDisplayShowsIndexSizeAndSpacing)
{
  Volume::Pointer image = MakeVolume(8, 6, 10, [](int, int, int) { return 0.0f; });
  const double spacing[3] = { 1.0, 1.5, 0.25 };
  image->SetSpacing(spacing);
  WriteVolume(image, dir / "spaced.mha");
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("spaced.mha") + kInfo + ExitAnswers());
  EXPECT_NE(r.out.find("Autogen filename: spacedR1\nBeginning of index:\nX: 0\nY: 0\nZ: 0\nSize of the image:\n"
                       "X: 8\nY: 6\nZ: 10\nSpacing of the image:\nX: 1\nY: 1.5\nZ: 0.25\nPress enter to continue...\n"),
            std::string::npos)
    << r.out;
}

TEST_F(ShellSession, ChooserRepliesThatAreNotListed)
{
  const std::string bareRetry = "Please enter a valid choice listed above\n\n";
  // Bare form: a declined exit, a letter and an out-of-range number each ask again with the message.
  RunResult r = RunVoxelmere(dir.Path(), "brain.mha\n0\n2\nx\n99999999999999999999\n-3\n1\n" + ExitAnswers());
  EXPECT_EQ(r.status, 0);
  // Four retries: after the declined exit (0, then 2), after "x", after the number too large for
  // an int, and after -3; the final 1 is accepted.
  EXPECT_EQ(CountOf(r.out, bareRetry), 4);
  EXPECT_NE(r.out.find("Image Loaded into Scratch"), std::string::npos);
  // Full form: the same replies show the menu again silently.
  r = RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + "0\n2\nabc\n42\n-1\n" + ExitAnswers());
  EXPECT_EQ(r.status, 0);
  // The menu appears once, then again after the declined exit, "abc", 42 and -1; the exit answers
  // are given at the fifth showing.
  EXPECT_EQ(CountOf(r.out, kFilterMenu), 5);
  EXPECT_EQ(CountOf(r.out, bareRetry), 0);
}

TEST_F(ShellSession, RestOfTheLineStaysForTheNextRead)
{
  // "7 " shows the display, which takes the blank's line end at once; "10 " gives an empty extension.
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + "7 \n10 \n1\n1\n1\n1\n" + kInfo +
                                                 "4\n1\n" + ExitAnswers());
  EXPECT_EQ(r.status, 0) << r.err;
  // One display for the "7 " and one for kInfo.
  EXPECT_EQ(CountOf(r.out, "Press enter to continue...\n"), 2);
  // The generated name is then the bare history, which no image format takes: reported, session goes on.
  EXPECT_NE(r.out.find("Using default file extension set in global configuration: \nUsing default pixel type: Float\n"),
            std::string::npos);
  EXPECT_EQ(CountOf(r.err, "Exception caught ! Please try again"), 1);
  // The refused write leaves no file under the bare history name.
  EXPECT_FALSE(FileExists(dir / "brainR1"));
}

TEST_F(ShellSession, PixelTypeQuestionOpensTheConfiguration)
{
  // 10 is given as the answer to the pixel type question right after the file name, which the test
  // expects to open the global configuration.
  const RunResult r = RunVoxelmere(dir.Path(), "brain.mha\n10\n.mha\n1\n2\n1\n1\n4\n1\n1\n" + ExitAnswers());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Never rescale images output?\n\n1) Yes\n2) No\nOperation Complete!\n\n"
                       "Please enter a valid choice listed above\n\n"),
            std::string::npos);
  // The write-out now asks the pixel type and takes .mha without asking.
  EXPECT_NE(r.out.find("Using default file extension set in global configuration: .mha\n"
                       "Define output image pixel type\n"),
            std::string::npos)
    << r.out;
  EXPECT_TRUE(FileExists(dir / "brainR1.mha"));
  EXPECT_TRUE(FileExists(dir / "brainR1.mha.jpg"));
}

TEST_F(ShellSession, NumberQuestionsSkipEmptyLines)
{
  // The empty lines before the pixel type answer and before the menu choice are skipped, so the
  // history is the same as after a plain load.
  const RunResult r = RunVoxelmere(dir.Path(), "brain.mha\n\n\n1\n\n\n" + kInfo + ExitAnswers());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(AutogenName(r.out), "brainR1");
}

TEST_F(ShellSession, LongFileNameKeepsItsFirst255Characters)
{
  const std::string name = std::string(300, 'n') + ".mha";
  // The 300-character name fails to load, then a normal load follows.
  const RunResult r = RunVoxelmere(dir.Path(), name + "\n1\n" + LoadAnswers("brain.mha") + ExitAnswers());
  EXPECT_EQ(r.status, 0);
  // The error text holds 255 n's but never 256.
  EXPECT_NE(r.err.find(std::string(255, 'n')), std::string::npos);
  EXPECT_EQ(r.err.find(std::string(256, 'n')), std::string::npos);
  EXPECT_NE(r.out.find("Reading file brain.mha"), std::string::npos);
}

TEST_F(ShellSession, PassesFollowOneAnotherAndTheSnapshotCarriesOver)
{
  WriteVolume(MakeVolume(3, 3, 3, [](int, int, int) { return 5.0f; }), dir / "other.mha");
  // Pass 1: load, proceed through the three stages (the registration stage asks to confirm leaving).
  // Pass 2: another file; no automatic snapshot, so reverting brings back the first file.
  const std::string leave = "5\n16\n15\n1\n";
  // Pass 1 loads brain.mha and leaves through the three stages; pass 2 loads other.mha, shows the
  // display, reverts with 9, shows it again and writes back.mha.
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + leave + LoadAnswers("other.mha") + kInfo +
                                                 "9\n" + kInfo + "4\n2\nback.mha\n" + ExitAnswers());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountOf(r.out, "Enter the filename of the file to work with\n"), 2);
  EXPECT_NE(r.out.find("Which segmentation method...?\n"), std::string::npos);
  // The first display shows the second file's history and the one after reverting shows the first
  // file's.
  EXPECT_EQ(AutogenName(r.out, 0), "otherR1");
  EXPECT_EQ(AutogenName(r.out, 1), "brainR1");
  // 10 slices: back.mha holds brain.mha, not the 3 x 3 x 3 other.mha.
  EXPECT_EQ(ReadVolume(dir / "back.mha")->GetLargestPossibleRegion().GetSize(2), 10u);
}

TEST_F(ShellSession, ArgumentsAreNotedAndIgnored)
{
  // Runs the binary directly with an extra argument, standard output and error both going to
  // out.txt.
  const std::string command = "cd '" + dir.Path() + "' && printf 'x\\n0\\n1\\n' | '" + VOXELMERE_BINARY +
                              "' extra > out.txt 2>&1";
  ASSERT_EQ(system(command.c_str()), 0);
  const std::string out = ReadText(dir / "out.txt");
  // The file must begin with the note about arguments and then the banner.
  EXPECT_EQ(out.rfind("No Argument is required.  Ignoring arguments...\nITK Voxelmere Application.  ", 0), 0u) << out;
}

TEST_F(ShellSession, SweepOfMoreThan10000CombinationsIsAskedAgainBeforeItStarts)
{
  // 2 x 9968 combinations: the second step is refused with the count and asked again.
  const RunResult r =
    RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + "2\n1\n1\n2\n1\n32\n9999\n1\n10000\n" + ExitAnswers(), 60);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string::size_type refused = r.out.find(
    "The step size is too small: the sweep would run 19936 combinations, and a sweep may run at most 10000.\n");
  ASSERT_NE(refused, std::string::npos) << r.out;
  // find from 0 equals find from the refusal only when no "Writing file" appears before the
  // refusal.
  EXPECT_EQ(r.out.find("Writing file"), r.out.find("Writing file", refused)); // nothing ran before
  EXPECT_EQ(CountOf(r.out, "maxKernelWidth(step size): "), 2);
  EXPECT_EQ(CountOf(r.out, "Writing file brainR1FGa"), 2);
  // After the larger step is accepted, the sweep writes two files, named with first values 1 and 2
  // and 32.
  EXPECT_TRUE(FileExists(dir / "brainR1FGa1_32_.hdr"));
  EXPECT_TRUE(FileExists(dir / "brainR1FGa2_32_.hdr"));
}
