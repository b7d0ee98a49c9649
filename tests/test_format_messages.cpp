// What the toolkit's libraries do with names, fields and values they take badly, as the
// program says it: a MetaImage write of a NIfTI file from nibabel prints nothing of the
// toolkit's; NIfTI, MetaImage and GIPL names in upper or mixed case; a DICOM file without pixel
// data (nibabel's test data); float TIFF read back by PIL.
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
// Points to nibabel's test data under the system Python; DicomWithoutPixelData copies a file from
// here, so that test needs nibabel installed in this place.
const std::string kNicom = "/usr/lib/python3/dist-packages/nibabel/nicom/tests/data/";

// A float NIfTI file as nibabel writes it: a description, the other text fields empty.
void
WriteNibabelNifti(const TempDir & dir, const std::string & name)
{
  // The script makes a 5 by 4 by 3 float array holding 0 to 59 with voxel sizes 2, 1.5 and 3 on
  // the affine's diagonal; the value 59 is last in both C and Fortran order, so later tests find
  // it at buffer index 59.
  WriteText(dir / ".make.py", "import nibabel as nib, numpy as np\n"
                              "a = np.arange(60, dtype=np.float32).reshape(5, 4, 3)\n"
                              "image = nib.Nifti1Image(a, np.diag([2.0, 1.5, 3.0, 1.0]))\n"
                              "image.header['descrip'] = b'made by nibabel'\n"
                              "nib.save(image, '" + name + "')\n");
  // The script is run inside the directory, so nib.save writes name there; the assertion stops the
  // test at once if Python fails.
  ASSERT_EQ(Shell("cd '" + dir.Path() + "' && /usr/bin/python3 .make.py"), 0);
}

// Writes the loaded file under name as float, without rescaling.
std::string
WriteAnswers(const std::string & input, const std::string & name)
{
  // LoadAnswers loads the input, the write answers follow, and the exit answers end the session so
  // the run returns.
  return LoadAnswers(input, 1) + "4\n2\n" + name + "\n" + ExitAnswers();
}
} // namespace

TEST(MetaImageWrite, OfANiftiFilePrintsNothingOfTheToolkitsAndKeepsItsText)
{
  // Covers both the single-file MetaImage ending and the ending with a separate data file.
  for (const char * name : { "out.mha", "out.mhd" })
  {
    TempDir dir;
    WriteNibabelNifti(dir, "in.nii");
    const RunResult r = RunVoxelmere(dir.Path(), WriteAnswers("in.nii", name));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CountOf(r.out, "Image Written"), 1) << name << r.out;
    EXPECT_EQ(r.err, "") << name;
    const std::string header = ReadText(dir / name);
    // The NIfTI description must reach the MetaImage header as a descrip line, while the empty
    // aux_file field must not appear at all.
    EXPECT_NE(header.find("\ndescrip = made by nibabel\n"), std::string::npos) << header.substr(0, 800);
    EXPECT_EQ(header.find("aux_file"), std::string::npos) << header.substr(0, 800);
    // The voxels, as the toolkit reads them back.
    const Volume::Pointer written = ReadVolume(dir / name);
    // Index 59 is the last of the 60 voxels and must still hold 59.
    EXPECT_EQ(written->GetBufferPointer()[59], 59.0f);
  }
}

TEST(EndingCase, WritesTheToolkitRefusesAreToldBeforeAnythingIsMade)
{
  struct Case
  {
    const char * name;
    const char * message; // empty: written
  };
  // The five lower-case-only endings must be refused with these messages, while NRRD and VTK in
  // upper case are written.
  const Case cases[] = {
    { "out.NII", "Cannot write \"out.NII\": the toolkit writes .nii files only under that ending in lower case; nothing "
                 "was replaced. Write \"out.nii\" (a load takes it in lower or upper case).\n" },
    { "out.Nii.Gz", "Cannot write \"out.Nii.Gz\": the toolkit writes .nii.gz files only under that ending in lower case; "
                    "nothing was replaced. Write \"out.nii.gz\" (a load takes it in lower or upper case).\n" },
    { "out.HDR", "Cannot write \"out.HDR\": the toolkit writes .hdr files only under that ending in lower case; nothing "
                 "was replaced. Write \"out.hdr\" (a load takes it in lower or upper case).\n" },
    { "out.MHA", "Cannot write \"out.MHA\": the toolkit writes .mha files only under that ending in lower case; nothing "
                 "was replaced. Write \"out.mha\".\n" },
    { "out.Gipl", "Cannot write \"out.Gipl\": the toolkit writes .gipl files only under that ending in lower case; "
                  "nothing was replaced. Write \"out.gipl\".\n" },
    { "out.NRRD", "" },
    { "out.VTK", "" },
  };
  for (const Case & c : cases)
  {
    TempDir dir;
    WriteNibabelNifti(dir, "in.nii");
    // A listing taken before the run, compared afterwards to show that nothing was made or
    // replaced.
    const auto before = Contents(dir.Path());
    const RunResult r = RunVoxelmere(dir.Path(), WriteAnswers("in.nii", c.name));
    ASSERT_EQ(r.status, 0) << r.err;
    // An empty message means the write must succeed and the voxels must read back.
    if (*c.message == '\0')
    {
      EXPECT_EQ(CountOf(r.out, "Image Written"), 1) << c.name << r.err;
      EXPECT_EQ(ReadVolume(dir / c.name)->GetBufferPointer()[59], 59.0f) << c.name;
      continue;
    }
    EXPECT_EQ(CountOf(r.out, "Image Written"), 0) << c.name;
    // stderr must hold exactly the generic line followed by the specific message and nothing else.
    EXPECT_EQ(r.err, "Exception caught ! Please try again\n" + std::string(c.message)) << c.name;
    EXPECT_EQ(Changed(before, Contents(dir.Path())), "") << c.name;
    // The number of entries must not grow, so no file was added under any name.
    EXPECT_EQ(Contents(dir.Path()).size(), before.size()) << c.name;
  }
}

TEST(EndingCase, NiftiLoadsInLowerOrUpperCaseAndMixedCaseIsToldPlainly)
{
  TempDir dir;
  WriteNibabelNifti(dir, "in.nii.gz");
  WriteNibabelNifti(dir, "pair.hdr");
  // UP.NII.GZ and mixed.Nii.Gz are copies of the gzip file, UP.NII is its decompressed form, and
  // the pair's .hdr and .img are renamed with mixed-case endings.
  ASSERT_EQ(Shell("cd '" + dir.Path() + "' && cp in.nii.gz UP.NII.GZ && cp in.nii.gz mixed.Nii.Gz && gunzip -c in.nii.gz "
                  "> UP.NII && mv pair.hdr mixed.Hdr && mv pair.img mixed.Img"),
            0);
  // A single file's header is read from a copy under a lower-case name, so any case loads.
  for (const char * name : { "UP.NII.GZ", "UP.NII", "mixed.Nii.Gz" })
  {
    const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers(name, 1) + ExitAnswers());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CountOf(r.out, "Image Loaded into Scratch"), 1) << name << r.err;
    EXPECT_EQ(r.err, "") << name;
  }
  // After the refused mixed-case pair, "in.nii.gz" is loaded in the same session, which is why
  // exactly one load succeeds.
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("mixed.Hdr", 1) + "in.nii.gz\n1\n" + ExitAnswers());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Could not read \"mixed.Hdr\": the toolkit's NIfTI library takes the ending .hdr in lower "
                       "or upper case, not mixed; rename the file \"mixed.hdr\".\n"),
            std::string::npos)
    << r.err;
  // The library's own wording must not reach the user alongside the program's message.
  EXPECT_EQ(r.err.find("mixed case extension"), std::string::npos) << r.err;
  EXPECT_EQ(CountOf(r.out, "Image Loaded into Scratch"), 1) << r.out;
}

TEST(DicomWithoutPixelData, IsToldSo)
{
  TempDir dir;
  ASSERT_EQ(Shell("cp " + kNicom + "csa_slice_norm.dcm '" + dir.Path() + "'"), 0);
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("csa_slice_norm.dcm", 1) + "0\n1\n");
  EXPECT_NE(r.err.find("Could not read \"csa_slice_norm.dcm\": it holds no pixel data: its data set describes an image "
                       "and ends with no pixel data element.\n"),
            std::string::npos)
    << r.err;
  // The file must not be reported as truncated, only as lacking pixel data.
  EXPECT_EQ(r.err.find("cut short"), std::string::npos) << r.err;
}

// Float TIFF, one slice and three pages, read by PIL voxel for voxel (a denormal and 3e38 too).
TEST(FloatTiff, IsWrittenAndReadBackExactly)
{
  for (unsigned int slices : { 1u, 3u })
  {
    TempDir dir;
    WriteVolume(MakeVolume(4, 3, slices,
                           [](int x, int y, int z) {
                             // k is the flat index with x fastest, the order of both the toolkit
                             // buffer and PIL's stacked pages; voxel 3 gets the denormal 1e-40,
                             // voxel 4 gets 3e38, and the rest get k times 1.37 minus 5.5.
                             const int k = x + 4 * y + 12 * z;
                             return k == 3 ? 1.0e-40f : (k == 4 ? 3.0e38f : k * 1.37f - 5.5f);
                           }),
                dir / "in.mha");
    const RunResult r = RunVoxelmere(dir.Path(), WriteAnswers("in.mha", "out.tif"));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(CountOf(r.out, "Image Written"), 1) << r.err;
    WriteText(dir / ".read.py", "from PIL import Image, ImageSequence\nimport numpy as np\n"
                                "image = Image.open('out.tif')\n"
                                "pages = [np.array(page, dtype=np.float32) for page in ImageSequence.Iterator(image)]\n"
                                "print(image.mode, len(pages))\n"
                                "for v in np.stack(pages).ravel(): print(repr(float(v)))\n");
    ASSERT_EQ(Shell("cd '" + dir.Path() + "' && /usr/bin/python3 .read.py > .voxels.txt"), 0);
    std::istringstream lines(ReadText(dir / ".voxels.txt"));
    std::string head;
    std::getline(lines, head);
    // PIL reports mode "F" for 32-bit float pages, and the page count must equal the number of
    // slices.
    EXPECT_EQ(head, "F " + std::to_string(slices));
    const Volume::Pointer source = ReadVolume(dir / "in.mha");
    std::size_t k = 0;
    for (std::string line; std::getline(lines, line); ++k)
    {
      ASSERT_LT(k, source->GetPixelContainer()->Size());
      // repr of the float widened to a Python float parses back to the same single-precision
      // value, so the comparison is exact.
      EXPECT_EQ(std::strtof(line.c_str(), nullptr), source->GetBufferPointer()[k]) << "voxel " << k;
    }
    // The counts must match too, so no voxel is missing from what PIL read.
    EXPECT_EQ(k, source->GetPixelContainer()->Size());
  }
}
