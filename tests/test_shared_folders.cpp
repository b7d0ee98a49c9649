// Writes in folders that other users share: a team folder (set-group-id, 2775) and a sticky
// folder open to all (1777). A landed file has the owner, group and mode that a plain write of
// a new file there gives it, or those of the file it replaced where the writer may take them,
// never a set-id bit and nothing taken through a link another user planted, whose target
// stays as it was. A run killed as it makes its staging folder there leaves nothing that a
// later run does not clean. The users are real (setpriv), the kill is strace's.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "Harness.h"
#include "WriteFixtures.h"
#include "files/Staging.h"

using namespace testkit;

namespace
{
const mode_t kUmask = 007;
const std::string kUmasked = "sh -c 'umask 007 && exec \"$@\"' umasked ";

// setpriv's options that run a command as nobody, a member of the group team.
std::string
NobodyInTeam(int team)
{
  return "setpriv --reuid=" + std::to_string(kNobody) + " --regid=" + std::to_string(kNobody) +
         " --groups=" + std::to_string(team) + " ";
}

struct Ids
{
  unsigned int planter;
  unsigned int team;
};

struct Mode
{
  unsigned int uid;
  unsigned int gid;
  mode_t mode;
};

Mode
ModeOf(const std::string & path)
{
  struct stat info;
  if (lstat(path.c_str(), &info) != 0)
  {
    return { 0, 0, 0 };
  }
  return { info.st_uid, info.st_gid, info.st_mode };
}

void
Own(const std::string & path, unsigned int uid, unsigned int gid, mode_t mode)
{
  // The owner first: chown clears set-id bits.
  ASSERT_EQ(lchown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// Another user's file with a link to it under the output name.
void
PlantLink(const std::string & folder, unsigned int uid, unsigned int gid, mode_t mode)
{
  std::ofstream(folder + "/theirs.bin") << "#!/bin/sh\necho the member's program\n";
  Own(folder + "/theirs.bin", uid, gid, mode);
  ASSERT_EQ(symlink("theirs.bin", (folder + "/out.nii").c_str()), 0);
  ASSERT_EQ(lchown((folder + "/out.nii").c_str(), uid, gid), 0);
}

// A file under the output name.
void
PlantFile(const std::string & folder, unsigned int uid, unsigned int gid, mode_t mode)
{
  WriteVolume(Other().GetPointer(), folder + "/out.nii");
  Own(folder + "/out.nii", uid, gid, mode);
}

// Who a file belongs to in a row: the writer, the planter, the team, nobody's own group.
enum class Who
{
  Writer,
  Planter,
  Team,
  Nobody
};

struct OwnerCase
{
  const char * what;
  mode_t folderMode;
  bool byRoot; // else nobody, a member of the team, writes
  void (*plant)(const std::string & folder, const Ids & ids);
  Who owner;
  Who group;
  mode_t mode; // of the landed out.nii
};

const OwnerCase kOwnerCases[] = {
  { "a team member's link to their set-id file in the team folder", 02775, false,
    [](const std::string & folder, const Ids & ids) { PlantLink(folder, ids.planter, ids.team, 06777); }, Who::Writer,
    Who::Team, 0660 },
  { "a new name in the team folder", 02775, false, [](const std::string &, const Ids &) {}, Who::Writer, Who::Team,
    0660 },
  { "the writer's own set-user-id file in the team folder", 02775, false,
    [](const std::string & folder, const Ids &) { PlantFile(folder, kNobody, kNobody, 04750); }, Who::Writer,
    Who::Nobody, 0750 },
  { "a team member's writable file in the team folder", 02775, false,
    [](const std::string & folder, const Ids & ids) { PlantFile(folder, ids.planter, ids.team, 0666); }, Who::Writer,
    Who::Team, 0660 },
  { "another user's link to their file where root writes in a sticky folder", 01777, true,
    [](const std::string & folder, const Ids & ids) { PlantLink(folder, ids.planter, ids.planter, 0666); },
    Who::Writer, Who::Writer, 0660 },
  { "another user's set-id file that root replaces in a sticky folder", 01777, true,
    [](const std::string & folder, const Ids & ids) { PlantFile(folder, ids.planter, ids.planter, 06755); },
    Who::Planter, Who::Planter, 0755 },
};

class SharedFolderOwners : public ::testing::TestWithParam<OwnerCase>
{};
} // namespace

TEST_P(SharedFolderOwners, TheLandedFileIsAPlainWritesOrTheReplacedFiles)
{
  const OwnerCase & row = GetParam();
  if (geteuid() != 0)
  {
    GTEST_SKIP() << "needs root to act as several users";
  }
  const int planter = TestUser("voxelmere-planter");
  const int team = TestGroup("voxelmere-team");
  ASSERT_GE(planter, 0) << "no second test user";
  ASSERT_GE(team, 0) << "no test group";
  const Ids ids{ static_cast<unsigned int>(planter), static_cast<unsigned int>(team) };
  TempDir dir;
  Own(dir.Path(), 0, ids.team, row.folderMode);
  WriteVolume(Brain().GetPointer(), dir / "brain.mha");
  chmod((dir / "brain.mha").c_str(), 0644);
  row.plant(dir.Path(), ids);
  const bool linked = S_ISLNK(ModeOf(dir / "out.nii").mode);
  const Mode target = ModeOf(dir / "theirs.bin");
  const std::string targetText = FileExists(dir / "theirs.bin") ? ReadText(dir / "theirs.bin") : "";
  const Wrapper writer(kUmasked + (row.byRoot ? std::string() : NobodyInTeam(team)));
  const RunResult r =
    RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + "4\n2\nout.nii\n" + ExitAnswers(), 120, writer.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_NE(r.out.find("Image Written"), std::string::npos) << r.err;
  const unsigned int writerId = row.byRoot ? 0 : kNobody;
  const auto id = [&](Who who) {
    return who == Who::Writer ? writerId : who == Who::Planter ? ids.planter : who == Who::Team ? ids.team : kNobody;
  };
  const Mode landed = ModeOf(dir / "out.nii");
  EXPECT_TRUE(S_ISREG(landed.mode)) << "out.nii is not a plain file";
  EXPECT_EQ(landed.mode & 07777, row.mode) << std::oct << (landed.mode & 07777);
  EXPECT_EQ(landed.uid, id(row.owner));
  EXPECT_EQ(landed.gid, id(row.group));
  EXPECT_EQ(MaxDifference(ReadVolume(dir / "out.nii").GetPointer(), Brain().GetPointer()), 0.0);
  // The preview is a new name: what a plain write there gives it.
  const Mode preview = ModeOf(dir / "out.nii.jpg");
  EXPECT_EQ(preview.mode & 07777, 0666 & ~kUmask) << std::oct << (preview.mode & 07777);
  EXPECT_EQ(preview.uid, writerId);
  EXPECT_EQ(preview.gid, (row.folderMode & S_ISGID) != 0 ? ids.team : writerId);
  if (linked)
  {
    const Mode after = ModeOf(dir / "theirs.bin");
    EXPECT_EQ(ReadText(dir / "theirs.bin"), targetText) << "the link's target was written";
    EXPECT_EQ(after.mode, target.mode);
    EXPECT_EQ(after.uid, target.uid);
    EXPECT_EQ(after.gid, target.gid);
  }
  EXPECT_EQ(StagingFolders(dir.Path()), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, SharedFolderOwners, ::testing::ValuesIn(kOwnerCases),
                         [](const ::testing::TestParamInfo<OwnerCase> & info) { return RowName(info.param.what); });

// A run killed as it makes its staging folder, after the folder's mkdir and before its first
// fchmod (in a set-group-id folder it is then set-group-id too): a later run there removes
// it and says nothing of it.
TEST(SharedFolderStaging, AKillAfterTheStagingFoldersMkdirLeavesNothingALaterRunKeeps)
{
  if (geteuid() != 0 || std::system("strace -o /dev/null true > /dev/null 2>&1") != 0)
  {
    GTEST_SKIP() << "needs root and strace";
  }
  const int team = TestGroup("voxelmere-team");
  ASSERT_GE(team, 0) << "no test group";
  for (const mode_t folderMode : { 02775, 0777 })
  {
    TempDir dir;
    Own(dir.Path(), 0, static_cast<unsigned int>(team), folderMode);
    WriteVolume(Brain().GetPointer(), dir / "brain.mha");
    chmod((dir / "brain.mha").c_str(), 0644);
    const std::map<std::string, std::string> before = Contents(dir.Path());
    const Wrapper killed(Strace("-f -o /dev/null -e inject=fchmod:signal=KILL:when=1 " + kUmasked + NobodyInTeam(team)));
    const RunResult cut =
      RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + "4\n2\nout.nii\n" + ExitAnswers(), 120, killed.Path());
    ASSERT_EQ(cut.status, 128 + SIGKILL) << std::oct << folderMode << "\n" << cut.err;
    ASSERT_EQ(StagingFolders(dir.Path()), 1) << std::oct << folderMode;
    for (const auto & entry : ListFolder(dir.Path()))
    {
      if (entry.rfind(".voxelmere-", 0) == 0)
      {
        EXPECT_EQ(ModeOf(dir / entry).mode & 07777, (folderMode & S_ISGID) != 0 ? 02700u : 0700u) << std::oct << folderMode;
      }
    }
    EXPECT_EQ(Contents(dir.Path()), before) << std::oct << folderMode << ": the staging folder is not empty";

    const Wrapper later(kUmasked + NobodyInTeam(team));
    const RunResult r =
      RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + "4\n2\nout.mha\n" + ExitAnswers(), 120, later.Path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Image Written"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".voxelmere-"), std::string::npos) << r.err;
    EXPECT_EQ(StagingFolders(dir.Path()), 0) << std::oct << folderMode;
    EXPECT_EQ(ModeOf(dir / "out.mha").gid, (folderMode & S_ISGID) != 0 ? static_cast<unsigned int>(team) : kNobody);
  }
}
