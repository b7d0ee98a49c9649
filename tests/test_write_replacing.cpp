// Writing a result never destroys a good file: a write that fails part way leaves the file
// that stood under the name, and a write that succeeds replaces every file of the format.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

#include "Harness.h"
#include "shell/Failure.h"
#include "shell/Writer.h"

using namespace testkit;

namespace
{
Volume::Pointer
Brain()
{
  return MakeVolume(16, 16, 8, [](int x, int y, int z) { return static_cast<float>(x + 16 * y + 256 * z); });
}

Volume::Pointer
Other()
{
  return MakeVolume(6, 5, 4, [](int x, int, int) { return static_cast<float>(100 - x); });
}

long long
FileBytes(const std::string & path)
{
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

int
StagingFolders(const std::string & folder)
{
  int count = 0;
  if (DIR * dir = opendir(folder.c_str()))
  {
    while (dirent * entry = readdir(dir))
    {
      count += std::string(entry->d_name).rfind(".voxelmere-", 0) == 0 ? 1 : 0;
    }
    closedir(dir);
  }
  return count;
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
