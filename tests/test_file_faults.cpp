// Files as real users and attackers make them: scaled NIfTI from an analysis package, pipes
// and lists behind headers, geometry no written file can hold, upper-case names, TIFF pages
// that differ; and writes over other headers' data files, other users' files, stale
// companions, a preview in the way and a kill while the files land. Each is made to happen
// and the folder is checked byte for byte afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "Harness.h"
#include "formats/Formats.h"
#include "itkImageFileWriter.h"

using namespace testkit;

namespace
{
// Printed each time the program asks for a file to load; counting it tells how many load attempts
// were made.
const char * const kLoadPrompt = "Enter the filename of the file to work with\n";
const char * const kFilterTitle = "Which filter...?\n";

// 16 x 16 x 8 ramp of x + 3y + 7z, from 0 up to 15 + 45 + 49 = 109.
Volume::Pointer
Brain()
{
  return MakeVolume(16, 16, 8, [](int x, int y, int z) { return static_cast<float>(x + 3 * y + 7 * z); });
}

// Overwrites sizeof(T) bytes at a byte offset in host byte order; a failed ASSERT returns from
// this helper only, so the caller carries on with the file unchanged.
template <typename T>
void
PutValue(const std::string & path, std::size_t at, T value)
{
  std::string bytes = ReadText(path);
  ASSERT_LE(at + sizeof(T), bytes.size()) << path;
  std::memcpy(&bytes[at], &value, sizeof(T));
  WriteText(path, bytes);
}

// Runs a Python script with Debian's python3 (where nibabel and PIL are installed) in folder.
void
Python(const std::string & folder, const std::string & script)
{
  // The script is removed before the status is checked, so it never appears in the folder
  // snapshots taken afterwards.
  WriteText(folder + "/.fixture.py", script);
  // std::system returns the wait status, which is zero only when the script exited with 0.
  const int status = std::system(("cd '" + folder + "' && /usr/bin/python3 .fixture.py").c_str());
  std::remove((folder + "/.fixture.py").c_str());
  ASSERT_EQ(status, 0) << script;
}

// Raw voxels of 16 x 16 x 8 as a numpy array named raw, of dtype.
std::string
NumpyRaw(const std::string & dtype)
{
  // On this grid the largest sum is 109, so the modulo leaves every value as is and all of them
  // fit uint8.
  return "import numpy as np, nibabel as nib, gzip, shutil, struct\n"
         "x, y, z = np.meshgrid(np.arange(16), np.arange(16), np.arange(8), indexing='ij')\n"
         "raw = ((x + 3 * y + 7 * z) % 120).astype(np." + dtype + ")\n";
}

// The same values as NumpyRaw, computed here to build the expected volumes.
float
RawValue(int x, int y, int z)
{
  return static_cast<float>((x + 3 * y + 7 * z) % 120);
}

// NIfTI header fields.
constexpr std::size_t kXyztUnits = 123;
// pixdim in the NIfTI-1 header: eight floats, the spacings at pixdim[1] to pixdim[3].
constexpr std::size_t kPixdim = 76;
// With qform_code and sform_code both zero, a NIfTI-1 reader falls back on pixdim alone for
// geometry.
constexpr std::size_t kQformCode = 252;
constexpr std::size_t kSformCode = 254;
// srow_x, srow_y and srow_z follow one another as four floats each, so 12 floats from here cover
// all three rows, the last at byte 324.
constexpr std::size_t kSrowX = 280;
// A GIPL header's origin: four big-endian doubles.
constexpr std::size_t kGiplOrigin = 204;

// For ("s", 8) gives "s0.raw\n" through "s7.raw\n", the member list that follows LIST in a header.
std::string
Slices(const std::string & prefix, int count)
{
  std::string names;
  for (int k = 0; k < count; ++k)
  {
    names += prefix + std::to_string(k) + ".raw\n";
  }
  return names;
}

// A float MetaImage of the brain's size whose slices are the files s0.raw ... s7.raw (or
// the pattern p%d.raw), each 16 x 16 floats.
void
WriteSliceFiles(const TempDir & d, const std::string & prefix)
{
  // 16 x 16 floats of 4 bytes: 1024 bytes, the amount each list member is expected to hold.
  const std::string slice(16 * 16 * 4, '\x01');
  for (int k = 0; k < 8; ++k)
  {
    WriteText(d / (prefix + std::to_string(k) + ".raw"), slice);
  }
}

std::string
SlicedHeader(const std::string & dataFile)
{
  // ElementDataFile comes last, as MetaImage requires, so a LIST's names can follow it line by
  // line.
  return "ObjectType = Image\nNDims = 3\nDimSize = 16 16 8\nElementType = MET_FLOAT\nElementByteOrderMSB = False\n"
         "ElementDataFile = " + dataFile + "\n";
}

// The file is removed first because mkfifo fails on an existing path; opening a pipe with no
// writer for reading blocks, so a reader that opened it would hang.
void
ReplaceByPipe(const std::string & path)
{
  std::remove(path.c_str());
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
}

// Writes the host's bytes reversed, which is big-endian order on a little-endian host.
void
WriteBigEndianDouble(const std::string & path, std::size_t at, double value)
{
  unsigned char bytes[8];
  std::memcpy(bytes, &value, 8);
  std::string text = ReadText(path);
  for (int i = 0; i < 8; ++i)
  {
    text[at + static_cast<std::size_t>(i)] = static_cast<char>(bytes[7 - i]);
  }
  WriteText(path, text);
}

// A file refused at load: a clear message, the load prompt again, then the brain loads.
struct RefusedRead
{
  const char * what;
  // Runs after brain.mha is written and before the snapshot, so everything it makes counts as the
  // folder's prior contents.
  std::function<void(const TempDir &)> setup;
  const char * name;    // the file loaded
  const char * message; // part of the refusal
};

const char * const kBeyond = "beyond what the files Voxelmere writes can hold";

// Built once on first call and shared by the instantiation, for the count and names, and by the
// test body, which indexes it.
const std::vector<RefusedRead> &
RefusedReads()
{
  static const std::vector<RefusedRead> cases = {
    // Pipes wherever a header points: refused at once, never blocking the reader.
    { "gzipped pair whose image file is a pipe",
      [](const TempDir & d) {
        // The header keeps pointing at its companion, which becomes a pipe.
        WriteVolume(Brain().GetPointer(), d / "f.hdr.gz");
        ReplaceByPipe(d / "f.img.gz");
      },
      "f.hdr.gz", "its data file \"f.img.gz\" is not a regular file" },
    { "MetaImage list with a pipe among its files",
      [](const TempDir & d) {
        WriteSliceFiles(d, "s");
        ReplaceByPipe(d / "s3.raw");
        WriteText(d / "list.mhd", SlicedHeader("LIST") + Slices("s", 8));
      },
      "list.mhd", "its data file \"s3.raw\" is not a regular file" },
    { "MetaImage pattern with a pipe among its files",
      [](const TempDir & d) {
        WriteSliceFiles(d, "p");
        ReplaceByPipe(d / "p5.raw");
        // MetaImage's pattern form: a printf-style name, then first index, last index and step,
        // here p0.raw to p7.raw.
        WriteText(d / "pattern.mhd", SlicedHeader("p%d.raw 0 7 1"));
      },
      "pattern.mhd", "its data file \"p5.raw\" is not a regular file" },
    { "NRRD list with a pipe among its files",
      [](const TempDir & d) {
        WriteSliceFiles(d, "n");
        ReplaceByPipe(d / "n2.raw");
        WriteText(d / "list.nhdr", "NRRD0004\ntype: float\ndimension: 3\nsizes: 16 16 8\nencoding: raw\n"
                                   "endian: little\ndata file: LIST\n" + Slices("n", 8));
      },
      "list.nhdr", "its data file \"n2.raw\" is not a regular file" },
    // An affine that overflows: the toolkit's orientation solve would not end.
    { "NIfTI affine of 3e38 with an sform only",
      [](const TempDir & d) {
        WriteVolume(Brain().GetPointer(), d / "far.nii");
        // Only the sform is marked valid, so the 3e38 entries, near the largest float, are what
        // the reader takes as the affine.
        PutValue(d / "far.nii", kQformCode, std::int16_t{ 0 });
        PutValue(d / "far.nii", kSformCode, std::int16_t{ 1 });
        for (std::size_t k = 0; k < 12; ++k)
        {
          PutValue(d / "far.nii", kSrowX + 4 * k, 3e38f);
        }
      },
      "far.nii", kBeyond },
    // Finite geometry beyond single precision: a later write as .hdr or .nii would abort.
    { "MetaImage spacing of 1e300",
      [](const TempDir & d) {
        WriteVolume(Brain().GetPointer(), d / "wide.mha");
        std::string text = ReadText(d / "wide.mha");
        // 22 is the length of "ElementSpacing = 1 1 1"; if the text is not found, replace throws
        // and the test fails.
        text.replace(text.find("ElementSpacing = 1 1 1"), 22, "ElementSpacing = 1e300 1e300 1e300");
        WriteText(d / "wide.mha", text);
      },
      "wide.mha", kBeyond },
    { "MetaImage offset of 1e308",
      [](const TempDir & d) {
        WriteVolume(Brain().GetPointer(), d / "off.mha");
        std::string text = ReadText(d / "off.mha");
        // 14 is the length of "Offset = 0 0 0".
        text.replace(text.find("Offset = 0 0 0"), 14, "Offset = 1e308 1e308 1e308");
        WriteText(d / "off.mha", text);
      },
      "off.mha", kBeyond },
    { "NRRD space origin of 1e308",
      [](const TempDir & d) {
        // The header's blank line is followed by 16 x 16 x 8 floats, 8192 zero bytes of raw data.
        WriteText(d / "origin.nrrd", "NRRD0004\ntype: float\ndimension: 3\nspace: left-posterior-superior\n"
                                     "sizes: 16 16 8\nspace directions: (1,0,0) (0,1,0) (0,0,1)\n"
                                     "space origin: (1e308,1e308,1e308)\nencoding: raw\nendian: little\n\n" +
                                       std::string(16 * 16 * 8 * 4, '\0'));
      },
      "origin.nrrd", kBeyond },
    { "NIfTI spacing of 3e38 metres",
      [](const TempDir & d) {
        WriteVolume(Brain().GetPointer(), d / "metres.nii");
        // Both codes zero leave pixdim as the only geometry, with the units byte set to metres.
        PutValue(d / "metres.nii", kQformCode, std::int16_t{ 0 });
        PutValue(d / "metres.nii", kSformCode, std::int16_t{ 0 });
        PutValue(d / "metres.nii", kXyztUnits, std::uint8_t{ 1 });
        for (std::size_t k = 1; k <= 3; ++k)
        {
          PutValue(d / "metres.nii", kPixdim + 4 * k, 3e38f);
        }
      },
      "metres.nii", kBeyond },
    { "VTK spacing of 1e300",
      [](const TempDir & d) {
        WriteVolume(Brain().GetPointer(), d / "wide.vtk");
        std::string text = ReadText(d / "wide.vtk");
        const std::string::size_type at = text.find("SPACING");
        // Replaces from SPACING to the end of its line, whatever numbers the writer put there.
        text.replace(at, text.find('\n', at) - at, "SPACING 1e300 1e300 1e300");
        WriteText(d / "wide.vtk", text);
      },
      "wide.vtk", kBeyond },
    { "GIPL origin of 1e308",
      [](const TempDir & d) {
        WriteVolume(Brain().GetPointer(), d / "far.gipl");
        // The first three of the four doubles, at 204, 212 and 220; the fourth stays as written.
        for (std::size_t axis = 0; axis < 3; ++axis)
        {
          WriteBigEndianDouble(d / "far.gipl", kGiplOrigin + 8 * axis, 1e308);
        }
      },
      "far.gipl", kBeyond },
    // Lists with bad members.
    { "MetaImage list with a short member",
      [](const TempDir & d) {
        WriteSliceFiles(d, "s");
        // Half the 1024 bytes each member should hold.
        WriteText(d / "s3.raw", std::string(512, '\x01'));
        WriteText(d / "list.mhd", SlicedHeader("LIST") + Slices("s", 8));
      },
      "list.mhd", "claims 1024 bytes of voxel data, but \"s3.raw\" holds only 512" },
    { "MetaImage list with a missing member",
      [](const TempDir & d) {
        WriteSliceFiles(d, "s");
        std::remove((d / "s6.raw").c_str());
        WriteText(d / "list.mhd", SlicedHeader("LIST") + Slices("s", 8));
      },
      "list.mhd", "its data file \"s6.raw\" does not exist" },
    { "MetaImage list with a folder for a member",
      [](const TempDir & d) {
        WriteSliceFiles(d, "s");
        std::remove((d / "s1.raw").c_str());
        mkdir((d / "s1.raw").c_str(), 0755);
        WriteText(d / "list.mhd", SlicedHeader("LIST") + Slices("s", 8));
      },
      "list.mhd", "its data file \"s1.raw\" is not a regular file" },
    // Upper-case names are checked as lower-case ones.
    { "upper-case pair whose image file is cut in half",
      [](const TempDir & d) {
        // Written lower-case and renamed, so both header and image carry upper-case suffixes.
        WriteVolume(Brain().GetPointer(), d / "u.hdr");
        std::rename((d / "u.hdr").c_str(), (d / "U.HDR").c_str());
        std::rename((d / "u.img").c_str(), (d / "U.IMG").c_str());
        // 8192 bytes is 16 x 16 x 8 voxels of 4 bytes; cutting to 4096 leaves half.
        ASSERT_EQ(truncate((d / "U.IMG").c_str(), 4096), 0);
      },
      "U.HDR", "claims 8192 bytes of voxel data, but \"U.IMG\" holds only 4096" },
    { "upper-case gzipped NIfTI cut short",
      [](const TempDir & d) {
        // Hashed values compress far worse than the ramp, so the gzipped file stays large enough
        // that a cut at 3000 bytes falls inside the voxel data.
        WriteVolume(MakeVolume(16, 16, 8, [](int x, int y, int z) {
                      return static_cast<float>((static_cast<unsigned>(x * 73856093 ^ y * 19349663 ^ z * 83492791) *
                                                 2654435761u) % 100003u);
                    }).GetPointer(),
                    d / "c.nii.gz");
        std::rename((d / "c.nii.gz").c_str(), (d / "C.NII.GZ").c_str());
        ASSERT_EQ(truncate((d / "C.NII.GZ").c_str(), 3000), 0);
      },
      "C.NII.GZ", "claims 8192 bytes of voxel data, but \"C.NII.GZ\" holds only" },
    // NIfTI-2 (a 540-byte header) from nibabel, in either byte order, gzipped too.
    { "NIfTI-2 file",
      [](const TempDir & d) { Python(d.Path(), NumpyRaw("float32") + "nib.save(nib.Nifti2Image(raw, np.eye(4)), 'two.nii')\n"); },
      "two.nii", "it is NIfTI-2, which this toolkit does not read." },
    { "big-endian NIfTI-2 file",
      [](const TempDir & d) {
        // The header made big-endian, so the test covers the other byte order.
        Python(d.Path(), NumpyRaw("int16") + "h = nib.Nifti2Header(endianness='>')\n"
                                            "nib.save(nib.Nifti2Image(raw, np.eye(4), header=h), 'big.nii')\n");
      },
      "big.nii", "it is NIfTI-2, which this toolkit does not read." },
    { "gzipped NIfTI-2 file",
      [](const TempDir & d) { Python(d.Path(), NumpyRaw("uint8") + "nib.save(nib.Nifti2Image(raw, np.eye(4)), 'two.nii.gz')\n"); },
      "two.nii.gz", "it is NIfTI-2, which this toolkit does not read." },
    // TIFF pages read as the slices of one volume must be alike.
    { "TIFF whose pages differ in size",
      [](const TempDir & d) {
        // Two pages of different sizes.
        Python(d.Path(), "from PIL import Image\n"
                         "a = Image.new('L', (16, 16), 7); b = Image.new('L', (8, 12), 9)\n"
                         "a.save('sizes.tif', save_all=True, append_images=[b])\n");
      },
      "sizes.tif", "its pages differ: page 1 is 16 x 16 of 1 x 8 bits, page 2 is 8 x 12" },
    { "TIFF whose pages differ in pixel type",
      [](const TempDir & d) {
        // Same size, different sample depth: 8-bit and 16-bit.
        Python(d.Path(), "from PIL import Image\n"
                         "a = Image.new('L', (16, 16), 7); b = Image.new('I;16', (16, 16), 900)\n"
                         "a.save('types.tif', save_all=True, append_images=[b])\n");
      },
      "types.tif", "its pages differ: page 1 is 16 x 16 of 1 x 8 bits, page 2 is 16 x 16 of 1 x 16 bits" },
  };
  return cases;
}

// Indexed by row, since the rows hold std::function members.
class RefusedAtLoad : public ::testing::TestWithParam<std::size_t>
{};
} // namespace

TEST_P(RefusedAtLoad, WithAMessageAtOnceAndTheFolderUnchanged)
{
  const RefusedRead & row = RefusedReads()[GetParam()];
  TempDir dir;
  // Written before the row's setup, so a good file to load after the refusal always exists.
  WriteVolume(Brain().GetPointer(), dir / "brain.mha");
  row.setup(dir);
  // Snapshot taken after setup: the run itself must leave every file but its outputs as it was.
  const std::map<std::string, std::string> before = Contents(dir.Path());
  // The refused file, then the brain written as .hdr and .nii.
  const RunResult r = RunVoxelmere(dir.Path(),
                                   LoadAnswers(row.name) + LoadAnswers("brain.mha") + "4\n2\nout.hdr\n4\n2\nout.nii\n" +
                                     ExitAnswers(),
                                   60);
  EXPECT_EQ(r.status, 0) << row.what << "\n" << r.err;
  EXPECT_NE(r.err.find("Could not read \"" + std::string(row.name) + "\": "), std::string::npos) << row.what << "\n" << r.err;
  EXPECT_NE(r.err.find(row.message), std::string::npos) << row.what << "\n" << r.err;
  // A reader stuck on a pipe would end only through the harness's time limit, whose message would
  // show here.
  EXPECT_EQ(r.err.find("did not finish within"), std::string::npos) << row.what << ": refused only after the time limit";
  // Once for the refused file and once more for brain.mha.
  EXPECT_EQ(CountOf(r.out, kLoadPrompt), 2) << row.what;
  // Both writes of the brain must succeed after the refusal.
  EXPECT_EQ(CountOf(r.out, "Image Written"), 2) << row.what << "\n" << r.err;
  std::map<std::string, std::string> after = Contents(dir.Path());
  // Removes the outputs and their previews, so any other file added, removed or altered shows
  // below.
  for (const char * written : { "out.hdr", "out.img", "out.nii", "out.hdr.jpg", "out.nii.jpg" })
  {
    after.erase(written);
  }
  EXPECT_EQ(Changed(before, after), "") << row.what;
  // The count check catches files added or removed.
  EXPECT_EQ(after.size(), before.size()) << row.what;
}

// RefusedReads() runs here while tests are being registered, so the table exists before any test
// body runs.
INSTANTIATE_TEST_SUITE_P(Table, RefusedAtLoad, ::testing::Range<std::size_t>(0, RefusedReads().size()),
                         [](const ::testing::TestParamInfo<std::size_t> & info) {
                           return RowName(RefusedReads()[info.param].what);
                         });

namespace
{
// Scaled integer NIfTI (and Analyze with a scale factor) as nibabel writes them, the scale
// set in the header as analysis packages do.
struct ScaledCase
{
  // One scaled file: the scale written into its header and the scale the toolkit's reader is
  // expected to apply.
  const char * what;
  const char * name;
  const char * dtype;
  float slope;
  float inter;
  bool analyze;
  float readSlope; // the scale the toolkit's reader applies
  float readInter;
};

// For the CT row, raw 0 reads as -1024 and raw 109 as -915.
const ScaledCase kScaledCases[] = {
  { "int16 CT with intercept -1024", "ct.nii", "int16", 1.0f, -1024.0f, false, 1.0f, -1024.0f },
  { "gzipped int16 with slope 0.5", "half.nii.gz", "int16", 0.5f, 0.0f, false, 0.5f, 0.0f },
  { "uint8 with slope 0.25 and intercept 3", "quarter.nii", "uint8", 0.25f, 3.0f, false, 0.25f, 3.0f },
  // The toolkit's reader leaves an Analyze file's scale factor unapplied.
  { "Analyze int16 with scale factor 2", "scaled.hdr", "int16", 2.0f, 0.0f, true, 1.0f, 0.0f },
};

class ScaledNifti : public ::testing::TestWithParam<ScaledCase>
{};
} // namespace

TEST_P(ScaledNifti, LoadsAsTheToolkitScalesIt)
{
  const ScaledCase & row = GetParam();
  TempDir dir;
  const std::string name = row.name;
  // "half.nii.gz" gives the plain name "half.nii", which nibabel writes before it is gzipped.
  const bool gzipped = name.size() > 3 && name.substr(name.size() - 3) == ".gz";
  const std::string plain = gzipped ? name.substr(0, name.size() - 3) : name;
  // nibabel writes the integers; the scale goes into the header's scl_slope and scl_inter
  // (Analyze: funused1 and funused2), which nibabel's own read then applies.
  std::ostringstream script;
  // Offset 112 holds the two scale floats, little-endian; the script's final assert fails the
  // fixture if nibabel reads the values otherwise.
  script << NumpyRaw(row.dtype)
         << (row.analyze ? "img = nib.AnalyzeImage(raw, np.eye(4))\n" : "img = nib.Nifti1Image(raw, np.eye(4))\n")
         << "img.set_data_dtype(np." << row.dtype << ")\nnib.save(img, '" << plain << "')\n"
         << "f = open('" << plain << "', 'r+b'); f.seek(112); f.write(struct.pack('<ff', " << row.slope << ", "
         << row.inter << ")); f.close()\n"
         << (gzipped ? "shutil.copyfileobj(open('" + plain + "', 'rb'), gzip.open('" + name + "', 'wb'))\n"
                       "import os; os.remove('" + plain + "')\n"
                     : "")
         << "back = np.asarray(nib.load('" << name << "').get_fdata())\n"
         << "assert np.allclose(back, raw * " << row.slope << " + " << row.inter << "), 'nibabel reads it otherwise'\n";
  // Gzipped rows keep only the .gz file, since the plain one is removed after copying.
  Python(dir.Path(), script.str());
  const std::map<std::string, std::string> before = Contents(dir.Path());
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers(row.name) + "4\n2\nout.mha\n" + ExitAnswers());
  EXPECT_EQ(r.status, 0) << row.what << "\n" << r.err;
  EXPECT_EQ(r.err.find("Could not read"), std::string::npos) << row.what << "\n" << r.err;
  ASSERT_NE(r.out.find("Image Written"), std::string::npos) << row.what << "\n" << r.err;
  // Uses the read scale, not the written one, so the Analyze row expects raw values unscaled.
  const Volume::Pointer expected = MakeVolume(16, 16, 8, [&row](int x, int y, int z) {
    return RawValue(x, y, z) * row.readSlope + row.readInter;
  });
  // Exact equality holds because every scale here is exact in binary: raw 109 with slope 0.25 and
  // intercept 3 gives exactly 30.25.
  EXPECT_EQ(MaxDifference(ReadVolume(dir / "out.mha").GetPointer(), expected.GetPointer()), 0.0) << row.what;
  std::map<std::string, std::string> after = Contents(dir.Path());
  // The output and its preview are the only files the run may add.
  after.erase("out.mha");
  after.erase("out.mha.jpg");
  EXPECT_EQ(Changed(before, after), "") << row.what;
}

INSTANTIATE_TEST_SUITE_P(Table, ScaledNifti, ::testing::ValuesIn(kScaledCases),
                         [](const ::testing::TestParamInfo<ScaledCase> & info) { return RowName(info.param.what); });

// The table of formats matches suffixes case-blind and names companions in their case.
TEST(FormatTable, SuffixesAndCompanionsAreCaseBlind)
{
  // An upper-case name maps to the table's lower-case suffix.
  ASSERT_NE(formats::FormatOf("U.HDR"), nullptr);
  EXPECT_STREQ(formats::FormatOf("U.HDR")->suffix, ".hdr");
  EXPECT_STREQ(formats::FormatOf("C.NII.GZ")->suffix, ".nii.gz");
  EXPECT_STREQ(formats::FormatOf("x.hdr.gz")->suffix, ".hdr.gz");
  // A bare suffix with no stem matches no format.
  EXPECT_EQ(formats::FormatOf(".nii"), nullptr);
  EXPECT_EQ(formats::FormatOf("notes.txt"), nullptr);
  // The companion keeps the case of the name it was derived from.
  EXPECT_EQ(formats::CompanionOf("U.HDR"), "U.IMG");
  EXPECT_EQ(formats::CompanionOf("x.img.gz"), "x.hdr.gz");
  EXPECT_EQ(formats::CompanionOf("x.hdr.gz"), "x.img.gz");
  // A single-file format has no companion, shown as an empty name.
  EXPECT_EQ(formats::CompanionOf("x.mha"), "");
  // A gzipped header's image may be plain or gzipped; both candidates come in that order, in the
  // header's folder.
  EXPECT_EQ(formats::ReaderImageFiles("d/x.hdr.gz"), (std::vector<std::string>{ "d/x.img", "d/x.img.gz" }));
  EXPECT_EQ(formats::ReaderImageFiles("X.HDR"), (std::vector<std::string>{ "X.IMG", "X.IMG.GZ" }));
}
