// The console shell driven through the built program.
#include <gtest/gtest.h>

#include "Harness.h"

using namespace testkit;

namespace
{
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

class ShellSession : public ::testing::Test
{
protected:
  void SetUp() override
  {
    WriteVolume(MakeVolume(8, 6, 10, [](int x, int y, int z) { return static_cast<float>(x + 10 * y + 100 * z); }),
                dir / "brain.mha");
  }
  TempDir dir;
};
} // namespace

TEST_F(ShellSession, StartsLoadsAndShowsTheFilterMenu)
{
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + ExitAnswers());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("ITK Voxelmere Application.  ", 0), 0u);
  EXPECT_NE(r.out.find("Reading file brain.mha\nImage Loaded into Scratch\n\n"), std::string::npos);
  EXPECT_NE(r.out.find(kFilterMenu), std::string::npos) << r.out;
}

TEST_F(ShellSession, EndOfInputEndsWithStatusOne)
{
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("brain.mha"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("input has ended"), std::string::npos);
}
