// The helper that reads pictures and the plugin's formats, made to fail: damaged JPEG and BMP
// pictures whose decoders crash, a helper stopped at each stage of an exchange (strace, or a
// loop watching its system calls), killed while the session is idle or as it reads a written
// file back, and a program without its helper.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "Harness.h"

using namespace testkit;

namespace
{
const char * const kLoadPrompt = "Enter the filename of the file to work with\n";
const std::string kHelper = std::string(VOXELMERE_BINARY) + "-probe";
#ifdef __SANITIZE_ADDRESS__
// The toolkit is not instrumented: there the BMP decoder's faults corrupt memory without a crash.
constexpr int kBmpCrashesSeen = 0;
#else
constexpr int kBmpCrashesSeen = 2;
#endif

// Runs a Python script with Debian's python3 (numpy, PIL, nibabel) in dir.
void
RunPython(const TempDir & dir, const std::string & script)
{
  WriteText(dir / ".script.py", script);
  ASSERT_EQ(Shell("cd '" + dir.Path() + "' && /usr/bin/python3 .script.py > .script.out"), 0) << script;
}

double
SecondsSince(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A copy of the program whose helper is a script that runs the real one as told (under strace,
// or watched by a loop that stops it at a system call), with the session's own settings.
class WrappedHelper
{
public:
  WrappedHelper(const std::string & runHelper, const std::string & session = "")
  {
    Shell("cp '" + std::string(VOXELMERE_BINARY) + "' '" + (m_Dir / "voxelmere") + "'");
    WriteText(m_Dir / "voxelmere-probe", "#!/bin/bash\nREAL='" + kHelper + "'\n" + runHelper + "\n");
    WriteText(m_Dir / "session", "#!/bin/bash\n" + session + "\nexec '" + (m_Dir / "voxelmere") + "'\n");
    chmod((m_Dir / "voxelmere-probe").c_str(), 0755);
    chmod((m_Dir / "session").c_str(), 0755);
  }
  std::string Session() const { return m_Dir / "session"; }

private:
  TempDir m_Dir;
};

// The real helper in the background, stopped (SIGSTOP) the first time it is found inside the
// system call whose /proc/<pid>/syscall line starts with call on descriptor 3 and moving at
// least bytes bytes.
std::string
StopInside(const std::string & call, const std::string & bytes)
{
  return "\"$REAL\" \"$@\" & h=$!\n"
         "while read -r n fd buffer length rest < /proc/$h/syscall; do\n"
         "  if [ \"$n\" = " + call + " ] && [ \"$fd\" = 0x3 ] && (( length >= " + bytes + " )); then\n"
         "    kill -STOP $h; break\n"
         "  fi\n"
         "done\n"
         "wait $h";
}

bool
StraceWorks()
{
  return Shell("strace -o /dev/null true > /dev/null 2>&1") == 0;
}
} // namespace

// Mutants of PIL's baseline and progressive JPEG and of an RLE8 BMP (bytes of the scan or the
// runs changed, FF FF written into a JPEG scan, delta escapes put into the runs), a fixed
// seeded sample loaded in one session: many crash the toolkit's decoders, which read in the
// helper; each mutant loads or is refused with one line naming it, and the session goes on.
TEST(DamagedPictures, AreRefusedInOneLineAndTheSessionGoesOn)
{
  TempDir dir;
  const int mutants = 45;
  RunPython(dir, R"(import io, random, struct
import numpy as np
from PIL import Image
rng = random.Random(1)
y, x = np.mgrid[0:48, 0:64]
a = ((x * 7 + y * 13) % 256).astype(np.uint8)
def jpeg(**options):
    b = io.BytesIO(); Image.fromarray(a).save(b, 'JPEG', quality=90, **options); return b.getvalue()
def rle8():
    rows = bytearray()
    for row in range(47, -1, -1):
        r = a[row] // 32 * 32
        i = 0
        while i < 64:
            j = i
            while j < 64 and r[j] == r[i]: j += 1
            rows += bytes([j - i, int(r[i])]); i = j
        rows += b'\0\0'
    rows += b'\0\1'
    palette = b''.join(bytes([v, v, v, 0]) for v in range(256))
    offset = 14 + 40 + len(palette)
    info = struct.pack('<IiiHHIIiiII', 40, 64, 48, 1, 8, 1, len(rows), 2835, 2835, 256, 0)
    return b'BM' + struct.pack('<IHHI', offset + len(rows), 0, 0, offset) + info + palette + bytes(rows)
def scan(d):
    i = 2
    while d[i + 1] != 0xDA: i += 2 + (d[i + 2] << 8 | d[i + 3])
    return i + 2 + (d[i + 2] << 8 | d[i + 3])
seeds = { 'baseline.jpg': jpeg(), 'progressive.jpg': jpeg(progressive=True), 'rle8.bmp': rle8() }
for name, d in seeds.items(): open(name, 'wb').write(d)
for k in range()" + std::to_string(mutants) + R"():
    kind = list(seeds)[k % 3]
    d = bytearray(seeds[kind])
    start = scan(d) if kind.endswith('jpg') else 14 + 40 + 1024
    for _ in range(rng.randint(1, 4)):
        at = rng.randrange(start, len(d) - 3)
        choice = rng.random()
        if kind.endswith('jpg'):
            if choice < 0.4: d[at:at + 2] = b'\xff\xff'
            else: d[at] = rng.randrange(256)
        else:
            if choice < 0.3: d[at:at + 2] = b'\x00\x02'
            elif choice < 0.6: d[at] = rng.choice([0, 1, 2, 255])
            else: d[at] = rng.randrange(256)
    open('m%02d_%s' % (k, kind), 'wb').write(bytes(d))
)");
  const char * const kinds[] = { "baseline.jpg", "progressive.jpg", "rle8.bmp" };
  // A refused load leaves the way back to the load prompt to be read as four names of no file.
  std::string input;
  std::vector<std::string> names;
  for (int k = 0; k < mutants; ++k)
  {
    names.push_back((k < 10 ? "m0" : "m") + std::to_string(k) + "_" + kinds[k % 3]);
    input += LoadAnswers(names.back()) + kBackToLoad;
  }
  for (const char * seed : kinds)
  {
    input += LoadAnswers(seed) + (seed == kinds[2] ? "" : kBackToLoad);
  }
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = RunVoxelmere(dir.Path(), input + ExitAnswers(), 300);
  EXPECT_EQ(r.status, 0) << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);
  EXPECT_LT(SecondsSince(start), 120.0);
  int crashed[3] = {};
  int loaded = 0;
  for (int k = 0; k < mutants; ++k)
  {
    const std::string refusal = "Could not read \"" + names[k] + "\": ";
    const std::string::size_type at = r.err.find(refusal);
    const bool load = r.out.find("Reading file " + names[k] + "\nImage Loaded into Scratch") != std::string::npos;
    EXPECT_NE(load, at != std::string::npos) << names[k] << " neither loaded nor was refused, or both\n" << r.err;
    loaded += load ? 1 : 0;
    if (at != std::string::npos)
    {
      const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
      EXPECT_EQ(CountOf(r.err, refusal), 1) << line;
      crashed[k % 3] += line.find("the toolkit's reader crashed on its voxels (") != std::string::npos ? 1 : 0;
    }
  }
  for (int kind = 0; kind < 3; ++kind)
  {
    // The sample holds mutants that crashed the session when their decoder ran in it.
    EXPECT_GE(crashed[kind], kind == 2 ? kBmpCrashesSeen : 2) << kinds[kind] << "\n" << r.err;
    EXPECT_NE(r.out.find(std::string("Reading file ") + kinds[kind] + "\nImage Loaded into Scratch"), std::string::npos)
      << kinds[kind] << " did not load after the mutants\n"
      << r.err;
  }
  EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
  std::cout << loaded << " of " << mutants << " mutants loaded, " << crashed[0] + crashed[1] + crashed[2]
            << " crashed their helper" << std::endl;
}

namespace
{
// A helper stopped at one stage of an exchange; the session's answers and the line it must say.
struct Stop
{
  const char * what;
  std::string helper;  // how the real helper runs
  const char * limits; // the session's settings (a file size limit keeps voxels off memory files)
  std::string answers;
  const char * line;
};
} // namespace

// Each stage of an exchange is under the one limit (the first stop: the memory file's send
// made to fail as interrupted, the stop signal with it, so nothing of the voxels has gone);
// 2 s here, and a second per MB of voxels:
// the stopped helper is killed and reaped, the session says one line and goes on to load a
// plain NIfTI file.
TEST(HelperStopped, AtEachStageOfAnExchangeGivesOneLineWithinTheLimit)
{
  if (!StraceWorks())
  {
    GTEST_SKIP() << "strace cannot trace here";
  }
  const Stop stops[] = {
    { "after its header record, before the voxels' memory file",
      "exec strace -qq -o /dev/null -e trace=sendmsg -e inject=sendmsg:signal=SIGSTOP:error=EINTR:when=1 \"$REAL\" \"$@\"", "",
      "small.png\n1\n", "Could not read \"small.png\": the toolkit's reader did not finish within 2 s." },
    { "midway through the voxels on the socket, under a file size limit", StopInside("44", "1048576"),
      "ulimit -f 1024", "large.png\n1\n", "Could not read \"large.png\": the toolkit's reader did not finish within 7 s." },
    { "while it reads a write request, the voxels on the socket under a file size limit", StopInside("0", "0"),
      "ulimit -f 1024", "large.nii\n1\n4\n2\nout.spr\n" + std::string(kBackToLoad),
      "the toolkit's writer did not finish within 7 s." },
  };
  TempDir dir;
  RunPython(dir, "import numpy as np, nibabel\nfrom PIL import Image\n"
                 "Image.fromarray((np.arange(12 * 9) % 256).astype(np.uint8).reshape(9, 12)).save('small.png')\n"
                 "Image.fromarray((np.arange(1024 * 1024) % 251).astype(np.uint8).reshape(1024, 1024)).save("
                 "'large.png', compress_level=1)\n"
                 "v = (np.arange(64 * 64 * 256) % 1000).astype(np.float32).reshape(64, 64, 256)\n"
                 "nibabel.save(nibabel.Nifti1Image(v, np.eye(4)), 'large.nii')\n"
                 "nibabel.save(nibabel.Nifti1Image(v[:4, :4, :4].copy(), np.eye(4)), 'plain.nii')\n");
  setenv("VOXELMERE_HELPER_TIME_LIMIT", "2", 1);
  for (const Stop & stop : stops)
  {
    const WrappedHelper wrapped(stop.helper, stop.limits);
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = RunVoxelmere(dir.Path(), stop.answers + LoadAnswers("plain.nii") + ExitAnswers(), 120,
                                     wrapped.Session());
    EXPECT_EQ(r.status, 0) << stop.what << "\n" << r.err;
    EXPECT_EQ(CountOf(r.err, stop.line), 1) << stop.what << "\n" << r.err;
    EXPECT_NE(r.out.find("Reading file plain.nii\nImage Loaded into Scratch"), std::string::npos) << stop.what;
    EXPECT_LT(SecondsSince(start), 60.0) << stop.what;
    EXPECT_FALSE(FileExists(dir / "out.spr")) << stop.what;
  }
  unsetenv("VOXELMERE_HELPER_TIME_LIMIT");
}

// A helper killed (SIGKILL) while the session waits at a menu: the next write of a plugin
// format starts a fresh one, and no dead helper is left unreaped after it.
TEST(HelperKilled, WhileTheSessionIsIdleIsReplacedForTheNextWrite)
{
  const WrappedHelper wrapped("echo $$ >> \"$PWD/helpers\"\nexec \"$REAL\" \"$@\"");
  TempDir dir;
  WriteVolume(MakeVolume(6, 5, 4, [](int x, int y, int z) { return static_cast<float>(x + 10 * y + 100 * z); }),
              dir / "small.mha");
  // The session on a pipe held open by the script, which kills the helper once the load is done.
  WriteText(dir / "run.sh", "cd '" + dir.Path() + "'\nmkfifo in\n'" + wrapped.Session() +
                              "' < in > out 2> err & session=$!\nexec 3> in\n"
                              "printf 'small.mha\\n1\\n' >&3\n"
                              "for i in $(seq 300); do grep -q 'Image Loaded' out && break; sleep 0.1; done\n"
                              "kill -KILL $(head -1 helpers); sleep 0.5\n"
                              "printf '4\\n2\\nout.mnc\\n' >&3\n"
                              "for i in $(seq 600); do grep -q 'Image Written' out && break; sleep 0.1; done\n"
                              "ps -o stat= --ppid $session | grep -c Z > zombies\n"
                              "printf '0\\n1\\n' >&3; exec 3>&-; wait $session; echo $? > status\n");
  ASSERT_EQ(Shell("timeout 120 bash '" + (dir / "run.sh") + "'"), 0);
  const std::string err = ReadText(dir / "err");
  EXPECT_EQ(ReadText(dir / "status"), "0\n") << err;
  EXPECT_EQ(CountOf(ReadText(dir / "out"), "Image Written"), 1) << err;
  EXPECT_EQ(err.find("crashed"), std::string::npos) << err;
  EXPECT_EQ(ReadText(dir / "zombies"), "0\n") << err;
  EXPECT_EQ(CountOf(ReadText(dir / "helpers"), "\n"), 2) << "a fresh helper for the write";
  EXPECT_TRUE(FileExists(dir / "out.mnc"));
}

// A helper killed as it reads the written file back to prove it is the helper's fault, not
// the file's: the write fails so, the old file stands and the session goes on.
TEST(HelperKilled, AsItReadsAWrittenFileBackFailsTheWriteAsItsOwnFault)
{
  if (!StraceWorks())
  {
    GTEST_SKIP() << "strace cannot trace here";
  }
  // Its first memory file is the buffer of the read-back's voxels.
  const WrappedHelper wrapped(
    "exec strace -qq -o /dev/null -e trace=memfd_create -e inject=memfd_create:signal=SIGKILL:when=1 \"$REAL\" \"$@\"");
  TempDir dir;
  WriteVolume(MakeVolume(6, 5, 4, [](int x, int, int) { return static_cast<float>(x); }), dir / "small.mha");
  WriteText(dir / "out.mnc", "the file that stood there");
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("small.mha") + "4\n2\nout.mnc\n" + ExitAnswers(), 120,
                                   wrapped.Session());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountOf(r.err, "Cannot write \"out.mnc\": \"out.mnc\" cannot be read back: its helper voxelmere-probe "
                           "ended as it read its voxels (Killed); the files that stood there are unchanged."),
            1)
    << r.err;
  EXPECT_EQ(r.err.find("reads back different"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(dir / "out.mnc"), "the file that stood there");
}

// Without a helper, a valid file of the plugin's formats is told so, not as a file that no
// format recognises.
TEST(NoHelper, APluginFormatIsToldItsHelperCannotBeUsed)
{
  TempDir program;
  Shell("cp '" + std::string(VOXELMERE_BINARY) + "' '" + (program / "voxelmere") + "'");
  TempDir dir;
  // A 4 x 3 x 2 MRC volume of floats (mode 2), its 1,024-byte header with "MAP " at byte 208.
  RunPython(dir, "import struct\nh = bytearray(1024)\nh[0:16] = struct.pack('<4i', 4, 3, 2, 2)\n"
                 "h[28:40] = struct.pack('<3i', 4, 3, 2)\nh[40:52] = struct.pack('<3f', 4, 3, 2)\n"
                 "h[64:76] = struct.pack('<3i', 1, 2, 3)\nh[208:212] = b'MAP '\nh[212:216] = b'\\x44\\x44\\0\\0'\n"
                 "open('v.mrc', 'wb').write(bytes(h) + struct.pack('<24f', *range(24)))\n");
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("v.mrc") + ExitAnswers(), 60, program / "voxelmere");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(CountOf(r.err, "Could not read \"v.mrc\": its format is read and written by the image formats plugin in "
                           "the helper voxelmere-probe, and one of them cannot be used (said above)."),
            1)
    << r.err;
  EXPECT_EQ(r.err.find("none of the toolkit's image formats recognises it"), std::string::npos) << r.err;
}
