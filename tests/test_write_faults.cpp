// Writes that must not change what the user owns beyond the typed name's files: another
// header's data file, a file this user may not write, another user's private file, a stale
// companion the reader would take, a preview that cannot be written, and a kill between the
// renames of a pair. Each is made to happen and the folder is checked byte for byte.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "Harness.h"
#include "WriteFixtures.h"

using namespace testkit;

namespace
{


// The contents of folder without the named files.
std::map<std::string, std::string>
ContentsWithout(const std::string & folder, const std::vector<std::string> & names)
{
  std::map<std::string, std::string> contents = Contents(folder);
  for (const std::string & name : names)
  {
    contents.erase(name);
  }
  return contents;
}

const std::string kAsNobody = AsUser(kNobody);

bool
Root()
{
  return geteuid() == 0;
}

// A refused write: the message on the error stream, no "Image Written" for it, and the
// session goes on to write out.mha.
void
ExpectRefused(const RunResult & r, const std::string & message)
{
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  EXPECT_EQ(CountOf(r.out, "Image Written"), 1) << r.out;
}
} // namespace

// Image A as X.nhdr, then image B as X.mhd: both would keep their voxels in X.raw.
TEST(WriteFaults, ADataFileAnotherHeaderNamesIsRefused)
{
  TempDir dir;
  WriteVolume(Brain().GetPointer(), dir / "brain.mha");
  WriteVolume(Other().GetPointer(), dir / "X.nhdr");
  ASSERT_TRUE(FileExists(dir / "X.raw"));
  const std::map<std::string, std::string> before = Contents(dir.Path());
  const RunResult r =
    RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + "4\n2\nX.mhd\n4\n2\nout.mha\n" + ExitAnswers());
  ExpectRefused(r, "Cannot write \"X.mhd\": \"X.raw\" is the data file of \"X.nhdr\"");
  EXPECT_EQ(Changed(before, ContentsWithout(dir.Path(), { "out.mha", "out.mha.jpg" })), "");
  EXPECT_FALSE(FileExists(dir / "X.mhd"));
  EXPECT_EQ(MaxDifference(ReadVolume(dir / "X.nhdr").GetPointer(), Other().GetPointer()), 0.0);
  EXPECT_EQ(StagingFolders(dir.Path()), 0);
}

// A gzipped pair where an uncompressed X.img stands: the reader of X.hdr.gz takes X.img.
TEST(WriteFaults, AStaleCompanionTheReaderWouldTakeIsRefused)
{
  TempDir dir;
  WriteVolume(Brain().GetPointer(), dir / "brain.mha");
  WriteVolume(Other().GetPointer(), dir / "X.hdr");
  std::remove((dir / "X.hdr").c_str());
  const std::map<std::string, std::string> before = Contents(dir.Path());
  const RunResult r =
    RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + "4\n2\nX.hdr.gz\n4\n2\nout.mha\n" + ExitAnswers());
  ExpectRefused(r, "Cannot write \"X.hdr.gz\": \"X.img\" stands beside \"X.hdr.gz\", and the toolkit would read it");
  EXPECT_EQ(Changed(before, ContentsWithout(dir.Path(), { "out.mha", "out.mha.jpg" })), "");
  EXPECT_FALSE(FileExists(dir / "X.hdr.gz"));
  EXPECT_EQ(StagingFolders(dir.Path()), 0);
}

namespace
{
struct PermissionCase
{
  const char * what;
  bool asNobody;   // the program runs as nobody; else as root
  mode_t mode;     // of the old file, owned by nobody
  bool replaced;   // else refused
};

const PermissionCase kPermissionCases[] = {
  { "read-only file of the user", true, 0444, false },
  { "writable file of the user keeps its mode", true, 0640, true },
  { "private file of another user replaced by root", false, 0600, true },
};

class WritePermissions : public ::testing::TestWithParam<PermissionCase>
{};

std::string
PermissionName(const ::testing::TestParamInfo<PermissionCase> & info)
{
  return RowName(info.param.what);
}
} // namespace

TEST_P(WritePermissions, ModeAndOwnerAreKeptAndAnUnwritableFileStays)
{
  const PermissionCase & row = GetParam();
  if (!Root())
  {
    GTEST_SKIP() << "needs root to set another user's files";
  }
  TempDir dir;
  chmod(dir.Path().c_str(), 0777);
  WriteVolume(Brain().GetPointer(), dir / "brain.mha");
  WriteVolume(Other().GetPointer(), dir / "kept.nii");
  ASSERT_EQ(chown((dir / "kept.nii").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod((dir / "kept.nii").c_str(), row.mode), 0);
  const std::map<std::string, std::string> before = Contents(dir.Path());
  const Wrapper nobody(kAsNobody);
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + "4\n2\nkept.nii\n4\n2\nout.mha\n" + ExitAnswers(),
                                   120, row.asNobody ? nobody.Path() : VOXELMERE_BINARY);
  EXPECT_EQ(r.status, 0) << row.what << "\n" << r.err;
  struct stat info;
  ASSERT_EQ(stat((dir / "kept.nii").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, row.mode) << row.what;
  EXPECT_EQ(info.st_uid, 65534u) << row.what;
  EXPECT_EQ(info.st_gid, 65534u) << row.what;
  if (row.replaced)
  {
    EXPECT_EQ(CountOf(r.out, "Image Written"), 2) << row.what << "\n" << r.err;
    EXPECT_EQ(MaxDifference(ReadVolume(dir / "kept.nii").GetPointer(), Brain().GetPointer()), 0.0) << row.what;
  }
  else
  {
    ExpectRefused(r, "Cannot write \"kept.nii\": \"./kept.nii\" may not be written by this user (Permission denied)");
    EXPECT_EQ(Changed(before, ContentsWithout(dir.Path(), { "out.mha", "out.mha.jpg" })), "") << row.what;
  }
  EXPECT_EQ(StagingFolders(dir.Path()), 0) << row.what;
}

INSTANTIATE_TEST_SUITE_P(Table, WritePermissions, ::testing::ValuesIn(kPermissionCases), PermissionName);

// A preview that cannot be written (a folder in its way) after the volume was written.
TEST(WriteFaults, AFailedPreviewSaysTheVolumeWasWritten)
{
  TempDir dir;
  WriteVolume(Brain().GetPointer(), dir / "brain.mha");
  mkdir((dir / "d.nii.jpg").c_str(), 0755);
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + "4\n2\nd.nii\n" + ExitAnswers());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\"d.nii\" was written; only its preview could not be: Cannot write \"d.nii.jpg\": "
                       "\"./d.nii.jpg\" is a folder"),
            std::string::npos)
    << r.err;
  EXPECT_EQ(r.err.find("Exception caught"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Image Written"), std::string::npos) << r.out;
  EXPECT_EQ(MaxDifference(ReadVolume(dir / "d.nii").GetPointer(), Brain().GetPointer()), 0.0);
  EXPECT_EQ(StagingFolders(dir.Path()), 0);
}

// In a sweep the combinations after a failed preview still run and are written.
TEST(WriteFaults, ASweepGoesOnAfterAFailedPreview)
{
  TempDir dir;
  WriteVolume(Brain().GetPointer(), dir / "brain.mha");
  mkdir((dir / "brainR1FEx-1_-1_0_-1_-1_4_.hdr.jpg").c_str(), 0755);
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + "6\n1\n-1\n-1\n-1\n-1\n0\n2\n1\n-1\n-1\n-1\n-1\n4\n4\n" +
                                                 ExitAnswers());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountOf(r.err, "only its preview could not be"), 1) << r.err;
  for (const char * start : { "0", "1", "2" })
  {
    const std::string name = std::string("brainR1FEx-1_-1_") + start + "_-1_-1_4_.hdr";
    EXPECT_TRUE(FileExists(dir / name)) << name << "\n" << r.err;
    struct stat info;
    ASSERT_EQ(stat((dir / (name + ".jpg")).c_str(), &info), 0) << name;
    EXPECT_EQ(S_ISDIR(info.st_mode), std::string(start) == "0") << name;
  }
}

namespace
{
// What comes after a run killed between the two renames of a pair.
struct KilledLandingCase
{
  const char * what;
  std::string answers;
  std::vector<std::string> written; // by the later run
};

const KilledLandingCase kKilledLandingCases[] = {
  { "a later load of the pair", LoadAnswers("out.hdr") + "4\n2\ncheck.mha\n" + ExitAnswers(), { "check.mha", "check.mha.jpg" } },
  { "a later write in the folder", LoadAnswers("brain.mha") + "4\n2\nother.mha\n" + ExitAnswers(),
    { "other.mha", "other.mha.jpg" } },
};

class KilledLanding : public ::testing::TestWithParam<KilledLandingCase>
{};
} // namespace

TEST_P(KilledLanding, IsPutRightByTheNextRunThere)
{
  const KilledLandingCase & row = GetParam();
  if (std::system("strace -o /dev/null true > /dev/null 2>&1") != 0)
  {
    GTEST_SKIP() << "strace cannot trace here";
  }
  TempDir dir;
  WriteVolume(Brain().GetPointer(), dir / "brain.mha");
  WriteVolume(Other().GetPointer(), dir / "out.hdr");
  const std::map<std::string, std::string> before = Contents(dir.Path());
  // The second rename of the landing (the header, after its .img) is met by SIGKILL.
  const Wrapper killed("strace -f -o /dev/null -e inject=rename:signal=KILL:when=2");
  const RunResult cut = RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + "4\n2\nout.hdr\n" + ExitAnswers(), 120,
                                     killed.Path());
  ASSERT_EQ(cut.status, 128 + SIGKILL) << cut.err;
  ASSERT_EQ(ReadText(dir / "out.hdr"), before.at("out.hdr")) << "the header landed before the kill";
  ASSERT_NE(ReadText(dir / "out.img"), before.at("out.img")) << "the kill came before the image file landed";
  ASSERT_EQ(StagingFolders(dir.Path()), 1);

  const RunResult r = RunVoxelmere(dir.Path(), row.answers);
  EXPECT_EQ(r.status, 0) << row.what << "\n" << r.err;
  EXPECT_NE(r.out.find("Image Written"), std::string::npos) << row.what << "\n" << r.err;
  EXPECT_EQ(Changed(before, ContentsWithout(dir.Path(), row.written)), "") << row.what;
  EXPECT_EQ(ContentsWithout(dir.Path(), row.written).size(), before.size()) << row.what;
  EXPECT_EQ(StagingFolders(dir.Path()), 0) << row.what;
  if (FileExists(dir / "check.mha"))
  {
    EXPECT_EQ(MaxDifference(ReadVolume(dir / "check.mha").GetPointer(), Other().GetPointer()), 0.0) << row.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, KilledLanding, ::testing::ValuesIn(kKilledLandingCases),
                         [](const ::testing::TestParamInfo<KilledLandingCase> & info) { return RowName(info.param.what); });
