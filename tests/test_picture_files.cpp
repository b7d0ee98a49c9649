// Pictures: one-slice volumes written in each picture format and read back with PIL; files
// from PIL cut short at several lengths refused at load, whole ones (and their variants)
// loading.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "Harness.h"

using namespace testkit;

namespace
{
const char * const kLoadPrompt = "Enter the filename of the file to work with\n";

// Runs a Python script with Debian's python3 (where PIL is installed) in folder; its output.
std::string
Python(const TempDir & dir, const std::string & script)
{
  WriteText(dir / ".script.py", script);
  const int status = std::system(("cd '" + dir.Path() + "' && /usr/bin/python3 .script.py > .script.out").c_str());
  EXPECT_EQ(status, 0) << script;
  return ReadText(dir / ".script.out");
}

float
SliceValue(int x, int y)
{
  return static_cast<float>(20 * x + y);
}

struct PictureWrite
{
  const char * name;
  int pixelType;   // 2 unsigned short, 3 unsigned char
  int tolerance;   // the largest difference PIL may read (JPEG is lossy)
};

const PictureWrite kWrites[] = {
  { "out.jpg", 3, 6 }, { "out.jpeg", 3, 6 }, { "out.bmp", 3, 0 }, { "out.png", 3, 0 },
  { "out.png", 2, 0 }, { "out.tif", 3, 0 },  { "out.jp2", 3, 0 },
};

class OneSliceWrite : public ::testing::TestWithParam<std::size_t>
{};
} // namespace

TEST_P(OneSliceWrite, IsWrittenAndReadsBackWithPil)
{
  const PictureWrite & row = kWrites[GetParam()];
  TempDir dir;
  WriteVolume(MakeVolume(12, 9, 1, [](int x, int y, int) { return SliceValue(x, y); }), dir / "slice.mha");
  // Configuration: keep .hdr, the output pixel type always, never rescale.
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("slice.mha") + "10\n.hdr\n2\n1\n" +
                                                 std::to_string(row.pixelType) + "\n1\n" + "4\n2\n" + row.name + "\n" +
                                                 ExitAnswers());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountOf(r.out, "Image Written"), 1) << r.out << r.err;
  EXPECT_EQ(r.err.find("Exception"), std::string::npos) << r.err;
  // Each pixel that differs by more than the tolerance, as "x y value".
  const std::string differing = Python(dir, "from PIL import Image\nimport numpy as np\n"
                                            "a = np.asarray(Image.open('" + std::string(row.name) + "')).astype(int)\n"
                                            "assert a.shape == (9, 12), a.shape\n"
                                            "for y in range(9):\n"
                                            "  for x in range(12):\n"
                                            "    if abs(a[y, x] - (20 * x + y)) > " + std::to_string(row.tolerance) + ":\n"
                                            "      print(x, y, a[y, x])\n");
  EXPECT_EQ(differing, "") << row.name;
}

INSTANTIATE_TEST_SUITE_P(Table, OneSliceWrite, ::testing::Range<std::size_t>(0, std::size(kWrites)),
                         [](const ::testing::TestParamInfo<std::size_t> & info) {
                           return RowName(kWrites[info.param].name + std::string(" as type ") +
                                          std::to_string(kWrites[info.param].pixelType));
                         });

namespace
{
// A picture PIL saves as p.<ending> from the array a (48 x 64 values that hardly compress).
struct PilPicture
{
  const char * what;
  const char * ending;
  const char * save;    // Python: saves a (numpy uint8, or uint16 as b) as name
  const char * message; // part of the refusal of a cut file
};

const char * const kJpegEnd = "the file is cut short: it ends before its end-of-picture marker.";
const char * const kPngEnd = "the file is cut short: it ends before its IEND chunk, the end of a PNG.";
const char * const kBmpShort = "bytes of voxel data, but \"cut.bmp\" holds only";

const PilPicture kPictures[] = {
  { "baseline JPEG", "jpg", "Image.fromarray(a).save(name, quality=90)", kJpegEnd },
  { "progressive colour JPEG", "jpg", "Image.fromarray(np.stack([a, a // 2, 255 - a], -1)).save(name, progressive=True)",
    kJpegEnd },
  { "JPEG with an EXIF segment", "jpeg",
    "e = Image.Exif(); e[0x010e] = 'scan ' * 40\nImage.fromarray(a).save(name, exif=e, quality=80)", kJpegEnd },
  // The thumbnail's own end marker lies inside a segment, before the picture's data.
  { "JPEG with a thumbnail in its EXIF segment", "jpg",
    "import io\nt = io.BytesIO(); Image.fromarray(a[:8, :8]).save(t, 'JPEG')\n"
    "seg = b'Exif\\0\\0' + t.getvalue()\n"
    "Image.fromarray(a).save('plain.jpg')\nd = open('plain.jpg', 'rb').read()\n"
    "open(name, 'wb').write(d[:2] + b'\\xff\\xe1' + (len(seg) + 2).to_bytes(2, 'big') + seg + d[2:])",
    kJpegEnd },
  { "grey PNG", "png", "Image.fromarray(a).save(name)", kPngEnd },
  { "16-bit PNG", "png", "Image.fromarray(b).save(name)", kPngEnd },
  { "colour PNG with text", "png",
    "from PIL import PngImagePlugin\ni = PngImagePlugin.PngInfo(); i.add_text('k', 'v' * 300)\n"
    "Image.fromarray(np.stack([a, a, a], -1)).save(name, pnginfo=i)",
    kPngEnd },
  { "grey BMP", "bmp", "Image.fromarray(a).save(name)", kBmpShort },
  { "colour BMP of padded rows", "bmp", "Image.fromarray(np.stack([a, a, a], -1)[:, :63]).save(name)", kBmpShort },
};

// A cut: the fraction of the file kept, then less so many bytes.
struct Cut
{
  const char * what;
  double kept;
  long less;
};

const Cut kCuts[] = {
  { "to 30 percent", 0.3, 0 },   { "to 60 percent", 0.6, 0 },      { "to 95 percent", 0.95, 0 },
  { "by its last byte", 1.0, 1 }, { "by its last 2 bytes", 1.0, 2 }, { "by its last 12 bytes", 1.0, 12 },
};

std::string
PilScript(const PilPicture & picture, const std::string & name)
{
  return "from PIL import Image\nimport numpy as np\nrng = np.random.default_rng(7)\n"
         "a = rng.integers(0, 256, (48, 64)).astype(np.uint8)\n"
         "a[:, :32] = (np.arange(32) * 8).astype(np.uint8)\n"
         "b = (a.astype(np.uint16) * 257).astype(np.uint16)\n"
         "name = '" + name + "'\n" + picture.save + "\n";
}

class CutPicture : public ::testing::TestWithParam<std::size_t>
{};
} // namespace

TEST_P(CutPicture, IsRefusedAndTheWholeOneLoads)
{
  const PilPicture & picture = kPictures[GetParam() / std::size(kCuts)];
  const Cut & cut = kCuts[GetParam() % std::size(kCuts)];
  TempDir dir;
  const std::string whole = std::string("p.") + picture.ending;
  const std::string cutName = std::string("cut.") + picture.ending;
  Python(dir, PilScript(picture, whole));
  const std::string bytes = ReadText(dir / whole);
  const long length = static_cast<long>(static_cast<double>(bytes.size()) * cut.kept) - cut.less;
  ASSERT_GT(length, 0);
  WriteText(dir / cutName, bytes.substr(0, static_cast<std::size_t>(length)));
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers(cutName) + LoadAnswers(whole) + "4\n2\nout.mha\n" +
                                                 ExitAnswers());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Could not read \"" + cutName + "\": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(picture.message), std::string::npos) << r.err;
  EXPECT_EQ(CountOf(r.out, kLoadPrompt), 2) << r.out;
  EXPECT_EQ(CountOf(r.out, "Image Loaded into Scratch"), 1) << r.out;
  EXPECT_EQ(CountOf(r.out, "Image Written"), 1) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Table, CutPicture, ::testing::Range<std::size_t>(0, std::size(kPictures) * std::size(kCuts)),
                         [](const ::testing::TestParamInfo<std::size_t> & info) {
                           return RowName(std::string(kPictures[info.param / std::size(kCuts)].what) + " cut " +
                                          kCuts[info.param % std::size(kCuts)].what);
                         });

namespace
{
// Whole files that must keep loading: bytes after a JPEG's end or a BMP's rows.
struct WholePicture
{
  const char * what;
  const char * name;
  const char * script; // Python after PilScript's set-up
};

const WholePicture kWholes[] = {
  { "JPEG with bytes after its end", "t.jpg",
    "Image.fromarray(a).save(name)\nopen(name, 'ab').write(b'\\0' * 100)" },
  { "BMP with bytes after its rows", "t.bmp",
    "Image.fromarray(a).save(name)\nopen(name, 'ab').write(b'\\0' * 10)" },
};

class WholeVariant : public ::testing::TestWithParam<std::size_t>
{};
} // namespace

TEST_P(WholeVariant, Loads)
{
  const WholePicture & row = kWholes[GetParam()];
  TempDir dir;
  const PilPicture setUp = { row.what, "", row.script, "" };
  Python(dir, PilScript(setUp, row.name));
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers(row.name) + ExitAnswers());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountOf(r.out, "Image Loaded into Scratch"), 1) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Table, WholeVariant, ::testing::Range<std::size_t>(0, std::size(kWholes)),
                         [](const ::testing::TestParamInfo<std::size_t> & info) {
                           return RowName(kWholes[info.param].what);
                         });
