// The plugin's formats read and written in the helper, where their libraries' faults cannot
// end the session: damaged JPEG 2000 files, cut-short DICOM files, DICOM, HDF5 and MINC
// writes under a file-size limit and onto a full file system, and plugins that do not
// belong to the program (another build, truncated, crashing as they open).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Harness.h"
#include "ToolkitFormats.h"
#include "WriteFixtures.h"
#include "base/BuildId.h"

using namespace testkit;

namespace
{
std::string
Bytes(const std::string & path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void
WriteBytes(const std::string & path, const std::string & bytes)
{
  std::ofstream(path, std::ios::binary) << bytes;
}

// Whether a run ended by itself (not by a signal or the harness's time-out).
bool
EndedByItself(const RunResult & r)
{
  return r.status >= 0 && r.status < 124;
}
} // namespace

// Mutants of a small JPEG 2000 picture (bytes changed, runs zeroed, cut short), each loaded in
// a session of its own: every one ends as a loaded image or a refusal naming it, the session
// ending normally.
TEST(PluginHelper, DamagedJpeg2000FilesLoadOrAreRefused)
{
  TempDir dir;
  const Volume::Pointer picture =
    MakeVolume(40, 30, 1, [](int x, int y, int) { return static_cast<float>((x * 7 + y * 13) % 256); });
  WriteWithIO<unsigned char>(picture, dir / "seed.jp2", itk::JPEG2000ImageIO::New());
  const std::string seed = Bytes(dir / "seed.jp2");
  ASSERT_GT(seed.size(), 100u);
  std::mt19937 random(26);
  std::vector<std::string> mutants;
  for (int k = 0; k < 369; ++k)
  {
    std::string bytes = seed;
    std::uniform_int_distribution<std::size_t> at(0, bytes.size() - 1);
    switch (k % 3)
    {
      case 0: // a few bytes changed
        for (int n = 0; n < 1 + k % 4; ++n)
        {
          bytes[at(random)] = static_cast<char>(random());
        }
        break;
      case 1: // a run of bytes zeroed or set
      {
        const std::size_t start = at(random);
        for (std::size_t i = start; i < std::min(bytes.size(), start + 8); ++i)
        {
          bytes[i] = (k & 8) ? '\xff' : '\0';
        }
        break;
      }
      default: // cut short
        bytes.resize(std::max<std::size_t>(1, at(random)));
        break;
    }
    mutants.push_back(bytes);
  }
  // Some mutants keep the decoder busy for a minute: they are refused at a short limit.
  setenv("VOXELMERE_HELPER_TIME_LIMIT", "5", 1);
  std::vector<RunResult> results(mutants.size());
  std::atomic<std::size_t> next{ 0 };
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
  {
    workers.emplace_back([&] {
      for (std::size_t k = next++; k < mutants.size(); k = next++)
      {
        const std::string folder = dir / ("m" + std::to_string(k));
        mkdir(folder.c_str(), 0755);
        WriteBytes(folder + "/mutant.jp2", mutants[k]);
        results[k] = RunVoxelmere(folder, LoadAnswers("mutant.jp2") + ExitAnswers(), 120);
      }
    });
  }
  for (std::thread & worker : workers)
  {
    worker.join();
  }
  unsetenv("VOXELMERE_HELPER_TIME_LIMIT");
  for (std::size_t k = 0; k < mutants.size(); ++k)
  {
    const RunResult & r = results[k];
    EXPECT_TRUE(EndedByItself(r)) << "mutant " << k << ": status " << r.status << "\n" << r.err;
    const bool loaded = r.out.find("Image Loaded into Scratch") != std::string::npos;
    const bool refused = r.err.find("read \"mutant.jp2\"") != std::string::npos;
    EXPECT_TRUE(loaded || refused) << "mutant " << k << "\n" << r.out << r.err;
  }
}

// Cut-short DICOM files, scanner files of nibabel's test data and the toolkit's own
// multi-frame file: refused as cut short, the session going on.
TEST(PluginHelper, CutShortDicomFilesAreRefused)
{
  struct Case
  {
    const char * what;
    double kept; // the part of the file kept
  };
  const Case cases[] = { { "nibabel", 0.5 }, { "nibabel", 0.8 }, { "toolkit", 0.6 } };
  TempDir dir;
  WriteWithIO<unsigned short>(MakeVolume(24, 16, 12, [](int x, int y, int z) { return static_cast<float>(x + y + z); }),
                              dir / "toolkit.dcm", itk::GDCMImageIO::New());
  ASSERT_EQ(Shell("cp /usr/lib/python3/dist-packages/nibabel/nicom/tests/data/0.dcm " + (dir / "nibabel.dcm")), 0);
  WriteVolume(Brain(), dir / "brain.mha");
  std::string answers;
  for (std::size_t i = 0; i < sizeof(cases) / sizeof(*cases); ++i)
  {
    const std::string whole = Bytes(dir / (std::string(cases[i].what) + ".dcm"));
    WriteBytes(dir / ("cut" + std::to_string(i) + ".dcm"),
               whole.substr(0, static_cast<std::size_t>(static_cast<double>(whole.size()) * cases[i].kept)));
    answers += LoadAnswers("cut" + std::to_string(i) + ".dcm");
  }
  const RunResult r = RunVoxelmere(dir.Path(), answers + LoadAnswers("brain.mha") + ExitAnswers());
  EXPECT_EQ(r.status, 0) << r.err;
  for (std::size_t i = 0; i < sizeof(cases) / sizeof(*cases); ++i)
  {
    EXPECT_NE(r.err.find("read \"cut" + std::to_string(i) + ".dcm\": its header claims"), std::string::npos)
      << cases[i].what << " " << cases[i].kept << "\n"
      << r.err;
  }
  EXPECT_EQ(CountOf(r.out, "Image Loaded into Scratch"), 1) << r.out;
}

// A DICOM, HDF5 or MINC write under a file-size limit or onto a full tmpfs: refused (by
// the room check, or as the helper's write failed or crashed), the old file unchanged, no
// staging folder left, and the session goes on to load a DICOM file larger than the limit.
TEST(PluginHelper, WritesWithoutRoomFailWithTheSessionGoingOn)
{
  struct Case
  {
    const char * name;
    int pixelType;
    bool fullDisk; // else a file-size limit
  };
  const Case cases[] = {
    { "out.dcm", 2, false }, { "out.h5", 1, false }, { "out.mnc", 1, false },
    { "out.dcm", 2, true },  { "out.h5", 1, true },  { "out.mnc", 1, true },
  };
  for (const Case & c : cases)
  {
    TempDir dir;
    const std::string folder = dir / "target";
    mkdir(folder.c_str(), 0755);
    const std::string mountPoint = c.fullDisk ? folder : std::string();
    if (c.fullDisk && Shell("mount -t tmpfs -o size=96k tmpfs " + folder) != 0)
    {
      GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    }
    // 64 x 64 x 16 voxels: 128 KB as unsigned short, 256 KB as float; the DICOM copy loaded
    // afterwards, under the limit too.
    const Volume::Pointer volume =
      MakeVolume(64, 64, 16, [](int x, int y, int z) { return static_cast<float>((x * y + z) % 1000); });
    WriteVolume(volume, dir / "volume.mha");
    WriteWithIO<unsigned short>(volume, dir / "volume.dcm", itk::GDCMImageIO::New());
    WriteBytes(folder + "/" + c.name, "what stood there");
    const std::map<std::string, std::string> before = Contents(folder);
    const std::string answers = LoadAnswers("volume.mha") + "10\n.hdr\n1\n1\n" + std::to_string(c.pixelType) + "\n1\n" +
                                "4\n2\ntarget/" + c.name + "\n5\n16\n15\n1\n" + LoadAnswers("volume.dcm") + ExitAnswers();
    std::string escaped;
    for (const char ch : answers)
    {
      escaped += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    }
    // 64 blocks of 512 bytes (sh counts so).
    const int status = Shell("cd " + dir.Path() + " && " + (c.fullDisk ? "" : "ulimit -f 64 && ") + "printf '" + escaped +
                             "' | ASAN_OPTIONS=detect_leaks=0 " + VOXELMERE_BINARY + " > run.out 2> run.err");
    const std::string out = ReadText(dir / "run.out");
    const std::string err = ReadText(dir / "run.err");
    EXPECT_EQ(status, 0) << c.name << "\n" << err;
    EXPECT_NE(err.find("Cannot write \"target/" + std::string(c.name) + "\""), std::string::npos) << c.name << "\n" << err;
    EXPECT_EQ(CountOf(out, "Image Loaded into Scratch"), 2) << c.name << "\n" << err;
    EXPECT_EQ(Changed(before, Contents(folder)), "") << c.name;
    EXPECT_EQ(Contents(folder).size(), before.size()) << c.name;
    EXPECT_EQ(StagingFolders(folder), 0) << c.name;
    if (c.fullDisk)
    {
      Shell("umount -l " + folder);
    }
  }
}

// A plugin that does not belong to the program beside a copy of it: refused with one line,
// a DICOM file then refused as unknown, and the session goes on with the linked formats.
TEST(PluginHelper, APluginOfAnotherBuildIsRefused)
{
  struct Case
  {
    const char * what;
    const char * line;
  };
  const Case cases[] = {
    { "another build", "The image formats plugin voxelmere-formats.so beside the program belongs to another build (" },
    { "truncated", "Cannot load the image formats plugin voxelmere-formats.so beside the program (" },
    // The reason is the signal's name, or under the sanitizers the status their handler exits with.
    { "crashing as it opens",
      "The image formats plugin voxelmere-formats.so beside the program crashed its helper as it was opened (" },
    // Ended from outside (the out-of-memory killer): said by the signal's name.
    { "killed as it opens",
      "The image formats plugin voxelmere-formats.so beside the program crashed its helper as it was opened (Killed): " },
  };
  const std::string program = VOXELMERE_BINARY;
  const std::string plugin = program.substr(0, program.rfind('/') + 1) + "voxelmere-formats.so";
  const std::string real = Bytes(plugin);
  const std::string::size_type id = real.find(kBuildIdMarker);
  ASSERT_NE(id, std::string::npos);
  for (const Case & c : cases)
  {
    TempDir dir;
    ASSERT_EQ(Shell("cp " + program + " " + program + "-probe " + dir.Path() + "/"), 0);
    const std::string copy = dir / "voxelmere-formats.so";
    if (std::string(c.what) == "another build")
    {
      std::string other = real;
      char & last = other[id + sizeof(kBuildIdMarker) - 1 + std::string(kBuildId).size() - 1];
      last = last == 'Z' ? 'Y' : 'Z';
      WriteBytes(copy, other);
    }
    else if (std::string(c.what) == "truncated")
    {
      WriteBytes(copy, real.substr(0, real.size() / 2));
    }
    else
    {
      // This build's identifier, and a fault in the code that runs as the plugin opens.
      WriteBytes(dir / "crash.c", std::string("#include <signal.h>\nconst char id[] = \"") + kBuildIdMarked +
                                    "\";\nconst char * voxelmereBuildId(void) { return id + " +
                                    std::to_string(sizeof(kBuildIdMarker) - 1) +
                                    "; }\n__attribute__((constructor)) static void crash(void) { raise(" +
                                    (std::string(c.what) == "killed as it opens" ? "SIGKILL" : "SIGSEGV") + "); }\n");
      ASSERT_EQ(Shell("cc -shared -fPIC -o " + copy + " " + (dir / "crash.c")), 0);
    }
    WriteWithIO<unsigned short>(Brain(), dir / "volume.dcm", itk::GDCMImageIO::New());
    WriteVolume(Brain(), dir / "volume.mha");
    const RunResult r = RunVoxelmere(dir.Path(),
                                     LoadAnswers("volume.dcm") + LoadAnswers("volume.dcm") + LoadAnswers("volume.mha") +
                                       ExitAnswers(),
                                     120, dir / "voxelmere");
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(CountOf(r.err, c.line), 1) << c.what << "\n" << r.err;
    EXPECT_EQ(CountOf(r.err, "Cannot read \"volume.dcm\": none of the toolkit's image formats recognises it."), 2)
      << c.what << "\n"
      << r.err;
    EXPECT_EQ(r.err.find("its header is damaged"), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_EQ(CountOf(r.out, "Image Loaded into Scratch"), 1) << c.what << "\n" << r.out;
  }
}
