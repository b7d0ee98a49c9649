// What each output format keeps of a volume's place, through the built program: a file that
// cannot hold the volume's orientation, origin or spacing is written with one line saying
// what it loses and which endings keep it, and a file written without that line lies, read
// by another reader (nibabel, or its header read here), where the volume did.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Harness.h"

using namespace testkit;

namespace
{
const char * const kNibabelData = "/usr/lib/python3/dist-packages/nibabel/tests/data/";

// The sources: the toolkit's identity (a NIfTI affine of diag(-1, -1, 1) in nibabel's
// right-anterior-superior world), nibabel's standard.nii.gz (plain RAS: mirrored in x and y
// for the toolkit, spacing 1, 3, 2) and a volume rotated about two axes with spacing 1.5, 2,
// 3 away from 0; a 2-D MetaImage rotated 30 degrees with directions in 7 digits (as the
// toolkit's own rotated brain slice example), which NRRD writes as axis steps.
const char * const kFixtures = R"(
import sys, shutil
import numpy as np, nibabel as nib
data = (np.arange(6 * 5 * 4) % 200).astype(np.int16).reshape(6, 5, 4)
nib.save(nib.Nifti1Image(data, np.diag([-1.0, -1.0, 1.0, 1.0])), 'identity.nii')
shutil.copy(sys.argv[1] + 'standard.nii.gz', '.')
a, b = 0.3, 0.5
rx = np.array([[1, 0, 0], [0, np.cos(a), -np.sin(a)], [0, np.sin(a), np.cos(a)]])
rz = np.array([[np.cos(b), -np.sin(b), 0], [np.sin(b), np.cos(b), 0], [0, 0, 1]])
affine = np.eye(4)
affine[:3, :3] = rz @ rx @ np.diag([1.5, 2.0, 3.0])
affine[:3, 3] = [-20.25, 31.5, -12.75]
nib.save(nib.Nifti1Image(data, affine), 'oblique.nii')
open('rot30.raw', 'wb').write((np.arange(20 * 16) % 251).astype(np.uint8).tobytes())
open('rot30.mhd', 'w').write('ObjectType = Image\nNDims = 2\nBinaryData = True\nBinaryDataByteOrderMSB = False\n'
    'CompressedData = False\nTransformMatrix = 0.8660254 -0.5 0.5 0.8660254\nOffset = 12.5 -7.25\n'
    'CenterOfRotation = 0 0\nElementSpacing = 1 1\nDimSize = 20 16\nElementType = MET_UCHAR\n'
    'ElementDataFile = rot30.raw\n')
)";

// Prints "same" when written's voxel grid lies in world space where source's does (the
// steps of the axes that have more than one voxel, and the first voxel), else "moved".
// NIfTI, Analyze and MINC are read by nibabel; MetaImage, NRRD and VTK by their text
// headers, GIPL by its binary one, all in the toolkit's left-posterior-superior world.
const char * const kWhere = R"(
import sys, re, struct
import numpy as np, nibabel as nib
lps = np.diag([-1.0, -1.0, 1.0, 1.0])

def fields(path):
    text = open(path, 'rb').read(4096).decode('latin-1').split('\n\n')[0]
    return dict((k.strip(), v.strip()) for k, v in re.findall(r'^([^=:\n]+)[=:]([^\n]*)$', text, re.M))

def numbers(text):
    return [float(v) for v in re.findall(r'[-+0-9.eE]+', text)]

def affine(path):
    if re.search(r'\.(nii|nii\.gz|hdr|mnc)$', path):
        image = nib.load(path)
        return image.affine, image.shape
    a = np.eye(4)
    if re.search(r'\.(mha|mhd)$', path):
        f = fields(path)
        n = int(f['NDims'])
        m = np.array(numbers(f['TransformMatrix'])).reshape(n, n).T * np.array(numbers(f['ElementSpacing']))
        a[:n, :n], a[:n, 3] = m, numbers(f['Offset'])
        shape = [int(v) for v in numbers(f['DimSize'])]
    elif re.search(r'\.(nrrd|nhdr)$', path):
        f = fields(path)
        steps = [numbers(v) for v in re.findall(r'\(([^)]*)\)', f['space directions'])]
        n = len(steps)
        a[:n, :n], a[:n, 3] = np.array(steps).T, numbers(f['space origin'])
        assert f['space'] in ('left-posterior-superior', 'LPS'), f['space']
        shape = [int(v) for v in numbers(f['sizes'])]
    elif path.endswith('.vtk'):
        text = open(path, 'rb').read(1024).decode('latin-1')
        get = lambda key: numbers(re.search(key + r' ([^\n]*)', text).group(1))
        a[:3, :3], a[:3, 3] = np.diag(get('SPACING')), get('ORIGIN')
        shape = [int(v) for v in get('DIMENSIONS')]
    elif path.endswith('.gipl'):
        head = open(path, 'rb').read(256)
        shape = list(struct.unpack('>4H', head[0:8]))
        a[:3, :3] = np.diag(struct.unpack('>4f', head[10:26])[:3])
        a[:3, 3] = struct.unpack('>4d', head[204:236])[:3]
    else:
        raise SystemExit('no reader for ' + path)
    return lps @ a, shape

source, source_shape = affine(sys.argv[1])
written, shape = affine(sys.argv[2])
shape = list(shape) + [1] * (3 - len(shape))
if len(source_shape) == 2:
    source = source.copy()
    source[:, 2] = [0, 0, 1, 0]
# Every voxel of the written grid (its corners) must lie on the source voxel of the same index;
# nibabel reads MINC in the file's axis order, so there the voxel of the same value.
corners = np.array([[i, j, k, 1] for i in (0, shape[0] - 1) for j in (0, shape[1] - 1) for k in (0, shape[2] - 1)]).T
at = np.linalg.solve(source, written @ corners)[:3]
if sys.argv[2].endswith('.mnc'):
    sdata, wdata = np.asanyarray(nib.load(sys.argv[1]).dataobj), np.asanyarray(nib.load(sys.argv[2]).dataobj)
    near = np.allclose(at, np.round(at), atol=1e-4) and (np.round(at) >= 0).all() and \
        (np.round(at) < np.array(sdata.shape)[:, None]).all()
    same = near and all(np.isclose(sdata[tuple(np.round(at[:, c]).astype(int))], wdata[tuple(corners[:3, c])],
                                   atol=1e-3) for c in range(corners.shape[1]))
else:
    same = np.allclose(at, corners[:3], atol=1e-4)
print('same' if same else 'moved')
)";

std::string
WriteAs(const std::string & name)
{
  return "4\n2\n" + name + "\n";
}

// What the program said between "Writing file name" and the end of that write.
std::string
SaidWriting(const std::string & out, const std::string & name)
{
  const std::string key = "Writing file " + name + "\n";
  const std::string::size_type at = out.find(key);
  if (at == std::string::npos)
  {
    return "(not written)";
  }
  const std::string::size_type from = at + key.size();
  return out.substr(from, out.find("Image Written", from) - from);
}

// The line a write of name says when the file loses lost.
std::string
LossLine(const std::string & name, const std::string & lost, bool several)
{
  return "\"" + name + "\" keeps no " + lost + ", so its voxels read back elsewhere than the image's; .nii, .mha and "
         ".nrrd keep " + (several ? "them.\n" : "it.\n");
}

std::string
Where(const TempDir & dir, const std::string & source, const std::string & written)
{
  const std::string result = dir / "where.txt";
  if (Shell("cd " + dir.Path() + " && /usr/bin/python3 where.py " + source + " " + written + " > where.txt") != 0)
  {
    return "(not read)";
  }
  std::string word;
  std::ifstream(result) >> word;
  return word;
}

void
MakeFixtures(const TempDir & dir)
{
  std::ofstream(dir / "fixtures.py") << kFixtures;
  std::ofstream(dir / "where.py") << kWhere;
  ASSERT_EQ(Shell("cd " + dir.Path() + " && /usr/bin/python3 fixtures.py " + kNibabelData), 0);
}

// One written file: its name, the pixel type it is written as, and what it loses from each
// source ("" nothing; several: the line's "them").
struct Row
{
  const char * name;
  int pixelType;
  bool oneSlice;        // written after slice 0 was extracted
  const char * lost[3]; // from identity.nii, standard.nii.gz, oblique.nii
};

const char * const kSources[] = { "identity.nii", "standard.nii.gz", "oblique.nii" };

const std::vector<Row> &
Rows()
{
  static const std::vector<Row> rows = {
    { "out.nii", 1, false, { "", "", "" } },
    { "out.nii.gz", 1, false, { "", "", "" } },
    { "out.hdr", 1, false, { "", "", "" } },
    { "out.mha", 1, false, { "", "", "" } },
    { "out.mhd", 1, false, { "", "", "" } },
    { "out.nrrd", 1, false, { "", "", "" } },
    { "nhdr.nhdr", 1, false, { "", "", "" } },
    { "out.mnc", 1, false, { "", "", "" } },
    { "out.h5", 1, false, { "", "", "" } },
    { "out.gipl", 1, false, { "", "orientation", "orientation" } },
    { "out.gipl.gz", 1, false, { "", "orientation", "orientation" } },
    { "out.vtk", 1, false, { "", "orientation", "orientation" } },
    { "out.mrc", 1, false, { "", "orientation", "orientation" } },
    { "out.spr", 1, false, { "", "orientation", "orientation" } },
    { "out.tif", 1, false, { "", "orientation or spacing along z", "orientation, origin or spacing along z" } },
    { "out.dcm", 2, false, { "", "", "" } },
    { "out.lsm", 2, false, { "", "orientation", "orientation or origin" } },
    { "out.pic", 3, false,
      { "", "orientation or spacing along y and z", "orientation, origin or spacing along y and z" } },
    { "slice.vtk", 3, true, { "", "orientation", "orientation" } },
    { "slice.nii", 3, true, { "", "", "" } },
    { "slice.png", 3, true, { "", "orientation", "orientation or origin" } },
    { "slice.jp2", 3, true, { "", "orientation or spacing along y", "orientation, origin or spacing along x and y" } },
    { "slice.jpg", 3, true, { "", "orientation or spacing along y", "orientation, origin or spacing along x and y" } },
    { "slice.bmp", 3, true, { "", "orientation or spacing along y", "orientation, origin or spacing along x and y" } },
  };
  return rows;
}

// The answers that write every row from the loaded source: volumes by pixel type, then
// slice 0 extracted and the pictures.
std::string
WriteEveryRow()
{
  std::string answers;
  for (const bool oneSlice : { false, true })
  {
    if (oneSlice)
    {
      answers += "6\n2\n-1\n-1\n0\n-1\n-1\n1\n";
    }
    for (int pixelType = 1; pixelType <= 3; ++pixelType)
    {
      answers += OutputTypeAnswers(pixelType);
      for (const Row & row : Rows())
      {
        answers += row.oneSlice == oneSlice && row.pixelType == pixelType ? WriteAs(row.name) : "";
      }
    }
  }
  return answers;
}

class EveryFormat : public ::testing::TestWithParam<std::size_t>
{};
} // namespace

// For each source, every format written in one session: the line is said exactly where the
// table says, once, and a file the independent reader places is placed where the source is
// exactly when no line is said.
TEST_P(EveryFormat, SaysWhatItsFileLoses)
{
  const std::size_t which = GetParam();
  const std::string source = kSources[which];
  TempDir dir;
  MakeFixtures(dir);
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers(source) + WriteEveryRow() + ExitAnswers());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const Row & row : Rows())
  {
    SCOPED_TRACE(std::string(row.name) + " from " + source);
    const std::string lost = row.lost[which];
    const std::string said = SaidWriting(r.out, row.name);
    EXPECT_EQ(said, lost.empty() ? "" : LossLine(row.name, lost, lost.find(" or ") != std::string::npos)) << r.err;
    EXPECT_TRUE(FileExists(dir / row.name));
    const std::string name = row.name;
    const bool readable = name.find(".nii") != std::string::npos || name.find(".hdr") != std::string::npos ||
                          name.find(".mnc") != std::string::npos || name.find(".mh") != std::string::npos ||
                          name.find(".nrrd") != std::string::npos || name.find(".nhdr") != std::string::npos ||
                          name.find(".vtk") != std::string::npos || name == "out.gipl";
    if (readable)
    {
      EXPECT_EQ(Where(dir, source, row.name), lost.empty() ? "same" : "moved");
    }
  }
  // One line a file, none for the previews, which hold no place by nature.
  int lines = 0;
  for (const Row & row : Rows())
  {
    lines += std::string(row.lost[which]).empty() ? 0 : 1;
  }
  EXPECT_EQ(CountOf(r.out, "keeps no"), lines);
}

INSTANTIATE_TEST_SUITE_P(Table, EveryFormat, ::testing::Range<std::size_t>(0, 3),
                         [](const ::testing::TestParamInfo<std::size_t> & info) {
                           return RowName(kSources[info.param]);
                         });

// A one-slice VTK file away from z 0 holds its place; the toolkit's reader takes it for a
// picture and drops its z, so the write is judged by what that reader returns.
TEST(HeldGeometry, OneSliceVtkAwayFromZeroIsWritten)
{
  TempDir dir;
  MakeFixtures(dir);
  for (const char * source : { "identity.nii", "oblique.nii" })
  {
    SCOPED_TRACE(source);
    const std::string slice3 = "6\n2\n-1\n-1\n3\n-1\n-1\n1\n";
    const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers(source) + slice3 + WriteAs("z3.vtk") + ExitAnswers());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CountOf(r.out, "Image Written"), 1) << r.out << r.err;
    EXPECT_EQ(r.out.find("placed elsewhere"), std::string::npos) << r.out;
    const std::string header = ReadText(dir / "z3.vtk").substr(0, 300);
    if (std::string(source) == "identity.nii")
    {
      std::istringstream origin(header.substr(header.find("ORIGIN ") + 7));
      double x = -1.0, y = -1.0, z = -1.0;
      origin >> x >> y >> z;
      EXPECT_EQ(x, 0.0) << header;
      EXPECT_EQ(y, 0.0) << header;
      EXPECT_EQ(z, 3.0) << header;
      EXPECT_EQ(SaidWriting(r.out, "z3.vtk"), "");
    }
    else
    {
      EXPECT_EQ(SaidWriting(r.out, "z3.vtk"), LossLine("z3.vtk", "orientation", false));
    }
  }
}

// A volume rotated by 7-digit directions is written as NRRD, whose reader returns spacing
// 0.9999999967 with the steps it wrote: every voxel where it was.
TEST(HeldGeometry, RotatedSliceIsWrittenAsNrrd)
{
  TempDir dir;
  MakeFixtures(dir);
  std::string answers = LoadAnswers("rot30.mhd");
  for (const char * name : { "rot.nrrd", "rot.nhdr", "rot.mha", "rot.nii" })
  {
    answers += WriteAs(name);
  }
  const RunResult r = RunVoxelmere(dir.Path(), answers + ExitAnswers());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountOf(r.out, "Image Written"), 4) << r.out << r.err;
  for (const char * name : { "rot.nrrd", "rot.nhdr", "rot.mha", "rot.nii" })
  {
    SCOPED_TRACE(name);
    EXPECT_EQ(SaidWriting(r.out, name), "");
    EXPECT_EQ(Where(dir, "rot30.mhd", name), "same");
  }
}

// A sweep says the line for each file it writes, the preview for none.
TEST(HeldGeometry, EachFileOfASweepSaysItsLoss)
{
  TempDir dir;
  MakeFixtures(dir);
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("standard.nii.gz") + "10\n.vtk\n1\n1\n1\n1\n" +
                                                 "2\n1\n1\n2\n1\n5\n5\n" + ExitAnswers());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char * name : { "standard.niiR1FGa1_5_.vtk", "standard.niiR1FGa2_5_.vtk" })
  {
    EXPECT_NE(r.out.find("Writing file " + std::string(name) + "\n" + LossLine(name, "orientation", false)),
              std::string::npos)
      << r.out;
  }
  EXPECT_EQ(CountOf(r.out, "keeps no"), 2) << r.out;
}
