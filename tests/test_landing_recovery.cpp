// What a run killed while its files land leaves, and what the next run there does with it:
// a kill at each call that moves, links or removes a file (of a landing, of its put-back
// after a failed rename, of its clean-up) leaves every name old or new once the next run
// has loaded there; staging folders of other users, links and journals planted in a shared
// folder and the user's own folders of a similar name are left alone; a landing whose files
// changed since or that cannot be put right is left and said. Every fault is made to happen.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Harness.h"
#include "ToolkitFormats.h"
#include "WriteFixtures.h"

using namespace testkit;

namespace
{
bool
CanTrace()
{
  return std::system("strace -o /dev/null true > /dev/null 2>&1") == 0;
}

// The contents of folder without the named files.
std::map<std::string, std::string>
Without(std::map<std::string, std::string> contents, const std::vector<std::string> & names)
{
  for (const std::string & name : names)
  {
    contents.erase(name);
  }
  return contents;
}

// Sets the owner of path and everything under it, links themselves included.
void
OwnAll(const std::string & path, unsigned int uid)
{
  const std::string command = "chown -hR " + std::to_string(uid) + ":" + std::to_string(uid) + " '" + path + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// "dev ino size mtime-ns" of path, as a landing's journal records a file.
std::string
JournalIdentity(const std::string & path)
{
  struct stat info;
  if (lstat(path.c_str(), &info) != 0)
  {
    return "0 0 -1 0";
  }
  return std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) + " " + std::to_string(info.st_size) + " " +
         std::to_string(static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec);
}
} // namespace

// ---------------------------------------------------------------------------------------
// A SIGKILL at each call of a kind, in turn, during a session that writes name over an
// older file (or where none stood); then a run that loads name there.
namespace
{
struct KillCase
{
  const char * what;
  std::string name;
  std::vector<std::string> files; // of the name, landing together
  bool old;                       // an older volume stands there
  int failedRename;               // this rename of the session fails (EIO), else 0
  std::vector<std::string> calls; // each killed at its 1st, 2nd... call in turn
};

const std::vector<std::string> kLandingCalls = { "link", "rename", "renameat", "unlinkat", "rmdir" };
// With a rename failing, the calls of the put-back after it (strace takes one injection per
// call, so rename itself is not killed there).
const std::vector<std::string> kPutBackCalls = { "link", "renameat", "unlinkat", "rmdir" };

const KillCase kKillCases[] = {
  { "pair over a pair", "out.hdr", { "out.hdr", "out.img" }, true, 0, kLandingCalls },
  { "single file over a file", "out.nii", { "out.nii" }, true, 0, kLandingCalls },
  { "single file where none stood", "out.mha", { "out.mha" }, false, 0, kLandingCalls },
  { "single file over a file killed as its staging folder is made", "out.nii", { "out.nii" }, true, 0,
    { "mkdir", "fchmod", "mkdirat", "fchmodat" } },
  { "pair whose second rename fails", "out.hdr", { "out.hdr", "out.img" }, true, 2, kPutBackCalls },
  { "single file whose rename fails", "out.nii", { "out.nii" }, true, 1, kPutBackCalls },
  { "pair where none stood whose second rename fails", "out.hdr", { "out.hdr", "out.img" }, false, 2, kPutBackCalls },
};

class KillAtEachCall : public ::testing::TestWithParam<KillCase>
{};

// Each file of names in after: "old" when as in before (or absent in both), "new" when as in
// fresh, both when the two agree; fails when neither.
std::set<std::string>
StateOf(const std::vector<std::string> & names, const std::map<std::string, std::string> & before,
        const std::map<std::string, std::string> & fresh, const std::map<std::string, std::string> & after,
        std::string & wrong)
{
  std::set<std::string> states = { "old", "new" };
  for (const std::string & name : names)
  {
    const auto now = after.find(name);
    const auto was = before.find(name);
    const auto made = fresh.find(name);
    const bool old = now == after.end() ? was == before.end() : (was != before.end() && was->second == now->second);
    const bool isNew = now == after.end() ? made == fresh.end() : (made != fresh.end() && made->second == now->second);
    if (!old)
    {
      states.erase("old");
    }
    if (!isNew)
    {
      states.erase("new");
    }
    if (!old && !isNew)
    {
      wrong += name + " is neither the old file nor the new one; ";
    }
  }
  return states;
}
} // namespace

TEST_P(KillAtEachCall, LeavesEveryNameOldOrNewAfterTheNextRun)
{
  const KillCase & row = GetParam();
  if (!CanTrace())
  {
    GTEST_SKIP() << "strace cannot trace here";
  }
  const std::string session = LoadAnswers("brain.mha") + "4\n2\n" + row.name + "\n" + ExitAnswers();
  const auto prepare = [&row](const TempDir & dir) {
    WriteVolume(Brain().GetPointer(), dir / "brain.mha");
    if (row.old)
    {
      WriteVolume(Other().GetPointer(), dir / row.name);
    }
  };
  const std::string failed =
    row.failedRename > 0 ? "-e inject=rename:error=EIO:when=" + std::to_string(row.failedRename) + " " : "";
  // What the session writes when nothing is killed.
  TempDir reference;
  prepare(reference);
  const Wrapper unkilled(Strace("-f -o /dev/null " + failed));
  const RunResult whole = RunVoxelmere(reference.Path(), session, 120, unkilled.Path());
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::map<std::string, std::string> fresh = Contents(reference.Path());
  const std::vector<std::string> preview = { row.name + ".jpg" };

  for (const std::string & call : row.calls)
  {
    for (int when = 1;; ++when)
    {
      const std::string point = call + " #" + std::to_string(when);
      TempDir dir;
      prepare(dir);
      const std::map<std::string, std::string> before = Contents(dir.Path());
      const Wrapper killed(Strace("-f -o /dev/null " + failed + "-e inject=" + call + ":signal=KILL:when=" +
                                  std::to_string(when)));
      const RunResult cut = RunVoxelmere(dir.Path(), session, 120, killed.Path());
      if (cut.status != 128 + SIGKILL)
      {
        EXPECT_EQ(cut.status, 0) << point << "\n" << cut.err;
        break;
      }
      // The next run there loads a file.
      const RunResult next = RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + ExitAnswers());
      EXPECT_NE(next.out.find("Image Loaded into Scratch"), std::string::npos) << point << "\n" << next.err;
      const std::map<std::string, std::string> after = Contents(dir.Path());
      std::string wrong;
      const std::set<std::string> files = StateOf(row.files, before, fresh, after, wrong);
      StateOf(preview, before, fresh, after, wrong);
      EXPECT_EQ(wrong, "") << point;
      EXPECT_FALSE(files.empty()) << point << ": the files are a mix of old and new";
      EXPECT_EQ(Changed(Without(before, row.files), after), "") << point;
      EXPECT_EQ(StagingFolders(dir.Path()), 0) << point << "\n" << next.err;
      EXPECT_EQ(next.err.find("cut short"), std::string::npos) << point << "\n" << next.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, KillAtEachCall, ::testing::ValuesIn(kKillCases),
                         [](const ::testing::TestParamInfo<KillCase> & info) { return RowName(info.param.what); });

// ---------------------------------------------------------------------------------------
// In a sticky folder shared by all (mode 1777), another user plants what looks like a
// staging folder, or the user keeps a folder of a similar name; the user loads and writes
// there. Nothing planted is followed or acted on, and nothing is said of it.
namespace
{
struct PlantedCase
{
  const char * what;
  bool byOther; // planted by another user, else the user's own
  // Plants into shared (the victim's private folder is mine) for the planter uid.
  void (*plant)(const std::string & shared, const std::string & mine, const std::string & staging);
};

const PlantedCase kPlantedCases[] = {
  { "another user's staging folder whose new is a link to the user's private folder", true,
    [](const std::string &, const std::string & mine, const std::string & staging) {
      MakeStagingShape(staging);
      ASSERT_EQ(symlink(mine.c_str(), (staging + "/new").c_str()), 0);
    } },
  { "another user's link named as a staging folder, to the user's private folder", true,
    [](const std::string &, const std::string & mine, const std::string & staging) {
      ASSERT_EQ(symlink(mine.c_str(), staging.c_str()), 0);
    } },
  { "the user's own staging folder whose new is a link to the private folder", false,
    [](const std::string &, const std::string & mine, const std::string & staging) {
      MakeStagingShape(staging);
      ASSERT_EQ(symlink(mine.c_str(), (staging + "/new").c_str()), 0);
    } },
  { "another user's journal naming the user's files with an old file of its own", true,
    [](const std::string & shared, const std::string &, const std::string & staging) {
      MakeStagingShape(staging);
      mkdir((staging + "/new").c_str(), 0700);
      WriteText(staging + "/new/notes.txt", "not yet landed\n");
      WriteText(staging + "/old/brain.mha", "planted 17 bytes\n");
      chmod((staging + "/old/brain.mha").c_str(), 0666);
      std::ofstream journal(staging + "/journal", std::ios::app);
      for (const char * name : { "notes.txt", "brain.mha" })
      {
        journal << "file " << JournalIdentity(shared + "/" + name) << " 1 " << JournalIdentity(staging + "/old/brain.mha")
                << " " << name << "\n";
      }
      journal << "landing\n";
      WriteText(staging + "/landing", "notes.txt\nbrain.mha\n");
    } },
  // Were it taken, the user's brain.mha would look landed beside an old file set aside: a
  // mix, and every load of it refused.
  { "another user's journal that claims the user's file beside a set-aside file of its own", true,
    [](const std::string & shared, const std::string &, const std::string & staging) {
      MakeStagingShape(staging);
      WriteText(shared + "/p.img", "the planter's own\n");
      ASSERT_EQ(link((shared + "/p.img").c_str(), (staging + "/old/p.img").c_str()), 0);
      std::ofstream journal(staging + "/journal", std::ios::app);
      journal << "file " << JournalIdentity(shared + "/brain.mha") << " 0 0 0 -1 0 brain.mha\n"
              << "file 1 1 1 1 1 " << JournalIdentity(shared + "/p.img") << " p.img\n"
              << "landing\n";
    } },
  { "the user's own folder of a similar name", false,
    [](const std::string & shared, const std::string &, const std::string &) {
      const std::string own = shared + "/.voxelmere-20240101-backup";
      mkdir(own.c_str(), 0700);
      mkdir((own + "/new").c_str(), 0700);
      WriteVolume(Other().GetPointer(), own + "/new/a.mha");
      WriteText(own + "/new/b.txt", "kept\n");
    } },
  { "the user's own folder named and shaped as a staging folder by hand", false,
    [](const std::string &, const std::string &, const std::string & staging) {
      mkdir(staging.c_str(), 0755);
      mkdir((staging + "/new").c_str(), 0755);
      mkdir((staging + "/old").c_str(), 0755);
      WriteText(staging + "/new/x.txt", "by hand\n");
      WriteText(staging + "/journal", "voxelmere staging " + staging.substr(staging.rfind('/') + 1) + "\n");
    } },
};

class PlantedInASharedFolder : public ::testing::TestWithParam<std::tuple<PlantedCase, bool>>
{};
} // namespace

TEST_P(PlantedInASharedFolder, IsLeftAloneSilently)
{
  const PlantedCase & row = std::get<0>(GetParam());
  const bool asNobody = std::get<1>(GetParam());
  if (geteuid() != 0)
  {
    GTEST_SKIP() << "needs root to act as two users";
  }
  const int planter = TestUser("voxelmere-planter");
  ASSERT_GE(planter, 0) << "no second test user";
  const unsigned int victim = asNobody ? kNobody : 0;
  TempDir shared;
  TempDir mine;
  ASSERT_EQ(chmod(shared.Path().c_str(), 01777), 0);
  WriteVolume(Brain().GetPointer(), shared / "brain.mha");
  WriteText(shared / "notes.txt", "the user's notes\n");
  WriteVolume(Brain().GetPointer(), mine / "one.mha");
  WriteVolume(Other().GetPointer(), mine / "two.mha");
  WriteText(mine / "private.txt", "private\n");
  OwnAll(shared / "brain.mha", victim);
  OwnAll(shared / "notes.txt", victim);
  OwnAll(mine.Path(), victim);
  ASSERT_EQ(chmod(mine.Path().c_str(), 0700), 0);
  const std::string staging = shared / (".voxelmere-" + std::to_string(EndedPid()) + "-BBBBBB");
  row.plant(shared.Path(), mine.Path(), staging);
  struct stat info;
  if (lstat(staging.c_str(), &info) == 0)
  {
    OwnAll(staging, row.byOther ? static_cast<unsigned int>(planter) : victim);
  }
  if (lstat((shared / ".voxelmere-20240101-backup").c_str(), &info) == 0)
  {
    OwnAll(shared / ".voxelmere-20240101-backup", victim);
  }
  const std::map<std::string, std::string> before = Contents(shared.Path());
  const std::map<std::string, std::string> privateBefore = Contents(mine.Path());
  const Wrapper user(asNobody ? AsUser(kNobody) : "");
  const RunResult r = RunVoxelmere(shared.Path(), LoadAnswers("brain.mha") + "4\n2\nout.mha\n" + ExitAnswers(), 120,
                                   asNobody ? user.Path() : VOXELMERE_BINARY);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Image Written"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(".voxelmere-"), std::string::npos) << r.err;
  EXPECT_EQ(Changed(before, Without(Contents(shared.Path()), { "out.mha", "out.mha.jpg" })), "");
  EXPECT_EQ(Contents(mine.Path()), privateBefore);
  EXPECT_EQ(Contents(shared.Path()).size(), before.size() + 2);
}

INSTANTIATE_TEST_SUITE_P(Table, PlantedInASharedFolder,
                         ::testing::Combine(::testing::ValuesIn(kPlantedCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<PlantedCase, bool>> & info) {
                           return RowName(std::string(std::get<0>(info.param).what) +
                                          (std::get<1>(info.param) ? " as nobody" : " as root"));
                         });

// ---------------------------------------------------------------------------------------
// A pair's landing killed between its two renames (the .img new, the .hdr old), then what a
// user does before the next run there.
namespace
{
// A user of no privilege besides the writer, made for the test.
const unsigned int kStranger = 1u << 30;

struct AfterKillCase
{
  const char * what;
  unsigned int writer;                      // who wrote (and was killed)
  unsigned int loader;                      // who loads next (kStranger: a second test user)
  void (*meddle)(const std::string & dir);  // what happens in between
  const char * refusal;                     // the load is refused with this, else loads
  bool handCopy;                            // the folder then holds the hand copy
};

// A fresh 2-slice pair made elsewhere, copied over the names (cp writes into the files).
void
CopyFreshPair(const std::string & dir, const std::string & how)
{
  TempDir elsewhere;
  WriteVolume(MakeVolume(16, 16, 2, [](int x, int, int) { return static_cast<float>(x); }).GetPointer(),
              elsewhere / "out.hdr");
  const std::string command = how + " '" + elsewhere.Path() + "/out.hdr' '" + elsewhere.Path() + "/out.img' '" + dir + "/'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

const AfterKillCase kAfterKillCases[] = {
  { "a fresh pair copied over it by hand", 0, 0, [](const std::string & dir) { CopyFreshPair(dir, "cp"); }, nullptr,
    true },
  { "a fresh pair moved over it by hand", 0, 0, [](const std::string & dir) { CopyFreshPair(dir, "mv"); }, nullptr,
    true },
  { "the folder made read-only", kNobody, kNobody,
    [](const std::string & dir) { ASSERT_EQ(chmod(dir.c_str(), 0555), 0); },
    "Make the folder writable and load it again as the user who wrote it", false },
  { "another user loads there", kNobody, 0, [](const std::string &) {},
    "Make the folder writable and load it again as the user who wrote it (\"nobody\")", false },
  // Neither may open the writer's staging folder (0711): its journal is read by its name.
  { "a user of no privilege loads another user's mix", kNobody, kStranger,
    [](const std::string & dir) { ASSERT_EQ(chmod(dir.c_str(), 0755), 0); },
    "load it again as the user who wrote it (\"nobody\")", false },
  { "a user of no privilege loads root's mix", 0, kNobody,
    [](const std::string & dir) { ASSERT_EQ(chmod(dir.c_str(), 0755), 0); },
    "load it again as the user who wrote it (\"root\")", false },
};

class AfterAKilledLanding : public ::testing::TestWithParam<AfterKillCase>
{};
} // namespace

TEST_P(AfterAKilledLanding, NothingNewerIsReplacedAndAMixIsRefused)
{
  const AfterKillCase & row = GetParam();
  if (!CanTrace() || geteuid() != 0)
  {
    GTEST_SKIP() << "needs strace and root";
  }
  TempDir dir;
  WriteVolume(Brain().GetPointer(), dir / "brain.mha");
  WriteVolume(Other().GetPointer(), dir / "out.hdr");
  OwnAll(dir.Path(), row.writer);
  const std::map<std::string, std::string> before = Contents(dir.Path());
  // The second rename of the session (the header, after its .img) is met by SIGKILL.
  const Wrapper killed(Strace("-f -o /dev/null -e inject=rename:signal=KILL:when=2 " +
                              (row.writer != 0 ? AsUser(row.writer) : std::string())));
  const RunResult cut =
    RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + "4\n2\nout.hdr\n" + ExitAnswers(), 120, killed.Path());
  ASSERT_EQ(cut.status, 128 + SIGKILL) << cut.err;
  ASSERT_EQ(ReadText(dir / "out.hdr"), before.at("out.hdr"));
  ASSERT_NE(ReadText(dir / "out.img"), before.at("out.img"));
  row.meddle(dir.Path());
  const std::map<std::string, std::string> meddled = Contents(dir.Path());

  const int loaderId = row.loader == kStranger ? TestUser("voxelmere-planter") : static_cast<int>(row.loader);
  ASSERT_GE(loaderId, 0) << "no second test user";
  const Wrapper loader(loaderId != 0 ? AsUser(static_cast<unsigned int>(loaderId)) : "");
  const std::string loaderBinary = loaderId != 0 ? loader.Path() : VOXELMERE_BINARY;
  // Two loads (after a refused one the name is asked again) and a write there: the
  // interrupted write is said once.
  const std::string answers = row.refusal != nullptr
                                ? LoadAnswers("out.hdr") + LoadAnswers("brain.mha") + ExitAnswers()
                                : LoadAnswers("out.hdr") + "5\n16\n15\n1\n" + LoadAnswers("brain.mha") + "4\n2\nout.mha\n" +
                                    ExitAnswers();
  const RunResult r = RunVoxelmere(dir.Path(), answers, 120, loaderBinary);
  EXPECT_EQ(r.status, 0) << row.what << "\n" << r.err;
  EXPECT_EQ(StagingFolders(dir.Path()), 1) << row.what;
  if (row.refusal != nullptr)
  {
    EXPECT_NE(r.err.find("Could not read \"out.hdr\": a write of its files was cut short"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(row.refusal), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("/.voxelmere-"), std::string::npos) << r.err;
    EXPECT_EQ(CountOf(r.out, "Image Loaded into Scratch"), 1) << r.out;
    EXPECT_EQ(Changed(meddled, Contents(dir.Path())), "") << row.what;
    // Made writable, the writer's next load puts the old pair back.
    chmod(dir.Path().c_str(), 0755);
    const Wrapper writer(row.writer != 0 ? AsUser(row.writer) : "");
    const RunResult again = RunVoxelmere(dir.Path(), LoadAnswers("out.hdr") + ExitAnswers(), 120,
                                         row.writer != 0 ? writer.Path() : VOXELMERE_BINARY);
    EXPECT_NE(again.out.find("Image Loaded into Scratch"), std::string::npos) << again.err;
    EXPECT_EQ(Changed(before, Contents(dir.Path())), "") << row.what;
    EXPECT_EQ(StagingFolders(dir.Path()), 0) << row.what;
  }
  else
  {
    EXPECT_EQ(CountOf(r.out, "Image Loaded into Scratch"), 2) << r.err;
    EXPECT_EQ(CountOf(r.err, "was cut short, and its files have changed since"), 1) << r.err;
    EXPECT_EQ(Changed(meddled, Without(Contents(dir.Path()), { "out.mha", "out.mha.jpg" })), "") << row.what;
    EXPECT_EQ(ReadVolume(dir / "out.hdr")->GetLargestPossibleRegion().GetSize()[2], 2u) << row.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, AfterAKilledLanding, ::testing::ValuesIn(kAfterKillCases),
                         [](const ::testing::TestParamInfo<AfterKillCase> & info) { return RowName(info.param.what); });

// ---------------------------------------------------------------------------------------
// A pair's landing killed between its renames, then its writer's process number worn again
// by a live process when the writer's user loads there. Each run has a fresh process number
// space of its own (unshare), so numbers come round as they do on a busy machine.
namespace
{
struct WornCase
{
  const char * what;
  // A shell's script that starts the program ("$0") where a live process wears the number
  // N, written to the file F.
  std::string (*script)(long number);
};

const WornCase kWornCases[] = {
  { "by another process",
    [](long number) {
      return "while :; do sleep 600 & p=$!; [ \"$p\" -ge " + std::to_string(number) + " ] && break; kill \"$p\"; done; " +
             "echo \"$p\" > \"$F\"; exec \"$0\"";
    } },
  { "by the loader itself",
    [](long number) {
      return "p=1; while [ \"$p\" -lt " + std::to_string(number - 1) + " ]; do true & p=$!; wait \"$p\"; done; " +
             "exec 3<&0; \"$0\" <&3 3<&- & p=$!; echo \"$p\" > \"$F\"; wait \"$p\"";
    } },
};

class WriterNumberWornAgain : public ::testing::TestWithParam<WornCase>
{};

// The process number a staging folder in folder is named for, -1 when there is not one.
long
StagingNumber(const std::string & folder)
{
  long number = -1;
  if (DIR * dir = opendir(folder.c_str()))
  {
    while (dirent * entry = readdir(dir))
    {
      const std::string name = entry->d_name;
      if (name.rfind(".voxelmere-", 0) == 0)
      {
        number = std::strtol(name.c_str() + std::strlen(".voxelmere-"), nullptr, 10);
      }
    }
    closedir(dir);
  }
  return number;
}
} // namespace

TEST_P(WriterNumberWornAgain, TheWritersLoadPutsTheOldPairBack)
{
  const WornCase & row = GetParam();
  if (!CanTrace() || std::system("unshare -pf --mount-proc true > /dev/null 2>&1") != 0)
  {
    GTEST_SKIP() << "needs strace and process number spaces of their own";
  }
  TempDir dir;
  TempDir runs;
  WriteVolume(Brain().GetPointer(), dir / "brain.mha");
  WriteVolume(Other().GetPointer(), dir / "out.hdr");
  const std::map<std::string, std::string> before = Contents(dir.Path());
  const Wrapper killed("unshare -pf --mount-proc " + Strace("-f -o /dev/null -e inject=rename:signal=KILL:when=2"));
  RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + "4\n2\nout.hdr\n" + ExitAnswers(), 120, killed.Path());
  ASSERT_EQ(ReadText(dir / "out.hdr"), before.at("out.hdr"));
  ASSERT_NE(ReadText(dir / "out.img"), before.at("out.img"));
  const long number = StagingNumber(dir.Path());
  ASSERT_GT(number, 1);

  const std::string worn = runs / "worn";
  const Wrapper loader("env F='" + worn + "' unshare -pf --mount-proc sh -c '" + row.script(number) + "'");
  const RunResult r =
    RunVoxelmere(dir.Path(), LoadAnswers("out.hdr") + "4\n2\ncheck.mha\n" + ExitAnswers(), 120, loader.Path());
  ASSERT_EQ(std::atol(ReadText(worn).c_str()), number) << "the number was not worn again";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Image Written"), std::string::npos) << r.err;
  EXPECT_EQ(MaxDifference(ReadVolume(dir / "check.mha").GetPointer(), Other().GetPointer()), 0.0);
  EXPECT_EQ(Changed(before, Without(Contents(dir.Path()), { "check.mha", "check.mha.jpg" })), "");
  EXPECT_EQ(StagingFolders(dir.Path()), 0);
  EXPECT_EQ(r.err.find("cut short"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Table, WriterNumberWornAgain, ::testing::ValuesIn(kWornCases),
                         [](const ::testing::TestParamInfo<WornCase> & info) { return RowName(info.param.what); });

// ---------------------------------------------------------------------------------------
// Every format is finished and closed before it lands: traced, no write reaches a file after
// it appears under its final name.
namespace
{
struct TracedFormat
{
  std::string name;
  int pixelType; // of the pixel-type question
  bool oneSlice;
};

std::vector<TracedFormat>
TracedFormats()
{
  std::vector<TracedFormat> formats;
  for (const char * name : { "out.hdr", "out.mhd", "out.mha", "out.nii", "out.nii.gz", "out.hdr.gz", "out.gipl",
                             "out.gipl.gz", "out.nia", "out.nrrd", "out.nhdr", "out.vtk", "out.tif" })
  {
    formats.push_back({ name, 1, false });
  }
  for (const char * name : { "out.png", "out.jpg", "out.bmp" })
  {
    formats.push_back({ name, 3, true });
  }
  for (const ToolkitFormat & format : kToolkitFormats)
  {
    formats.push_back({ std::string("out") + format.suffix, format.pixelType, format.oneSlice });
  }
  return formats;
}

// The lines of an strace -y trace ("pid call(fd<path>, ...") whose write call reaches a file
// of folder itself (not one in a folder of it whose name starts with a dot).
std::string
WritesInto(const std::string & trace, const std::string & folder)
{
  std::string found;
  const std::string into = "<" + folder + "/";
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);)
  {
    const std::string::size_type space = line.find(' ');
    const std::string::size_type open = line.find('(');
    if (space == std::string::npos || open == std::string::npos || open < space ||
        line.substr(space + 1, open - space - 1).find("write") == std::string::npos)
    {
      continue;
    }
    std::string::size_type at = open + 1;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])))
    {
      ++at;
    }
    if (line.compare(at, into.size(), into) == 0 && at + into.size() < line.size() && line[at + into.size()] != '.')
    {
      found += line + "\n";
    }
  }
  return found;
}

class FinishedBeforeLanding : public ::testing::TestWithParam<TracedFormat>
{};
} // namespace

TEST_P(FinishedBeforeLanding, NoWriteReachesALandedFile)
{
  const TracedFormat & row = GetParam();
  if (!CanTrace())
  {
    GTEST_SKIP() << "strace cannot trace here";
  }
  TempDir dir;
  WriteVolume(MakeVolume(32, 32, row.oneSlice ? 1 : 16, [](int x, int y, int z) { return static_cast<float>((x * 7 + y * 3 + z) % 200); })
                .GetPointer(),
              dir / "noise.mha");
  const std::string trace = dir / ".trace";
  const Wrapper traced(Strace("-f -y -o '" + trace + "' -e trace=write,pwrite64,writev,pwritev,pwritev2,rename,renameat"));
  const RunResult r =
    RunVoxelmere(dir.Path(), LoadAnswers("noise.mha") + "10\n.hdr\n1\n1\n" + std::to_string(row.pixelType) + "\n1\n" +
                               "4\n2\n" + row.name + "\n" + ExitAnswers(),
                 300, traced.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Image Written"), std::string::npos) << r.err;
  const std::string text = ReadText(trace);
  EXPECT_NE(text.find(", \"./" + row.name + "\")"), std::string::npos)
    << "the file did not land by a rename";
  EXPECT_NE(text.find("<" + dir.Path() + "/.voxelmere-"), std::string::npos) << "the trace names no written file";
  // Every file is written in a staging folder: none into the folder itself.
  EXPECT_EQ(WritesInto(text, dir.Path()), "");
}

INSTANTIATE_TEST_SUITE_P(Table, FinishedBeforeLanding, ::testing::ValuesIn(TracedFormats()),
                         [](const ::testing::TestParamInfo<TracedFormat> & info) { return RowName(info.param.name); });

// Several runs load there at once after a pair's landing was killed between its renames:
// one puts it right while the others wait for the folder's lock, and every run loads the old
// pair whole (each writes what it loaded as check<i>.mha).
TEST(AfterAKilledLandingSeveralRuns, PutItRightOnce)
{
  if (!CanTrace())
  {
    GTEST_SKIP() << "strace cannot trace here";
  }
  TempDir dir;
  TempDir runs;
  WriteVolume(Brain().GetPointer(), dir / "brain.mha");
  WriteVolume(Other().GetPointer(), dir / "out.hdr");
  const std::map<std::string, std::string> before = Contents(dir.Path());
  const Wrapper killed(Strace("-f -o /dev/null -e inject=rename:signal=KILL:when=2"));
  const RunResult cut =
    RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + "4\n2\nout.hdr\n" + ExitAnswers(), 120, killed.Path());
  ASSERT_EQ(cut.status, 128 + SIGKILL) << cut.err;
  const std::vector<std::string> checks = { "1", "2", "3", "4" };
  for (const std::string & i : checks)
  {
    WriteText(runs / ("in" + i), LoadAnswers("out.hdr") + "4\n2\ncheck" + i + ".mha\n" + ExitAnswers());
  }
  const std::string command = "cd '" + dir.Path() + "' && for i in 1 2 3 4; do timeout 120 '" + VOXELMERE_BINARY +
                              "' < '" + runs.Path() + "/in'$i > '" + runs.Path() + "/out'$i 2> '" + runs.Path() +
                              "/err'$i & done; wait";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const std::string & i : checks)
  {
    EXPECT_NE(ReadText(runs / ("out" + i)).find("Image Written"), std::string::npos) << ReadText(runs / ("err" + i));
    EXPECT_EQ(MaxDifference(ReadVolume(dir / ("check" + i + ".mha")).GetPointer(), Other().GetPointer()), 0.0) << i;
  }
  EXPECT_EQ(Changed(before, Contents(dir.Path())), "");
  EXPECT_EQ(StagingFolders(dir.Path()), 0);
}
