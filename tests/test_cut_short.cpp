// Files of the plugin's formats from other writers (scanner DICOM and MINC of nibabel's test
// data, GDCM's example, dcmtk, GDCM's tools, the toolkit's own writers, MRC and BioRad made
// here): each loads whole as the toolkit reads it, and cut to a few lengths it is refused as
// cut short before any of the toolkit's readers sees it; the session goes on.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "Harness.h"
#include "ToolkitFormats.h"

using namespace testkit;

namespace
{
// Every row that copies from this folder or the next one needs the installed python3 nibabel
// package, because its test data is the source of those files.
const std::string kNibabel = "/usr/lib/python3/dist-packages/nibabel/tests/data/";
const std::string kNicom = "/usr/lib/python3/dist-packages/nibabel/nicom/tests/data/";

// What a refusal of a cut-short file says after "Could not read "name": ".
const char * const kCutTexts[] = { "bytes of voxel data, but", "its header claims a file of",
                                   "the file ends inside its header", "page directory", "strip table",
                                   "claims image data up to" };

// The script is saved as .fixture.py inside dir and run from there, so the relative paths the
// script writes to land in dir. A failed run only returns from this helper, because a fatal
// assertion in a void helper does not stop the calling test.
void
Python(const TempDir & dir, const std::string & script)
{
  // The ofstream is a temporary, so it is flushed and closed at the end of this statement, before
  // the shell reads the script.
  std::ofstream(dir / ".fixture.py") << script;
  ASSERT_EQ(Shell("cd '" + dir.Path() + "' && /usr/bin/python3 .fixture.py"), 0) << script;
}

// MRC and BioRad files as their formats lay them out: a header, then the voxels.
const char * const kPythonWriters = R"(
import numpy as np, struct
voxels = np.arange(8 * 6 * 5) % 200
def mrc(path, mode, dtype, big=False, extended=0):
    e = '>' if big else '<'
    h = bytearray(1024)
    struct.pack_into(e + '4i', h, 0, 8, 6, 5, mode)
    struct.pack_into(e + '3i', h, 28, 8, 6, 5)
    struct.pack_into(e + '6f', h, 40, 8.0, 6.0, 5.0, 90, 90, 90)
    struct.pack_into(e + '3i', h, 64, 1, 2, 3)
    struct.pack_into(e + '3f', h, 76, 0, 199, 100)
    struct.pack_into(e + 'i', h, 92, extended)
    h[208:216] = b'MAP ' + (b'\x11\x11\x00\x00' if big else b'\x44\x00\x00\x00')
    open(path, 'wb').write(bytes(h) + bytes(extended) + voxels.astype(e + dtype).tobytes())
def biorad(path, byte):
    h = bytearray(76)
    struct.pack_into('<3h', h, 0, 8, 6, 5)
    struct.pack_into('<2h', h, 6, 0, 255)
    struct.pack_into('<h', h, 14, 1 if byte else 0)
    struct.pack_into('<h', h, 54, 12345)
    struct.pack_into('<hf', h, 64, 1, 0.5)
    open(path, 'wb').write(bytes(h) + voxels.astype('u1' if byte else '<u2').tobytes())
)";

// Each voxel is (x + 7y + 30z) % 250 + 1, so values run from 1 to 250 and are never zero. For
// example, x=15, y=11, z=4 gives 15+77+120 = 212, and the voxel is 213.
Volume::Pointer
Fixture(bool oneSlice)
{
  Volume::Pointer image =
    MakeVolume(16, 12, oneSlice ? 1 : 5, [](int x, int y, int z) { return static_cast<float>((x + 7 * y + 30 * z) % 250 + 1); });
  const double spacing[3] = { 0.5, 0.75, 2.0 };
  image->SetSpacing(spacing);
  return image;
}

using Make = std::function<void(const TempDir &, const std::string &)>;

// Returns a Make that copies source into dir under the name the test passes in.
Make
Copy(const std::string & source)
{
  return [source](const TempDir & dir, const std::string & name) {
    ASSERT_EQ(Shell("cp '" + source + "' '" + dir / name + "'"), 0);
  };
}

// Like Copy, but the source is gzip-compressed and is written out decompressed.
Make
Gunzip(const std::string & source)
{
  return [source](const TempDir & dir, const std::string & name) {
    ASSERT_EQ(Shell("zcat '" + source + "' > '" + dir / name + "'"), 0);
  };
}

// A command run in the folder on a copy of a real file named in.dcm, writing name.
Make
Converted(const std::string & source, const std::string & command)
{
  // The command always gets name as its last word. For example, "dcmconv +tb in.dcm" becomes
  // "dcmconv +tb in.dcm big.dcm", and "dcmodify ... in.dcm && mv in.dcm" renames the edited copy
  // to name. The final rm -f also succeeds when the command already moved in.dcm away.
  return [source, command](const TempDir & dir, const std::string & name) {
    ASSERT_EQ(Shell("cd '" + dir.Path() + "' && cp '" + source + "' in.dcm && " + command + " " + name +
                    " > /dev/null 2>&1 && rm -f in.dcm"),
              0)
      << command;
  };
}

// Writes Fixture with every kToolkitFormats entry whose suffix equals suffix. The IO object is
// passed explicitly, so name needs no matching ending, as with "density". If no entry matches,
// nothing is written, and SizeOf later gives -1.
Make
Toolkit(const char * suffix)
{
  return [suffix](const TempDir & dir, const std::string & name) {
    for (const ToolkitFormat & format : kToolkitFormats)
    {
      if (std::string(format.suffix) == suffix)
      {
        // Some formats are written as a single slice, and each uses its own pixel type.
        WriteWithIO(Fixture(format.oneSlice), dir / name, format.io().GetPointer(), format.pixelType);
      }
    }
  };
}

// The name argument is ignored because the call names its own output, so each row's name must
// equal the path written in its call.
Make
PythonWritten(const std::string & call)
{
  // The writer functions are defined first and then the single call runs in the same script.
  return [call](const TempDir & dir, const std::string &) { Python(dir, kPythonWriters + call + "\n"); };
}

// A picture for dcmtk's img2dcm (a JPEG) and GDCM's gdcmimg (a PGM): command picture output name.
Make
FromPicture(const std::string & picture, const std::string & command, const std::string & output = "")
{
  // Makes a 64 x 48 grey picture with values index % 251, then runs, for example, "gdcmimg -i
  // picture.pgm -o gdcmimg.dcm". When output is empty, only an extra space is left in the command.
  return [picture, command, output](const TempDir & dir, const std::string & name) {
    Python(dir, "from PIL import Image\nimport numpy as np\nImage.fromarray((np.arange(64 * 48).reshape(48, 64) % 251)"
                ".astype('uint8')).save('" + picture + "')\n");
    ASSERT_EQ(Shell("cd '" + dir.Path() + "' && " + command + " " + picture + " " + output + " " + name + " > /dev/null 2>&1"), 0);
  };
}

struct CutCase
{
  // Used both to print the row in messages and to name its test.
  const char * what;
  std::string name;  // the file loaded
  Make make;
  const char * cut;  // the suffix of the file that is cut: "" the file itself
  // A factory rather than an IO object, so each test gets a fresh reader for the reference read of
  // the uncut file.
  itk::ImageIOBase::Pointer (*io)(); // the toolkit's read to compare the whole file's load with
};

// Each row becomes one instance of LoadsWholeAndIsRefusedCut.
const CutCase kCases[] = {
  { "Siemens MR slice, implicit little endian", "siemens.dcm", Copy(kNibabel + "0.dcm"), "", MakeIO<itk::GDCMImageIO> },
  { "Siemens slice turned big endian by dcmtk", "big.dcm", Converted(kNibabel + "0.dcm", "dcmconv +tb in.dcm"), "",
    MakeIO<itk::GDCMImageIO> },
  { "Siemens slice as a bare data set", "bare.dcm", Converted(kNibabel + "0.dcm", "dcmconv -F +te in.dcm"), "",
    MakeIO<itk::GDCMImageIO> },
  { "explicit little endian slice with a decimal rescale", "rescale.dcm", Copy(kNicom + "decimal_rescale.dcm"), "",
    MakeIO<itk::GDCMImageIO> },
  { "Siemens diffusion mosaic", "mosaic.dcm", Gunzip(kNicom + "siemens_dwi_0.dcm.gz"), "", MakeIO<itk::GDCMImageIO> },
  { "Philips multi-frame", "philips.dcm", Gunzip(kNicom + "philips_mprage.dcm.gz"), "", MakeIO<itk::GDCMImageIO> },
  { "Philips multi-frame rewritten by dcmtk in implicit VR with undefined lengths", "undefined.dcm",
    Converted(kNicom + "philips_mprage.dcm.gz", "zcat in.dcm > p.dcm && dcmconv -e +ti p.dcm"), "",
    MakeIO<itk::GDCMImageIO> },
  { "GDCM's example, four JPEG lossless frames", "frames4.dcm", Copy("/usr/share/doc/libgdcm3.0/examples/00191113.dcm"),
    "", MakeIO<itk::GDCMImageIO> },
  { "JPEG 2000 encapsulated slice", "j2k.dcm", Copy(kNicom + "slicethickness_empty_string.dcm"), "",
    MakeIO<itk::GDCMImageIO> },
  { "slice compressed to JPEG lossless by GDCM", "jpeg.dcm", Converted(kNibabel + "0.dcm", "gdcmconv --jpeg -i in.dcm -o"),
    "", MakeIO<itk::GDCMImageIO> },
  { "slice compressed to RLE by GDCM", "rle.dcm", Converted(kNibabel + "0.dcm", "gdcmconv --rle -i in.dcm -o"), "",
    MakeIO<itk::GDCMImageIO> },
  { "slice compressed to JPEG-LS by GDCM", "jpegls.dcm", Converted(kNibabel + "0.dcm", "gdcmconv --jpegls -i in.dcm -o"),
    "", MakeIO<itk::GDCMImageIO> },
  { "JPEG picture wrapped by dcmtk's img2dcm", "img2dcm.dcm", FromPicture("picture.jpg", "img2dcm -q"), "",
    MakeIO<itk::GDCMImageIO> },
  { "picture wrapped by GDCM's gdcmimg", "gdcmimg.dcm", FromPicture("picture.pgm", "gdcmimg -i", "-o"), "",
    MakeIO<itk::GDCMImageIO> },
  { "toolkit's multi-frame DICOM", "frames.dcm", Toolkit(".dcm"), "", MakeIO<itk::GDCMImageIO> },
  { "MINC1 tiny", "tiny.mnc", Copy(kNibabel + "tiny.mnc"), "", MakeIO<itk::MINCImageIO> },
  { "MINC1 with a scale", "minc1.mnc", Copy(kNibabel + "minc1_1_scale.mnc"), "", MakeIO<itk::MINCImageIO> },
  { "MINC1 without attributes", "noatt.mnc", Copy(kNibabel + "minc1-no-att.mnc"), "", MakeIO<itk::MINCImageIO> },
  { "MINC2 with a scale", "minc2.mnc", Copy(kNibabel + "minc2_1_scale.mnc"), "", MakeIO<itk::MINCImageIO> },
  { "MINC2 small", "small.mnc", Copy(kNibabel + "small.mnc"), "", MakeIO<itk::MINCImageIO> },
  { "toolkit's MINC", "toolkit.mnc", Toolkit(".mnc"), "", MakeIO<itk::MINCImageIO> },
  { "toolkit's HDF5", "toolkit.h5", Toolkit(".h5"), "", MakeIO<itk::HDF5ImageIO> },
  { "toolkit's MRC", "toolkit.mrc", Toolkit(".mrc"), "", MakeIO<itk::MRCImageIO> },
  { "toolkit's MRC named without a suffix", "density", Toolkit(".mrc"), "", MakeIO<itk::MRCImageIO> },
  { "MRC of floats", "float.mrc", PythonWritten("mrc('float.mrc', 2, 'f4')"), "", MakeIO<itk::MRCImageIO> },
  { "big-endian MRC", "big.mrc", PythonWritten("mrc('big.mrc', 2, 'f4', big=True)"), "", MakeIO<itk::MRCImageIO> },
  { "MRC of shorts with an extended header", "extended.mrc", PythonWritten("mrc('extended.mrc', 1, 'i2', extended=80)"),
    "", MakeIO<itk::MRCImageIO> },
  { "MRC stack of unsigned shorts", "stack.rec", PythonWritten("mrc('stack.rec', 6, 'u2')"), "",
    MakeIO<itk::MRCImageIO> },
  { "MRC of bytes, upper-case name", "BYTES.MRC", PythonWritten("mrc('BYTES.MRC', 0, 'u1')"), "",
    MakeIO<itk::MRCImageIO> },
  { "toolkit's BioRad", "toolkit.pic", Toolkit(".pic"), "", MakeIO<itk::BioRadImageIO> },
  { "BioRad of 16 bits", "WIDE.PIC", PythonWritten("biorad('WIDE.PIC', False)"), "", MakeIO<itk::BioRadImageIO> },
  { "toolkit's LSM", "toolkit.lsm", Toolkit(".lsm"), "", MakeIO<itk::LSMImageIO> },
  { "toolkit's Stimulate pair, its data file cut", "toolkit.spr", Toolkit(".spr"), ".sdt",
    MakeIO<itk::StimulateImageIO> },
  { "toolkit's JP2", "toolkit.jp2", Toolkit(".jp2"), "", MakeIO<itk::JPEG2000ImageIO> },
};

class CutShort : public ::testing::TestWithParam<CutCase>
{};

// Lets gtest print a row by its label instead of dumping its bytes.
void
PrintTo(const CutCase & row, std::ostream * out)
{
  *out << row.what;
}

// Replaces everything after the last dot. For example, "cut500_toolkit.spr" with ".sdt" becomes
// "cut500_toolkit.sdt". If the name has no dot, rfind gives npos and the whole name is kept, with
// the suffix appended.
std::string
WithSuffix(const std::string & name, const std::string & suffix)
{
  return suffix.empty() ? name : name.substr(0, name.rfind('.')) + suffix;
}

// Returns -1 when stat fails, so a file the maker did not produce fails the size assertion that
// follows.
off_t
SizeOf(const std::string & path)
{
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// The first line of out that tells of "name": (a refusal); "" when none.
std::string
RefusalOf(const std::string & out, const std::string & name)
{
  // The opening quote before name stops "siemens.dcm" from matching inside "cut500_siemens.dcm".
  const std::string::size_type at = out.find("\"" + name + "\": ");
  // If there is no newline before the match, rfind gives npos, and start + 1 wraps to 0, so a
  // refusal on the first line is still found.
  const std::string::size_type start = at == std::string::npos ? at : out.rfind('\n', at);
  // If no newline follows, the length comes out huge, and substr takes the rest of the text.
  return at == std::string::npos ? std::string() : out.substr(start + 1, out.find('\n', at) - start - 1);
}
} // namespace

TEST_P(CutShort, LoadsWholeAndIsRefusedCut)
{
  const CutCase & row = GetParam();
  TempDir dir;
  row.make(dir, row.name);
  // For the Stimulate pair this is the .sdt data file. For every other row it is the loaded file
  // itself.
  const std::string cutFile = WithSuffix(row.name, row.cut);
  // Used as the reference size that the cut lengths are derived from.
  const off_t whole = SizeOf(dir / cutFile);
  ASSERT_GT(whole, 0) << cutFile;
  // Cut to half, 80 %, 90 % and one byte short.
  const off_t lengths[] = { whole / 2, whole * 8 / 10, whole * 9 / 10, whole - 1 };
  // The whole file is loaded first, and the answers after that load produce back.nii, which the
  // end of the test compares with the toolkit's read.
  std::string answers = LoadAnswers(row.name) + "4\n2\nback.nii\n" + kBackToLoad;
  std::vector<std::string> cuts;
  for (const off_t length : lengths)
  {
    // The cut<length>_ prefix gives each cut its own name while keeping the row's ending. For
    // example, with whole = 1000 the names carry 500, 800, 900 and 999.
    const std::string name = "cut" + std::to_string(length) + "_" + row.name;
    // Copies both members of a pair. When cut is "", the same file is simply copied twice.
    for (const char * suffix : { "", row.cut })
    {
      ASSERT_EQ(Shell("cp '" + dir / WithSuffix(row.name, suffix) + "' '" + dir / WithSuffix(name, suffix) + "'"), 0);
    }
    // Only the file named by the cut suffix is shortened, so a Stimulate header stays whole while
    // its data file is cut.
    ASSERT_EQ(truncate((dir / WithSuffix(name, row.cut)).c_str(), length), 0);
    cuts.push_back(name);
    answers += LoadAnswers(name);
  }
  // Loading the uncut file again after the four refusals shows the session still works. That is
  // why exactly two "Image Loaded into Scratch" lines are expected, one for each whole load and
  // none for the cuts.
  answers += LoadAnswers(row.name) + ExitAnswers();
  const RunResult r = RunVoxelmere(dir.Path(), answers);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountOf(r.out, "Image Loaded into Scratch"), 2) << r.out << r.err;
  for (const std::string & cut : cuts)
  {
    // Searches stdout and stderr together, since the refusal may be written to either.
    const std::string refusal = RefusalOf(r.out + r.err, cut);
    // Which check fires depends on where the cut falls, for example inside the header or inside
    // the voxels, so any one of the known texts counts.
    EXPECT_TRUE(std::any_of(std::begin(kCutTexts), std::end(kCutTexts),
                            [&](const char * text) { return refusal.find(text) != std::string::npos; }))
      << cut << ": " << refusal << "\n" << r.err;
  }
  ASSERT_TRUE(FileExists(dir / "back.nii")) << r.err;
  Volume::Pointer toolkit = ReadWithIO(dir / row.name, row.io().GetPointer());
  // The plugin's load, saved as back.nii, must equal the toolkit's own reader voxel for voxel.
  EXPECT_EQ(MaxDifference(ReadVolume(dir / "back.nii"), toolkit), 0.0);
}

// Each row becomes one test, named by RowName from its what.
INSTANTIATE_TEST_SUITE_P(PluginFormats, CutShort, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CutCase> & info) { return RowName(info.param.what); });

namespace
{
struct DamageCase
{
  const char * what;
  std::string name;
  Make make;
  // The exact text the refusal must contain. An empty text means the file must load instead.
  const char * expected; // in the refusal; "" the file loads
};

// Cuts the file name to its first length bytes (a negative length: that many short).
Make
CutTo(Make make, off_t length)
{
  // A negative length is taken from the end. For example, a 5000-byte file with -8 is cut to 4992
  // bytes.
  return [make, length](const TempDir & dir, const std::string & name) {
    make(dir, name);
    const off_t size = SizeOf(dir / name);
    ASSERT_EQ(truncate((dir / name).c_str(), length < 0 ? size + length : length), 0);
  };
}

const DamageCase kDamaged[] = {
  { "MRC of 9 KB declaring 1024 x 1024 x 1024 floats", "huge.mrc",
    [](const TempDir & dir, const std::string &) {
      // Mode 2 is 4-byte floats, so 1024 x 1024 x 1024 voxels need 4294967296 bytes. Only 8192
      // bytes follow the 1024-byte header, which makes the file 9216 bytes.
      Python(dir, "import struct\nh = bytearray(1024)\nstruct.pack_into('<4i', h, 0, 1024, 1024, 1024, 2)\n"
                  "h[208:212] = b'MAP '\nopen('huge.mrc', 'wb').write(bytes(h) + bytes(8192))\n");
    },
    "its header claims 4294967296 bytes of voxel data, but \"huge.mrc\" holds only 8192." },
  { "DICOM whose rows and columns need more than its pixel data element holds", "rows.dcm",
    Converted(kNibabel + "0.dcm", "dcmodify -q -nb -m '(0028,0010)=300' in.dcm && mv in.dcm"),
    "its header claims 153600 bytes of voxel data, but \"rows.dcm\" holds only 131072." },
  { "encapsulated DICOM without its closing delimiter",
    "rle.dcm", CutTo(Converted(kNibabel + "0.dcm", "gdcmconv --rle -i in.dcm -o"), -8), "bytes of voxel data, but" },
  { "DICOM cut before its pixel data element", "head.dcm", CutTo(Copy(kNibabel + "0.dcm"), 4000),
    "the file ends inside its header, after 4000 bytes" },
  { "HDF5 cut inside its superblock", "super.h5", CutTo(Toolkit(".h5"), 30),
    "the file ends inside its header, after 30 bytes" },
  { "MINC2 cut to its signature", "sign.mnc", CutTo(Copy(kNibabel + "minc2_1_scale.mnc"), 8),
    "the file ends inside its header, after 8 bytes" },
  { "MINC1 cut inside its header", "head.mnc", CutTo(Copy(kNibabel + "tiny.mnc"), 100),
    "the file ends inside its header, after 100 bytes" },
  { "JP2 cut inside its header boxes", "boxes.jp2", CutTo(Toolkit(".jp2"), 40),
    "the file ends inside its header, after 40 bytes" },
  { "Stimulate header without its data file", "alone.spr",
    [](const TempDir & dir, const std::string & name) {
      // Writes the header and its data file alone.sdt, then removes the data file so the header
      // points at nothing.
      Toolkit(".spr")(dir, name);
      std::remove((dir / "alone.sdt").c_str());
    },
    "its data file" },
  // Files the checks leave to the readers.
  { "raw data without a name ending that begins like a DICOM element", "raw",
    [](const TempDir & dir, const std::string & name) {
      // Eight leading bytes, then 4000 bytes of 0x01. The name has no ending for any format to go
      // by.
      std::ofstream(dir / name) << std::string("\x08\0\0\0\0\0\0\0", 8) << std::string(4000, '\x01');
    },
    "none of the toolkit's image formats recognises it" },
  { "MetaImage with DICM where a DICOM preamble ends", "dicm.mha",
    [](const TempDir & dir, const std::string & name) {
      // DimSize 2 2 2 of MET_UCHAR means the 8 bytes appended after the header are the whole voxel
      // data.
      std::string text = "ObjectType = Image\nNDims = 3\nDimSize = 2 2 2\nElementType = MET_UCHAR\nComment = ";
      // The padding puts "DICM" at byte 128, so the header text before it must stay shorter than
      // 128 characters, or the size_t subtraction wraps around.
      text += std::string(128 - text.size(), 'x') + "DICM\nElementDataFile = LOCAL\n" + std::string(8, '\x07');
      std::ofstream(dir / name) << text;
    },
    "" },
};

class CutShortDamage : public ::testing::TestWithParam<DamageCase>
{};

void
PrintTo(const DamageCase & row, std::ostream * out)
{
  *out << row.what;
}
} // namespace

TEST_P(CutShortDamage, RefusedWithItsCause)
{
  const DamageCase & row = GetParam();
  TempDir dir;
  row.make(dir, row.name);
  // An empty expected text marks a row that must load rather than be refused.
  const bool loads = row.expected[0] == '\0';
  // A refusal leaves the load prompt, where a sound volume goes on.
  WriteVolume(MakeVolume(4, 4, 4, [](int x, int, int) { return static_cast<float>(x); }), dir / "sound.mha");
  const RunResult r =
    RunVoxelmere(dir.Path(), LoadAnswers(row.name) + (loads ? "" : LoadAnswers("sound.mha")) + ExitAnswers(), 120);
  EXPECT_EQ(r.status, 0) << r.err;
  if (loads)
  {
    // For files that load, the test checks only that a load happened, not the voxel values.
    EXPECT_NE(r.out.find("Image Loaded into Scratch"), std::string::npos) << r.out << r.err;
    return;
  }
  // Only the first line that names the file is searched for the expected text.
  EXPECT_NE(RefusalOf(r.out + r.err, row.name).find(row.expected), std::string::npos)
    << RefusalOf(r.out + r.err, row.name) << "\n" << r.err;
}

// Each damaged file becomes one test, named by RowName from its what.
INSTANTIATE_TEST_SUITE_P(PluginFormats, CutShortDamage, ::testing::ValuesIn(kDamaged),
                         [](const ::testing::TestParamInfo<DamageCase> & info) { return RowName(info.param.what); });
