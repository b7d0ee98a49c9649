// Where the voxels of a loaded and a written volume lie, checked by other programs' readers:
// nibabel for NIfTI and MINC (its test data and volumes it writes), dcmtk's dcmdump for the
// frames of a written DICOM. Each written voxel must sit, in world space, on the source voxel
// of the same value, and each axis step must be one step of the source's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Harness.h"

using namespace testkit;

namespace
{
const char * const kNibabelData = "/usr/lib/python3/dist-packages/nibabel/tests/data/";

// A MetaImage whose y axis leans 30 degrees towards x: no NIfTI or DICOM holds it.
const char * const kSheared = "ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\n"
                              "TransformMatrix = 1 0 0 0.5 0.866025403784 0 0 0 1\nOffset = 1 2 3\n"
                              "ElementSpacing = 1 1 2\nDimSize = 2 1 1\nElementType = MET_UCHAR\n"
                              "ElementDataFile = LOCAL\n\x01\x02";

// The volumes nibabel writes: oblique (rotated about two axes, spacing 1.5, 2, 3) in its
// right-handed and left-handed forms, values 0 to 1199.
const char * const kFixtures = R"(
import numpy as np, nibabel as nib
data = np.arange(10 * 12 * 10, dtype=np.int16).reshape(10, 12, 10)
a, b = 0.3, 0.5
rx = np.array([[1, 0, 0], [0, np.cos(a), -np.sin(a)], [0, np.sin(a), np.cos(a)]])
rz = np.array([[np.cos(b), -np.sin(b), 0], [np.sin(b), np.cos(b), 0], [0, 0, 1]])
for name, flip in (('oblique.nii', 1), ('oblique-left.nii', -1)):
    affine = np.eye(4)
    affine[:3, :3] = rz @ rx @ np.diag([1.5 * flip, 2.0, 3.0])
    affine[:3, 3] = [-20.25, 31.5, -12.75]
    nib.save(nib.Nifti1Image(data, affine), name)
)";

// Reads a written file in world space (right-anterior-superior, as nibabel does): its voxels
// and affine; a DICOM file by its frames' positions, orientation and spacings from dcmdump.
// Then every written voxel must land on a source voxel of the same value (for unsigned short,
// where the source value is one; within rounding of scaled integers), and each axis step on a
// step along one source axis.
const char * const kCheck = R"(
import sys, re, subprocess, glob, os
import numpy as np, nibabel as nib
source, written, first = sys.argv[1], sys.argv[2], [int(v) for v in sys.argv[3].split(',')]
s = nib.load(source)
sdata = np.asanyarray(s.dataobj).astype(float)
if written.endswith('.dcm'):
    dump = subprocess.run(['dcmdump', '+L', '+W', '.', written], capture_output=True, text=True).stdout
    def values(tag):
        return [[float(v) for v in m.split('\\')] for m in re.findall(r'\(' + tag + r'\) \w\w \[([^\]]*)\]', dump)]
    def number(tag):
        return int(re.search(r'\(' + tag + r'\) US (\d+)', dump).group(1))
    positions = np.array(values('0020,0032'))
    row, column = np.array(values('0020,0037')[0][:3]), np.array(values('0020,0037')[0][3:])
    between_rows, between_columns = values('0028,0030')[0]
    rows, columns = number('0028,0010'), number('0028,0011')
    frames = len(positions)
    normal = np.cross(row, column)
    step = positions[1] - positions[0] if frames > 1 else normal * values('0018,0088')[0][0]
    # The frames must lie along one line, evenly spaced, the derived way.
    for k in range(frames):
        assert np.allclose(positions[k], positions[0] + k * step, atol=1e-4), (k, positions[k])
    lps = np.eye(4)
    lps[:3, 0], lps[:3, 1], lps[:3, 2], lps[:3, 3] = row * between_columns, column * between_rows, step, positions[0]
    affine = np.diag([-1.0, -1.0, 1.0, 1.0]) @ lps
    raw = sorted(glob.glob(written + '.*.raw'), key=os.path.getsize)[-1]
    wdata = np.fromfile(raw, dtype='<u2')[:frames * rows * columns].reshape(frames, rows, columns).transpose(2, 1, 0)
    wdata = wdata.astype(float)
else:
    w = nib.load(written)
    affine, wdata = w.affine, np.asanyarray(w.dataobj).astype(float)
to_source = np.linalg.inv(s.affine) @ affine
for axis in range(3):
    moved = to_source[:3, axis]
    assert np.isclose(np.abs(moved).max(), 1, atol=1e-4) and np.isclose(np.abs(moved).sum(), 1, atol=1e-4), \
        ('axis', axis, to_source)
index = np.indices(wdata.shape).reshape(3, -1)
at = to_source[:3, :3] @ index + to_source[:3, 3:4]
assert np.allclose(at, np.round(at), atol=1e-3), ('between voxels', to_source)
at = np.round(at).astype(int)
assert np.allclose(at[:, 0], first), ('voxel (0, 0, 0) lies on source voxel', at[:, 0])
assert all((at[i] >= 0).all() and (at[i] < sdata.shape[i]).all() for i in range(3)), 'outside the source'
expected, got = sdata[tuple(at)], wdata[tuple(index)]
if written.endswith('.dcm'):
    held = (expected >= 0) & (expected <= 65535)
    expected, got = expected[held], got[held]
# (MINC's scaled integers: nibabel and the toolkit scale in other precisions.)
assert np.allclose(got, expected, rtol=0, atol=1e-6 * np.abs(sdata).max()), ('values differ', np.abs(expected - got).max())
)";

struct Case
{
  const char * what;
  const char * source;  // a nibabel test file or fixture
  std::string before;   // answers at the filter menu before the write
  const char * written; // the name written
  const char * first;   // the source voxel that written voxel (0, 0, 0) must lie on
};

const std::vector<Case> &
Cases()
{
  static const std::vector<Case> cases = {
    { "MINC1 read where nibabel places it", "tiny.mnc", "", "out.nii", "0,0,0" },
    { "MINC2 read where nibabel places it", "minc2_1_scale.mnc", "", "out.nii", "0,0,0" },
    { "MINC2 of three spacings read where nibabel places it", "small.mnc", "", "out.nii", "0,0,0" },
    { "MINC written from MINC where it was", "tiny.mnc", "", "out.mnc", "0,0,0" },
    { "MINC written from a left-handed NIfTI", "anatomical.nii", "", "out.mnc", "0,0,0" },
    { "MINC written from an oblique NIfTI", "oblique.nii", "", "out.mnc", "0,0,0" },
    { "NIfTI written from an oblique left-handed NIfTI", "oblique-left.nii", "", "out.nii", "0,0,0" },
    { "DICOM written from a left-handed NIfTI", "anatomical.nii", OutputTypeAnswers(2), "out.dcm", "0,0,24" },
    { "DICOM written from an oblique NIfTI", "oblique.nii", OutputTypeAnswers(2), "out.dcm", "0,0,0" },
    { "DICOM written from an oblique left-handed NIfTI", "oblique-left.nii", OutputTypeAnswers(2), "out.dcm", "0,0,9" },
    { "DICOM of one slice keeps its place", "oblique.nii", OutputTypeAnswers(2) + "6\n2\n-1\n-1\n4\n-1\n-1\n1\n", "out.dcm",
      "0,0,4" },
    { "DICOM of one left-handed slice keeps its place", "oblique-left.nii",
      OutputTypeAnswers(2) + "6\n2\n-1\n-1\n4\n-1\n-1\n1\n", "out.dcm", "0,0,4" },
  };
  return cases;
}

class Placed : public ::testing::TestWithParam<std::size_t>
{};
} // namespace

TEST_P(Placed, ByAnotherReader)
{
  const Case & c = Cases()[GetParam()];
  TempDir dir;
  std::ofstream(dir / "fixtures.py") << kFixtures;
  std::ofstream(dir / "check.py") << kCheck;
  ASSERT_EQ(Shell("cd " + dir.Path() + " && cp " + kNibabelData + "tiny.mnc " + kNibabelData + "minc2_1_scale.mnc " +
                  kNibabelData + "small.mnc " + kNibabelData + "anatomical.nii . && /usr/bin/python3 fixtures.py"),
            0);
  const RunResult r =
    RunVoxelmere(dir.Path(), LoadAnswers(c.source) + c.before + "4\n2\n" + c.written + "\n" + ExitAnswers());
  ASSERT_NE(r.out.find("Image Written"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(Shell("cd " + dir.Path() + " && /usr/bin/python3 check.py " + c.source + " " + c.written + " " + c.first),
            0)
    << c.what;
}

namespace
{
struct Refusal
{
  const char * what;
  const char * source;
  std::string before;
  const char * written; // "" to load only
  const char * line;    // what the program says
};

const std::vector<Refusal> &
Refusals()
{
  static const std::vector<Refusal> refusals = {
    { "MINC1 with a time dimension is 4-D", "minc1_4d.mnc", "", "",
      "Could not read \"minc1_4d.mnc\": it is a 4-D image (20 x 20 x 10 x 2); only 3-D volumes can be read." },
    { "MINC2 with a time dimension is 4-D", "minc2_4d.mnc", "", "",
      "Could not read \"minc2_4d.mnc\": it is a 4-D image (20 x 20 x 10 x 2); only 3-D volumes can be read." },
    { "a sheared volume written as NIfTI reads back elsewhere", "sheared.mha", "", "out.nii",
      "Cannot write \"out.nii\": \"out.nii\" reads back placed elsewhere than the image: its origin, spacing or "
      "orientation differ; the files that stood there are unchanged." },
    { "a sheared volume cannot be held by DICOM", "sheared.mha", OutputTypeAnswers(3), "out.dcm",
      "Cannot write \"out.dcm\": DICOM holds only a slice axis at right angles to the rows and columns, and this "
      "image's is not; nothing was replaced." },
  };
  return refusals;
}

class Refused : public ::testing::TestWithParam<std::size_t>
{};
} // namespace

TEST_P(Refused, WithALine)
{
  const Refusal & c = Refusals()[GetParam()];
  TempDir dir;
  std::ofstream(dir / "sheared.mha", std::ios::binary) << std::string(kSheared, std::strlen(kSheared));
  ASSERT_EQ(Shell("cp " + std::string(kNibabelData) + "minc1_4d.mnc " + kNibabelData + "minc2_4d.mnc " + dir.Path()), 0);
  const std::string write = std::string(c.written).empty() ? "" : c.before + "4\n2\n" + c.written + "\n";
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers(c.source) + write + ExitAnswers());
  EXPECT_NE((r.out + r.err).find(c.line), std::string::npos) << r.out << r.err;
  EXPECT_EQ(CountOf(r.out, "Image Written"), 0) << r.out;
  if (!std::string(c.written).empty())
  {
    EXPECT_FALSE(FileExists(dir / c.written));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Refused, ::testing::Range<std::size_t>(0, Refusals().size()),
                         [](const ::testing::TestParamInfo<std::size_t> & info) {
                           return RowName(Refusals()[info.param].what);
                         });

INSTANTIATE_TEST_SUITE_P(Table, Placed, ::testing::Range<std::size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t> & info) {
                           return RowName(Cases()[info.param].what);
                         });
