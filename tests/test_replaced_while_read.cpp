// Loads while another process replaces the file being loaded: another session landing its
// writes (renames, a pair under the folder's lock), a Python writer renaming new versions in,
// and one rewriting the file in place, each alternating a float and an unsigned short version,
// as several sessions load the file at once. Every load is a whole version (its voxels
// compared) or a refusal, never a crash, a sanitizer report or a hang; a version replaced by
// rename is never refused. An MRC file renamed back and forth between a whole file and a
// header claiming 2048 x 2048 x 64 voxels, and a name flipped between a file and a FIFO by
// another user in a shared sticky folder, are loaded the same way.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "Harness.h"
#include "ToolkitFormats.h"
#include "WriteFixtures.h"
#include "itkNiftiImageIO.h"

using namespace testkit;

namespace
{
// How long a writer goes on, and the loaders with it.
constexpr int kWriterSeconds = 3;
constexpr int kLoaders = 3;

Volume::Pointer
Version(int which)
{
  return MakeVolume(32, 24, 8, [which](int x, int y, int z) {
    return static_cast<float>(which == 0 ? (x + 32 * y + 768 * z) % 5000 + 0.25f : 60000 - (7 * x + 3 * y + 11 * z));
  });
}

itk::ImageIOBase::Pointer
IOFor(const std::string & suffix)
{
  return suffix == ".mrc" ? MakeIO<itk::MRCImageIO>() : MakeIO<itk::NiftiImageIO>();
}

// The files of a name: a pair's two, else the one.
std::vector<std::string>
FilesOf(const std::string & name)
{
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".hdr") == 0)
  {
    return { name, name.substr(0, name.size() - 4) + ".img" };
  }
  return { name };
}

enum class Writer
{
  Landing, // another session writes the name (its files renamed in under the folder's lock)
  Renames, // Python writes each version beside the name and renames it in
  InPlace  // Python truncates the file and writes the other version into it
};

struct ReplacedCase
{
  const char * what;
  const char * suffix;
  Writer writer;
};

const ReplacedCase kReplacedCases[] = {
  { "NIfTI landed by another session", ".nii", Writer::Landing },
  { "NIfTI renamed in by Python", ".nii", Writer::Renames },
  { "NIfTI rewritten in place", ".nii", Writer::InPlace },
  { "pair landed by another session", ".hdr", Writer::Landing },
  { "pair rewritten in place", ".hdr", Writer::InPlace },
  { "MRC landed by another session", ".mrc", Writer::Landing },
  { "MRC renamed in by Python", ".mrc", Writer::Renames },
  { "MRC rewritten in place", ".mrc", Writer::InPlace },
};

// A Python loop over kWriterSeconds that puts version 0 and 1 of each file in turn at its
// name: renamed in from beside it, or written into it in place.
std::string
PythonWriter(const std::vector<std::string> & files, bool inPlace)
{
  std::string script = "import os, time\nfiles = [";
  for (const std::string & file : files)
  {
    script += "'" + file + "', ";
  }
  script += "]\nversions = [[open(v + f, 'rb').read() for f in files] for v in ('v0/', 'v1/')]\n"
            "end = time.time() + " + std::to_string(kWriterSeconds) + "\nk = 0\n"
            "while time.time() < end:\n"
            "    k += 1\n"
            "    for f, data in zip(files, versions[k % 2]):\n";
  script += inPlace ? "        with open(f, 'r+b') as out:\n"
                      "            out.truncate(0)\n"
                      "            out.write(data[:len(data) // 2])\n"
                      "            out.flush()\n"
                      "            out.write(data[len(data) // 2:])\n"
                    : "        with open('.' + f + '.new', 'wb') as out:\n"
                      "            out.write(data)\n"
                      "        os.replace('.' + f + '.new', f)\n";
  return script;
}

// What the loads saw.
struct Seen
{
  int whole = 0;
  int refused = 0;
  std::vector<std::string> faults;
};

// Loads name from a folder of its own under dir, as float, writing what it loaded as a
// MetaImage, in kLoaders sessions at once, again and again until writing is false (at least
// once each); every load must be versions[0] or [1], or (when refusals are allowed) refused.
Seen
LoadWhile(const TempDir & dir, const std::string & name, const std::vector<Volume::Pointer> & versions,
          const std::atomic<bool> & writing, bool refusalsAllowed, const std::string & binary = VOXELMERE_BINARY,
          int atLeast = 1)
{
  Seen seen;
  std::mutex guard;
  std::vector<std::thread> loaders;
  for (int loader = 0; loader < kLoaders; ++loader)
  {
    loaders.emplace_back([&, loader] {
      const std::string folder = dir / ("loader" + std::to_string(loader));
      mkdir(folder.c_str(), 0777);
      chmod(folder.c_str(), 0777);
      for (int run = 0; run < atLeast || writing; ++run)
      {
        std::remove((folder + "/seen.mha").c_str());
        const RunResult r =
          RunVoxelmere(folder, LoadAnswers("../" + name) + "4\n2\nseen.mha\n" + ExitAnswers(), 60, binary);
        std::string fault;
        bool whole = false;
        if (r.status != 0 && r.status != 1)
        {
          fault = "status " + std::to_string(r.status) + ": " + r.err;
        }
        else if (r.out.find("Image Loaded into Scratch") != std::string::npos)
        {
          const Volume::Pointer loaded = ReadVolume(folder + "/seen.mha");
          whole = MaxDifference(loaded, versions[0]) == 0.0 || MaxDifference(loaded, versions[1]) == 0.0;
          fault = whole ? "" : "loaded voxels of neither version";
        }
        else if (r.err.find("Could not read \"../" + name + "\": ") == std::string::npos &&
                 r.err.find("Could not open \"../" + name + "\": ") == std::string::npos)
        {
          fault = "neither loaded nor refused: " + r.err;
        }
        else if (!refusalsAllowed)
        {
          fault = "refused: " + r.err.substr(r.err.find("Could not read"));
        }
        if (r.err.find("voxelmere-read-") != std::string::npos)
        {
          fault += " (the private folder was named: " + r.err + ")";
        }
        const std::lock_guard<std::mutex> lock(guard);
        ++(whole ? seen.whole : seen.refused);
        if (!fault.empty())
        {
          seen.faults.push_back(fault);
        }
      }
    });
  }
  for (std::thread & loader : loaders)
  {
    loader.join();
  }
  return seen;
}

std::string
Faults(const Seen & seen)
{
  std::string text;
  for (const std::string & fault : seen.faults)
  {
    text += fault.substr(0, 400) + "\n";
  }
  return text;
}

// The loads' temporary folder, of the test's own: their private folders go there.
class OwnTemporaryFolder
{
public:
  explicit OwnTemporaryFolder(const TempDir & dir)
    : m_Path(dir / "tmp")
  {
    const char * old = std::getenv("TMPDIR");
    m_Old = old != nullptr ? old : "";
    mkdir(m_Path.c_str(), 0777);
    chmod(m_Path.c_str(), 01777);
    setenv("TMPDIR", m_Path.c_str(), 1);
  }
  ~OwnTemporaryFolder()
  {
    if (m_Old.empty())
    {
      unsetenv("TMPDIR");
    }
    else
    {
      setenv("TMPDIR", m_Old.c_str(), 1);
    }
  }
  // What is left in it.
  std::string Left() const
  {
    std::string names;
    if (DIR * folder = opendir(m_Path.c_str()))
    {
      while (dirent * entry = readdir(folder))
      {
        names += std::string(entry->d_name) == "." || std::string(entry->d_name) == ".." ? "" : entry->d_name + std::string(" ");
      }
      closedir(folder);
    }
    return names;
  }

private:
  std::string m_Path;
  std::string m_Old;
};

class ReplacedWhileRead : public ::testing::TestWithParam<ReplacedCase>
{};

TEST_P(ReplacedWhileRead, EveryLoadIsAWholeVersionOrARefusal)
{
  const ReplacedCase & row = GetParam();
  TempDir dir;
  const std::string name = std::string("out") + row.suffix;
  const std::vector<Volume::Pointer> versions = { Version(0), Version(1) };
  mkdir((dir / "v0").c_str(), 0755);
  mkdir((dir / "v1").c_str(), 0755);
  WriteWithIO<float>(versions[0], dir / ("v0/" + name), IOFor(row.suffix));
  WriteWithIO<unsigned short>(versions[1], dir / ("v1/" + name), IOFor(row.suffix));
  WriteWithIO<float>(versions[0], dir / name, IOFor(row.suffix));
  const OwnTemporaryFolder temporary(dir);
  std::atomic<bool> writing{ true };
  RunResult written;
  std::thread writer([&] {
    if (row.writer == Writer::Landing)
    {
      // The session's own write of each version in turn, as float and as unsigned short.
      std::string answers;
      for (int pass = 0; pass < 6; ++pass)
      {
        for (int which = 0; which < 2; ++which)
        {
          answers += std::string(answers.empty() ? "" : kBackToLoad) + LoadAnswers("v" + std::to_string(which) + "/" + name) +
                     OutputTypeAnswers(which == 0 ? 1 : 2) + "4\n2\n" + name + "\n";
        }
      }
      written = RunVoxelmere(dir.Path(), answers + ExitAnswers(), 120);
    }
    else
    {
      std::ofstream(dir / "writer.py") << PythonWriter(FilesOf(name), row.writer == Writer::InPlace);
      written.status = std::system(("cd '" + dir.Path() + "' && /usr/bin/python3 writer.py").c_str());
    }
    writing = false;
  });
  const Seen seen = LoadWhile(dir, name, versions, writing, row.writer == Writer::InPlace);
  writer.join();
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(CountOf(written.out, "Image Written"), row.writer == Writer::Landing ? 12 : 0) << written.err;
  EXPECT_TRUE(seen.faults.empty()) << seen.whole << " whole, " << seen.refused << " refused:\n" << Faults(seen);
  // Written in place all the time, a slow build's every load may meet a write.
  EXPECT_GT(row.writer == Writer::InPlace ? seen.whole + seen.refused : seen.whole, 0) << seen.refused << " refused";
  EXPECT_EQ(temporary.Left(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, ReplacedWhileRead, ::testing::ValuesIn(kReplacedCases),
                         [](const ::testing::TestParamInfo<ReplacedCase> & info) { return RowName(info.param.what); });

// An MRC name renamed in turn to a whole 2 x 2 x 1 file and to a 1 KB header claiming
// 2048 x 2048 x 64 floats: each load is the small file, or refused as cut short.
TEST(ReplacedWhileRead, AnMrcNameFlippedToAHugeClaimLoadsTheWholeFileOrIsRefused)
{
  TempDir dir;
  const std::string script = R"(
import struct, os, time
def mrc(path, nx, ny, nz, voxels):
    h = bytearray(1024)
    struct.pack_into('<4i', h, 0, nx, ny, nz, 2)
    struct.pack_into('<3i', h, 28, nx, ny, nz)
    struct.pack_into('<6f', h, 40, nx, ny, nz, 90, 90, 90)
    struct.pack_into('<3i', h, 64, 1, 2, 3)
    h[208:216] = b'MAP ' + b'\x44\x00\x00\x00'
    open(path, 'wb').write(bytes(h) + voxels)
mrc('small.mrc', 2, 2, 1, struct.pack('<4f', 1, 2, 3, 4))
mrc('huge.mrc', 2048, 2048, 64, bytes(16))
os.link('small.mrc', 'flip.mrc')
if os.environ.get('FLIP'):
    end = time.time() + )" + std::to_string(kWriterSeconds) + R"(
    while time.time() < end:
        for source in ('huge.mrc', 'small.mrc'):
            os.link(source, '.flip.new')
            os.replace('.flip.new', 'flip.mrc')
)";
  std::ofstream(dir / "flip.py") << script;
  ASSERT_EQ(std::system(("cd '" + dir.Path() + "' && /usr/bin/python3 flip.py").c_str()), 0);
  const Volume::Pointer small = MakeVolume(2, 2, 1, [](int x, int y, int) { return static_cast<float>(1 + x + 2 * y); });
  std::remove((dir / "flip.mrc").c_str());
  const OwnTemporaryFolder temporary(dir);
  std::atomic<bool> writing{ true };
  std::thread flipper([&] {
    std::system(("cd '" + dir.Path() + "' && FLIP=1 /usr/bin/python3 flip.py").c_str());
    writing = false;
  });
  const Seen seen = LoadWhile(dir, "flip.mrc", { small, small }, writing, true);
  flipper.join();
  EXPECT_TRUE(seen.faults.empty()) << seen.whole << " whole, " << seen.refused << " refused:\n" << Faults(seen);
  EXPECT_GT(seen.whole, 0) << seen.refused << " refused";
  EXPECT_EQ(temporary.Left(), "");
}

void
OwnAll(const std::string & path, unsigned int uid)
{
  const std::string command = "chown -hR " + std::to_string(uid) + ":" + std::to_string(uid) + " '" + path + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Another user flips a name in a shared sticky folder between a file and a FIFO: no load
// waits on the FIFO; each loads the file or is refused.
TEST(ReplacedWhileRead, ANameFlippedToAFifoByAnotherUserNeverHoldsALoad)
{
  if (geteuid() != 0)
  {
    GTEST_SKIP() << "needs root to act as two users";
  }
  const int planter = TestUser("voxelmere-planter");
  ASSERT_GE(planter, 0) << "no second test user";
  TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 01777), 0);
  const Volume::Pointer volume = Version(0);
  WriteVolume(volume, dir / "source.nii");
  chmod((dir / "source.nii").c_str(), 0644);
  WriteVolume(volume, dir / "flip.nii");
  OwnAll(dir / "flip.nii", static_cast<unsigned int>(planter));
  // The flipping goes on until every loader has loaded three times, however slow the build.
  const std::string script = R"(
import os, time
data = open('source.nii', 'rb').read()
end = time.time() + 300
while time.time() < end and not os.path.exists('stop'):
    with open('.file.new', 'wb') as out:
        out.write(data)
    os.replace('.file.new', 'flip.nii')
    if not os.path.exists('started'):
        open('started', 'w').close()
    time.sleep(0.001)
    os.mkfifo('.fifo.new')
    os.replace('.fifo.new', 'flip.nii')
    time.sleep(0.001)
)";
  std::ofstream(dir / "flip.py") << script;
  chmod((dir / "flip.py").c_str(), 0644);
  const OwnTemporaryFolder temporary(dir);
  std::thread flipper([&] {
    std::system(("cd '" + dir.Path() + "' && " + AsUser(static_cast<unsigned int>(planter)) + " /usr/bin/python3 flip.py").c_str());
  });
  for (int wait = 0; wait < 600 && !FileExists(dir / "started"); ++wait)
  {
    usleep(100000);
  }
  ASSERT_TRUE(FileExists(dir / "started"));
  std::atomic<bool> writing{ true };
  std::thread timer([&] {
    sleep(kWriterSeconds);
    writing = false;
  });
  const Seen seen = LoadWhile(dir, "flip.nii", { volume, volume }, writing, true, VOXELMERE_BINARY, 3);
  std::ofstream(dir / "stop").close();
  timer.join();
  flipper.join();
  EXPECT_TRUE(seen.faults.empty()) << seen.whole << " whole, " << seen.refused << " refused:\n" << Faults(seen);
  EXPECT_EQ(temporary.Left(), "");
}
} // namespace
