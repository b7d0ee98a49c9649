// Writing a result never destroys a good file: a write that fails part way leaves the file
// that stood under the name, and a write that succeeds replaces every file of the format.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/stat.h>

#include "Harness.h"
#include "WriteFixtures.h"
#include "base/Failure.h"
#include "files/Locks.h"
#include "files/Transaction.h"
#include "shell/Writer.h"

using namespace testkit;

namespace
{

long long
FileBytes(const std::string & path)
{
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}


// Runs the program with the size of every file it writes limited to limitKiB (the write
// then fails with EFBIG, as on a full disk; SIGXFSZ keeps its default action).
RunResult
RunWithFileLimit(const std::string & folder, const std::string & input, int limitKiB)
{
  {
    std::ofstream file(folder + "/.stdin", std::ios::binary);
    file << input;
  }
  std::ostringstream command;
  command << "cd '" << folder << "' && bash -c \"ulimit -f " << limitKiB << "; exec timeout -k 5 300 '"
          << VOXELMERE_BINARY << "'\" < .stdin > .stdout 2> .stderr";
  const int raw = std::system(command.str().c_str());
  RunResult result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  result.out = ReadText(folder + "/.stdout");
  result.err = ReadText(folder + "/.stderr");
  return result;
}
} // namespace

TEST(WriteReplacing, AFailedWriteLeavesTheOldFileAndNoStagingFolder)
{
  TempDir dir;
  std::ofstream(dir / "result.txt") << "the good result\n";
  EXPECT_THROW(WriteReplacing(dir / "result.txt",
                              [](const std::string & path) {
                                std::ofstream(path) << "half";
                                throw Failure("disk full");
                              }),
               Failure);
  EXPECT_EQ(ReadText(dir / "result.txt"), "the good result\n");
  EXPECT_EQ(StagingFolders(dir.Path()), 0);
}

namespace
{
// A written file that is not what was written, and what the refusal says of it (null: an
// exception of another kind passes through).
struct ProofCase
{
  const char * what;
  const char * name;
  std::function<void(const std::string &)> write;
  ReadBackProof readBack;
  const char * says;
};

void
WriteCutTo(const std::string & path, const std::string & cut, off_t bytes)
{
  WriteVolume(Brain().GetPointer(), path);
  ASSERT_EQ(truncate(cut.c_str(), bytes), 0) << cut;
}

const Volume::Pointer kWritten = Brain();

const ProofCase kProofCases[] = {
  { "a NIfTI file cut short", "out.nii", [](const std::string & path) { WriteCutTo(path, path, 1000); }, nullptr,
    "\"out.nii\" was cut short: its header claims 8192 bytes of voxel data, but \"out.nii\" holds only " },
  { "a pair's image file cut short", "out.hdr",
    [](const std::string & path) { WriteCutTo(path, path.substr(0, path.size() - 4) + ".img", 100); }, nullptr,
    "\"out.hdr\" was cut short: its header claims 8192 bytes of voxel data, but \"out.img\" holds only 100 (is the "
    "disk full?)" },
  { "a gzip stream cut short", "out.nii.gz", [](const std::string & path) { WriteCutTo(path, path, 300); }, nullptr,
    "\"out.nii.gz\" was cut short: its gzip stream holds " },
  { "a volume that reads back different", "out.vtk",
    [](const std::string & path) { WriteVolume(Other().GetPointer(), path); }, ReadBackAs(kWritten.GetPointer()),
    "\"out.vtk\" reads back different from the volume written (its voxels differ)" },
  { "memory running out while reading back", "out.vtk",
    [](const std::string & path) { WriteVolume(Brain().GetPointer(), path); },
    [](const std::string &, bool) { throw std::bad_alloc(); }, nullptr },
  { "a library's own exception while reading back", "out.vtk",
    [](const std::string & path) { WriteVolume(Brain().GetPointer(), path); }, [](const std::string &, bool) { throw 42; },
    nullptr },
};

class UnprovenWrite : public ::testing::TestWithParam<ProofCase>
{};
} // namespace

TEST_P(UnprovenWrite, SaysWhyAndLeavesTheOldFileAndNoStagingFolder)
{
  const ProofCase & row = GetParam();
  TempDir dir;
  WriteVolume(Other().GetPointer(), dir / row.name);
  const std::map<std::string, std::string> before = Contents(dir.Path());
  try
  {
    WriteReplacing(dir / row.name, row.write, row.readBack);
    ADD_FAILURE() << row.what << ": the write was not refused";
  }
  catch (const Failure & e)
  {
    ASSERT_NE(row.says, nullptr) << e.what();
    EXPECT_NE(std::string(e.what()).find(row.says), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("; the files that stood there are unchanged."), std::string::npos) << e.what();
  }
  catch (...)
  {
    EXPECT_EQ(row.says, nullptr) << row.what;
  }
  EXPECT_EQ(Changed(before, Contents(dir.Path())), "") << row.what;
  EXPECT_EQ(StagingFolders(dir.Path()), 0) << row.what;
}

INSTANTIATE_TEST_SUITE_P(Table, UnprovenWrite, ::testing::ValuesIn(kProofCases),
                         [](const ::testing::TestParamInfo<ProofCase> & info) { return RowName(info.param.what); });

TEST(WriteReplacing, EveryFileOfTheFormatLandsBesideTheName)
{
  TempDir dir;
  WriteVolume(Other().GetPointer(), dir / "pair.hdr");
  WriteReplacing(dir / "pair.hdr", [](const std::string & path) { WriteVolume(Brain().GetPointer(), path); });
  EXPECT_EQ(MaxDifference(ReadVolume(dir / "pair.hdr").GetPointer(), Brain().GetPointer()), 0.0);
  EXPECT_EQ(FileBytes(dir / "pair.img"), 16 * 16 * 8 * 4);
  EXPECT_EQ(StagingFolders(dir.Path()), 0);
}

TEST(WriteReplacing, RefusesAFolderThatDoesNotExistOrIsAFile)
{
  TempDir dir;
  std::ofstream(dir / "plain") << "x";
  for (const std::string & name : { dir / "missing/out.mha", dir / "plain/out.mha", dir / "folder/" })
  {
    EXPECT_THROW(WriteReplacing(name, [](const std::string & path) { std::ofstream(path) << "x"; }), Failure) << name;
  }
  EXPECT_EQ(ReadText(dir / "plain"), "x");
}

// The write-out entry over the files of an earlier, different volume: every file of each
// format is replaced, and the result reads back as the scratch image.
TEST(WriteReplacing, WriteOutReplacesPairsAndDataFiles)
{
  for (const std::string name : { "out.hdr", "out.mhd", "out.mha", "out.nii" })
  {
    TempDir dir;
    WriteVolume(Brain().GetPointer(), dir / "brain.mha");
    WriteVolume(Other().GetPointer(), dir / name);
    const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + "4\n2\n" + name + "\n" + ExitAnswers());
    ASSERT_EQ(r.status, 0) << name << "\n" << r.err;
    EXPECT_NE(r.out.find("Image Written"), std::string::npos) << name;
    EXPECT_EQ(MaxDifference(ReadVolume(dir / name).GetPointer(), Brain().GetPointer()), 0.0) << name;
    EXPECT_TRUE(FileExists(dir / (name + ".jpg"))) << name;
    EXPECT_EQ(StagingFolders(dir.Path()), 0) << name;
    if (name == "out.mhd")
    {
      EXPECT_NE(ReadText(dir / name).find("ElementDataFile = out.raw\n"), std::string::npos) << ReadText(dir / name);
    }
  }
}

// The toolkit's NRRD, VTK and TIFF writers leak their buffers when a write fails under
// them: while this lives the program runs without the sanitizer's leak check.
class ToolkitLeaksAllowed
{
public:
  ToolkitLeaksAllowed()
  {
    const char * options = std::getenv("ASAN_OPTIONS");
    m_Had = options != nullptr;
    m_Old = m_Had ? options : "";
    setenv("ASAN_OPTIONS", (m_Old + (m_Had ? ":" : "") + "detect_leaks=0").c_str(), 1);
  }
  ~ToolkitLeaksAllowed()
  {
    if (m_Had)
    {
      setenv("ASAN_OPTIONS", m_Old.c_str(), 1);
    }
    else
    {
      unsetenv("ASAN_OPTIONS");
    }
  }
  ToolkitLeaksAllowed(const ToolkitLeaksAllowed &) = delete;
  ToolkitLeaksAllowed & operator=(const ToolkitLeaksAllowed &) = delete;

private:
  bool m_Had = false;
  std::string m_Old;
};

// Voxels that gzip cannot squeeze much: a write of them is cut off by a limit below their size.
Volume::Pointer
Noise(unsigned int sx, unsigned int sy, unsigned int sz)
{
  return MakeVolume(sx, sy, sz, [](int x, int y, int z) {
    const unsigned int h = (static_cast<unsigned int>(x) * 73856093u) ^ (static_cast<unsigned int>(y) * 19349663u) ^
                           (static_cast<unsigned int>(z) * 83492791u);
    return static_cast<float>((h * 2654435761u) % 1000003u) / 7.0f;
  });
}

// Every name the program writes with its own format (and companions).
const std::vector<std::string> kFormats = { "out.hdr",  "out.img",     "out.mhd",     "out.mha",  "out.nii",
                                            "out.nii.gz", "out.img.gz", "out.hdr.gz", "out.gipl", "out.gipl.gz",
                                            "out.nia",  "out.nrrd",    "out.nhdr",    "out.vtk",  "out.tif" };

// The failed write's report: the typed name and no staging path, no "Image Written", and
// the session goes on to the display that follows.
void
ExpectRefusedWrite(const RunResult & r, const std::string & name)
{
  EXPECT_NE(r.err.find("Cannot write \"" + name + "\""), std::string::npos) << name << "\n" << r.err;
  EXPECT_EQ(r.err.find(".voxelmere-"), std::string::npos) << name << "\n" << r.err;
  EXPECT_EQ(r.out.find("Image Written"), std::string::npos) << name;
  EXPECT_NE(r.out.find("Autogen filename: "), std::string::npos) << name << ": the session does not go on";
}

// A write that the file size limit cuts off part way: the message says so, "Image Written"
// is not printed, every earlier file stands byte for byte and the session goes on.
TEST(WriteReplacing, AWriteCutOffPartWayLeavesTheEarlierFiles)
{
  const ToolkitLeaksAllowed leaks;
  for (const std::string & name : kFormats)
  {
    TempDir dir;
    // 64 KiB of voxels; 16 KiB lets the headers through and cuts the voxels.
    WriteVolume(Noise(32, 32, 16).GetPointer(), dir / "noise.mha");
    WriteVolume(Other().GetPointer(), dir / name);
    const std::map<std::string, std::string> before = Contents(dir.Path());
    const RunResult r =
      RunWithFileLimit(dir.Path(), LoadAnswers("noise.mha") + "4\n2\n" + name + "\n" + "7\n\n" + ExitAnswers(), 16);
    EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
    ExpectRefusedWrite(r, name);
    EXPECT_EQ(Changed(before, Contents(dir.Path())), "") << name;
    EXPECT_EQ(StagingFolders(dir.Path()), 0) << name;
  }
}

// With room for every file each format writes whole, and the new volume reads back.
TEST(WriteReplacing, EveryFormatIsProvenWholeAndLands)
{
  for (const std::string & name : kFormats)
  {
    TempDir dir;
    WriteVolume(Noise(32, 32, 16).GetPointer(), dir / "noise.mha");
    const RunResult r = RunWithFileLimit(dir.Path(), LoadAnswers("noise.mha") + "4\n2\n" + name + "\n" + ExitAnswers(), 1024);
    EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
    EXPECT_NE(r.out.find("Image Written"), std::string::npos) << name << "\n" << r.err;
    EXPECT_EQ(StagingFolders(dir.Path()), 0) << name;
    if (name != "out.nia")
    {
      EXPECT_EQ(MaxDifference(ReadVolume(dir / name).GetPointer(), Noise(32, 32, 16).GetPointer()), 0.0) << name;
    }
  }
}

// A sweep writes every combination's volume pair and preview whole.
TEST(WriteReplacing, SweepResultsLandWhole)
{
  TempDir dir;
  WriteVolume(Brain().GetPointer(), dir / "brain.mha");
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + "6\n1\n-1\n-1\n-1\n-1\n0\n2\n1\n-1\n-1\n-1\n-1\n4\n4\n" +
                                                 ExitAnswers());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char * start : { "0", "1", "2" })
  {
    const std::string name = std::string("brainR1FEx-1_-1_") + start + "_-1_-1_4_.hdr";
    ASSERT_TRUE(FileExists(dir / name)) << name << "\n" << r.out;
    EXPECT_TRUE(FileExists(dir / (name.substr(0, name.size() - 4) + ".img"))) << name;
    EXPECT_TRUE(FileExists(dir / (name + ".jpg"))) << name;
    EXPECT_EQ(ReadVolume(dir / name)->GetLargestPossibleRegion().GetSize()[2], 4u) << name;
  }
  EXPECT_EQ(StagingFolders(dir.Path()), 0);
}

namespace
{
// Starts the program in folder on input, its output in .stdout and .stderr; returns its pid.
pid_t
StartVoxelmere(const std::string & folder, const std::string & input, const std::string & tag)
{
  {
    std::ofstream file(folder + "/.stdin" + tag, std::ios::binary);
    file << input;
  }
  const std::string command = "cd '" + folder + "' && exec '" + VOXELMERE_BINARY + "' < .stdin" + tag + " > .stdout" +
                              tag + " 2> .stderr" + tag;
  const pid_t pid = fork();
  if (pid == 0)
  {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  return pid;
}

// Waits for the started program: its exit status, or 128 + the signal that ended it.
int
Finish(pid_t pid)
{
  int raw = 0;
  waitpid(pid, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// The staged files of the writes in progress in folder, each with its size.
std::map<std::string, long long>
StagedFiles(const std::string & folder)
{
  std::map<std::string, long long> files;
  if (DIR * dir = opendir(folder.c_str()))
  {
    while (dirent * entry = readdir(dir))
    {
      const std::string name = entry->d_name;
      if (name.rfind(".voxelmere-", 0) == 0)
      {
        if (DIR * staged = opendir((folder + "/" + name + "/new").c_str()))
        {
          while (dirent * file = readdir(staged))
          {
            if (file->d_name[0] != '.')
            {
              files[name + "/" + file->d_name] = FileBytes(folder + "/" + name + "/new/" + file->d_name);
            }
          }
          closedir(staged);
        }
      }
    }
    closedir(dir);
  }
  return files;
}

// Polls until ready() holds (true) or about 30 seconds have passed (false).
bool
WaitFor(const std::function<bool()> & ready)
{
  for (int i = 0; i < 30000; ++i)
  {
    if (ready())
    {
      return true;
    }
    usleep(1000);
  }
  return false;
}

// A small tmpfs mounted on a fresh folder, unmounted at the end; Mounted() is false where
// mounting is not permitted.
class SmallFileSystem
{
public:
  explicit SmallFileSystem(const std::string & path)
    : m_Path(path)
  {
    mkdir(path.c_str(), 0755);
    m_Mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=800k") == 0;
  }
  ~SmallFileSystem()
  {
    if (m_Mounted)
    {
      umount2(m_Path.c_str(), MNT_DETACH);
    }
  }
  SmallFileSystem(const SmallFileSystem &) = delete;
  SmallFileSystem & operator=(const SmallFileSystem &) = delete;
  bool Mounted() const { return m_Mounted; }

private:
  std::string m_Path;
  bool m_Mounted = false;
};

bool
SetImmutable(const std::string & path, bool on)
{
  const std::string command = std::string("chattr ") + (on ? "+i" : "-i") + " '" + path + "' 2> /dev/null";
  return std::system(command.c_str()) == 0;
}
} // namespace

// A write onto a full file system (an 800 KB tmpfs holding a 512 KB input): refused with
// a message, every file that stood there unchanged byte for byte.
TEST(WriteReplacing, AFullFileSystemLeavesTheEarlierFiles)
{
  TempDir dir;
  SmallFileSystem small(dir / "small");
  if (!small.Mounted())
  {
    GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  }
  const std::string folder = dir / "small";
  const ToolkitLeaksAllowed leaks;
  WriteVolume(Noise(64, 64, 32).GetPointer(), folder + "/noise.mha");
  for (const std::string name : { "out.nii.gz", "out.hdr", "out.gipl.gz", "out.nrrd", "out.img.gz" })
  {
    WriteVolume(Other().GetPointer(), folder + "/" + name);
    const std::map<std::string, std::string> before = Contents(folder);
    const RunResult r = RunVoxelmere(folder, LoadAnswers("noise.mha") + "4\n2\n" + name + "\n" + "7\n\n" + ExitAnswers());
    EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
    ExpectRefusedWrite(r, name);
    EXPECT_EQ(Changed(before, Contents(folder)), "") << name;
    EXPECT_EQ(StagingFolders(folder), 0) << name;
  }
}

// An old companion that cannot be replaced (immutable): the write is refused before
// anything lands and the old pair stands byte for byte.
TEST(WriteReplacing, AnUnreplaceableCompanionLeavesTheOldPair)
{
  TempDir dir;
  WriteVolume(Brain().GetPointer(), dir / "brain.mha");
  WriteVolume(Other().GetPointer(), dir / "out.hdr");
  if (!SetImmutable(dir / "out.img", true))
  {
    GTEST_SKIP() << "the file system does not take the immutable attribute";
  }
  const std::map<std::string, std::string> before = Contents(dir.Path());
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + "4\n2\nout.hdr\n" + "7\n\n" + ExitAnswers());
  SetImmutable(dir / "out.img", false);
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectRefusedWrite(r, "out.hdr");
  EXPECT_NE(r.err.find("\"./out.img\" cannot be replaced"), std::string::npos) << r.err;
  EXPECT_EQ(Changed(before, Contents(dir.Path())), "");
  EXPECT_EQ(StagingFolders(dir.Path()), 0);
}

// A pair whose second file cannot be moved into place after the first has landed: the
// first is put back, so the old pair stands byte for byte.
TEST(WriteReplacing, APairThatFailsHalfWayIsPutBack)
{
  TempDir dir;
  WriteVolume(Other().GetPointer(), dir / "out.hdr");
  const std::map<std::string, std::string> before = Contents(dir.Path());
  std::string staged;
  bool immutable = false;
  try
  {
    // The header lands after its image file; an immutable staged header cannot be renamed.
    WriteReplacing(dir / "out.hdr", [&](const std::string & path) {
      WriteVolume(Brain().GetPointer(), path);
      staged = path;
      immutable = SetImmutable(path, true);
    });
    ADD_FAILURE() << "the write was not refused";
  }
  catch (const Failure & e)
  {
    EXPECT_NE(std::string(e.what()).find("the files that stood there are unchanged"), std::string::npos) << e.what();
  }
  SetImmutable(staged, false);
  if (!immutable)
  {
    GTEST_SKIP() << "the file system does not take the immutable attribute";
  }
  EXPECT_EQ(Changed(before, Contents(dir.Path())), "");
}

// A second instance holds the folder's lock in the middle of its write: nothing lands
// until it lets go, then two instances writing the same pair end with one whole pair.
TEST(WriteReplacing, WritersOfOneNameLandOneAfterTheOther)
{
  TempDir dir;
  WriteVolume(Brain().GetPointer(), dir / "brain.mha");
  WriteVolume(Other().GetPointer(), dir / "other.mha");
  WriteVolume(Other().GetPointer(), dir / "out.hdr");
  const std::map<std::string, std::string> before = Contents(dir.Path());
  const int lock = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const pid_t first = StartVoxelmere(dir.Path(), LoadAnswers("brain.mha") + "4\n2\nout.hdr\n" + ExitAnswers(), "1");
  const pid_t second = StartVoxelmere(dir.Path(), LoadAnswers("other.mha") + "4\n2\nout.hdr\n" + ExitAnswers(), "2");
  // Both have staged their whole pair and wait for the lock.
  const bool staged = WaitFor([&dir]() {
    int whole = 0;
    for (const auto & file : StagedFiles(dir.Path()))
    {
      whole += file.second == 16 * 16 * 8 * 4 || file.second == 6 * 5 * 4 * 4 ? 1 : 0;
    }
    return whole == 2;
  });
  usleep(200000);
  EXPECT_TRUE(staged);
  EXPECT_EQ(Changed(before, Contents(dir.Path())), "") << "a pair landed while another instance held the lock";
  close(lock);
  EXPECT_EQ(Finish(first), 0);
  EXPECT_EQ(Finish(second), 0);
  EXPECT_EQ(CountOf(ReadText(dir / ".stdout1") + ReadText(dir / ".stdout2"), "Image Written"), 2);
  const Volume::Pointer landed = ReadVolume(dir / "out.hdr");
  const Volume::Pointer wanted = landed->GetLargestPossibleRegion().GetSize()[0] == 16 ? Brain() : Other();
  EXPECT_EQ(MaxDifference(landed.GetPointer(), wanted.GetPointer()), 0.0);
  EXPECT_EQ(FileBytes(dir / "out.img"),
            static_cast<long long>(wanted->GetLargestPossibleRegion().GetNumberOfPixels() * sizeof(float)));
  EXPECT_EQ(StagingFolders(dir.Path()), 0);
}

// Another user holds the folder's lock (flock, as any user who may open the folder can): a
// write there waits, says who holds it, and lands once it is let go.
TEST(WriteReplacing, AFolderLockedByAnotherUserIsWaitedForAndItsHolderNamed)
{
  if (geteuid() != 0)
  {
    GTEST_SKIP() << "needs root to act as two users";
  }
  const int other = TestUser("voxelmere-planter");
  ASSERT_GE(other, 0) << "no second test user";
  TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 01777), 0);
  WriteVolume(Brain().GetPointer(), dir / "brain.mha");
  // flock keeps the lock itself (-o: not its command), in a process group of its own.
  const std::string command = AsUser(static_cast<unsigned int>(other)) + " flock -o '" + dir.Path() + "' sleep 600";
  const pid_t holder = fork();
  if (holder == 0)
  {
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(WaitFor([&dir]() {
    const int fd = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
  }));
  const std::string named = "the user \"voxelmere-planter\" (process " + std::to_string(holder) + ", \"flock\")";
  const pid_t writer = StartVoxelmere(dir.Path(), LoadAnswers("brain.mha") + "4\n2\nout.mha\n" + ExitAnswers(), "");
  const bool told = WaitFor([&dir]() { return ReadText(dir / ".stderr").find("is locked") != std::string::npos; });
  EXPECT_TRUE(told);
  EXPECT_NE(ReadText(dir / ".stderr").find("The folder \".\" is locked by " + named + ": waiting for it, a minute at most."),
            std::string::npos)
    << ReadText(dir / ".stderr");
  EXPECT_FALSE(FileExists(dir / "out.mha"));
  {
    // What a write refused after the whole wait names.
    const FolderLock probe(dir.Path(), false);
    EXPECT_TRUE(probe.Refused());
    EXPECT_EQ(probe.Holder(), named);
  }
  kill(-holder, SIGTERM);
  Finish(holder);
  EXPECT_EQ(Finish(writer), 0);
  EXPECT_NE(ReadText(dir / ".stdout").find("Image Written"), std::string::npos) << ReadText(dir / ".stderr");
  EXPECT_EQ(MaxDifference(ReadVolume(dir / "out.mha").GetPointer(), Brain().GetPointer()), 0.0);
  EXPECT_EQ(StagingFolders(dir.Path()), 0);
}

// SIGINT, SIGTERM and SIGHUP in the middle of a long write end the program with the
// signal's status, leave no staging folder and every earlier file byte for byte.
TEST(WriteReplacing, ASignalDuringAWriteRemovesTheStagingFolder)
{
  TempDir dir;
  WriteVolume(Noise(200, 200, 100).GetPointer(), dir / "noise.mha");
  WriteVolume(Other().GetPointer(), dir / "out.nii.gz");
  const std::map<std::string, std::string> before = Contents(dir.Path());
  for (const int signal : { SIGINT, SIGTERM, SIGHUP })
  {
    const pid_t pid = StartVoxelmere(dir.Path(), LoadAnswers("noise.mha") + "4\n2\nout.nii.gz\n" + ExitAnswers(), "");
    const bool writing = WaitFor([&dir]() { return !StagedFiles(dir.Path()).empty(); });
    EXPECT_TRUE(writing) << signal;
    kill(pid, signal);
    EXPECT_EQ(Finish(pid), 128 + signal) << ReadText(dir / ".stderr");
    EXPECT_EQ(ReadText(dir / ".stdout").find("Image Written"), std::string::npos) << signal << ": the write finished first";
    EXPECT_EQ(StagingFolders(dir.Path()), 0) << signal;
    EXPECT_EQ(Changed(before, Contents(dir.Path())), "") << signal;
  }
}

// Staging folders a killed run left are removed by a later write there once their writer
// is gone, whatever process has its number now; a live instance's, and one holding files
// set aside with no record of their landing, are kept.
TEST(WriteReplacing, LeftoversOfEndedRunsAreRemoved)
{
  TempDir dir;
  WriteVolume(Brain().GetPointer(), dir / "brain.mha");
  WriteVolume(Noise(200, 200, 100).GetPointer(), dir / "noise.mha");
  // A run killed while the toolkit writes its file.
  const pid_t killed = StartVoxelmere(dir.Path(), LoadAnswers("noise.mha") + "4\n2\nout.nii.gz\n" + ExitAnswers(), "");
  ASSERT_TRUE(WaitFor([&dir]() { return !StagedFiles(dir.Path()).empty(); }));
  kill(killed, SIGKILL);
  EXPECT_EQ(Finish(killed), 128 + SIGKILL);
  ASSERT_EQ(StagingFolders(dir.Path()), 1);
  const auto killedFiles = StagedFiles(dir.Path());
  // A live instance, stopped while the toolkit writes its file.
  const pid_t running = StartVoxelmere(dir.Path(), LoadAnswers("noise.mha") + "4\n2\nlive.nii.gz\n" + ExitAnswers(), "live");
  ASSERT_TRUE(WaitFor([&dir, &killedFiles]() {
    for (const auto & file : StagedFiles(dir.Path()))
    {
      if (killedFiles.count(file.first) == 0)
      {
        return true;
      }
    }
    return false;
  }));
  kill(running, SIGSTOP);
  std::string live;
  for (const auto & file : StagedFiles(dir.Path()))
  {
    live = killedFiles.count(file.first) == 0 ? dir / file.first.substr(0, file.first.find('/')) : live;
  }
  const auto leftover = [&dir](pid_t pid, const std::string & tail, const std::string & file) {
    const std::string folder = dir / (".voxelmere-" + std::to_string(pid) + "-" + tail);
    MakeStagingShape(folder);
    mkdir((folder + "/new").c_str(), 0700);
    std::ofstream(folder + "/" + file) << "partial";
    return folder;
  };
  // Named for a live process (this one) that is no writer of it.
  const std::string worn = leftover(getpid(), "BBBBBB", "new/out.nii");
  const std::string kept = leftover(EndedPid(), "CCCCCC", "old/out.img");
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + "4\n2\nout.mha\n" + ExitAnswers());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Image Written"), std::string::npos);
  EXPECT_EQ(StagingFolders(dir.Path()), 2);
  EXPECT_TRUE(FileExists(live + "/new/live.nii.gz")) << live;
  EXPECT_FALSE(FileExists(worn));
  EXPECT_TRUE(FileExists(kept + "/old/out.img"));
  kill(running, SIGCONT);
  EXPECT_EQ(Finish(running), 0);
  EXPECT_NE(ReadText(dir / ".stdoutlive").find("Image Written"), std::string::npos) << ReadText(dir / ".stderrlive");
  EXPECT_EQ(StagingFolders(dir.Path()), 1);
}
