// The toolkit's image IO modules beyond the nine the program links: fixtures written by the
// bare toolkit (DICOM also by dcmtk, and nibabel's scanner DICOM and MINC files), loaded
// through the program's helper and compared voxel for voxel and in geometry with the
// toolkit's own read here; writes of each read back by the toolkit; pixel types a format
// cannot hold refused before anything is replaced; the plugin opened only by the helper and
// only when a file needs it; itkLoad exported.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "Harness.h"
#include "ToolkitFormats.h"
#include "files/WorldFrame.h"
#include "itkJPEGImageIO.h"

using namespace testkit;

namespace
{
Volume::Pointer
Fixture(bool oneSlice)
{
  Volume::Pointer image =
    MakeVolume(6, 5, oneSlice ? 1 : 4, [](int x, int y, int z) { return static_cast<float>(x + 7 * y + 30 * z + 1); });
  const double spacing[3] = { 0.5, 0.75, 2.0 };
  const double origin[3] = { 1.0, -2.0, 3.5 };
  image->SetSpacing(spacing);
  image->SetOrigin(origin);
  if (!oneSlice)
  {
    // A rotation about z, for the formats that keep an orientation.
    Volume::DirectionType direction;
    direction.SetIdentity();
    direction[0][0] = direction[1][1] = std::cos(0.5);
    direction[0][1] = -std::sin(0.5);
    direction[1][0] = std::sin(0.5);
    image->SetDirection(direction);
  }
  return image;
}

// The largest difference in the geometry a format keeps.
double
GeometryDifference(const Volume * a, const Volume * b, Keeps keeps = Keeps::All)
{
  double worst = 0.0;
  for (unsigned int i = 0; i < 3 && keeps != Keeps::Grid; ++i)
  {
    worst = std::max({ worst, std::abs(a->GetSpacing()[i] - b->GetSpacing()[i]),
                       std::abs(a->GetOrigin()[i] - b->GetOrigin()[i]) });
    for (unsigned int j = 0; j < 3 && keeps == Keeps::All; ++j)
    {
      worst = std::max(worst, std::abs(a->GetDirection()[i][j] - b->GetDirection()[i][j]));
    }
  }
  return worst;
}

// The first slice of image as a 2-D picture of unsigned char.
void
WriteJpegPicture(const Volume * image, const std::string & path)
{
  using Picture = itk::Image<unsigned char, 2>;
  Picture::Pointer picture = Picture::New();
  Picture::SizeType size = { { image->GetLargestPossibleRegion().GetSize(0), image->GetLargestPossibleRegion().GetSize(1) } };
  picture->SetRegions(Picture::RegionType(size));
  picture->Allocate();
  std::copy(image->GetBufferPointer(), image->GetBufferPointer() + size[0] * size[1], picture->GetBufferPointer());
  auto writer = itk::ImageFileWriter<Picture>::New();
  writer->SetInput(picture);
  writer->SetImageIO(itk::JPEGImageIO::New());
  writer->SetFileName(path);
  writer->Update();
}

// Answers for printf: each line end as \n.
std::string
Escaped(const std::string & answers)
{
  std::string escaped;
  for (const char c : answers)
  {
    escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return escaped;
}
} // namespace

TEST(ToolkitFormats, ReadLikeTheToolkit)
{
  TempDir dir;
  // name, image IO of the toolkit's own read
  std::vector<std::pair<std::string, itk::ImageIOBase::Pointer (*)()>> files;
  for (const ToolkitFormat & format : kToolkitFormats)
  {
    const std::string name = std::string("in") + format.suffix;
    WriteWithIO(Fixture(format.oneSlice), dir / name, format.io().GetPointer(), format.pixelType);
    files.emplace_back(name, format.io);
  }
  // DICOM from another writer: dcmtk's img2dcm from a JPEG picture (single frame, encapsulated).
  WriteJpegPicture(Fixture(true), dir / "picture.jpg");
  ASSERT_EQ(Shell("cd " + dir.Path() + " && img2dcm -q picture.jpg dcmtk.dcm"), 0);
  files.emplace_back("dcmtk.dcm", MakeIO<itk::GDCMImageIO>);
  // A multi-frame DICOM of the toolkit's with a rescale slope and intercept added by dcmtk.
  WriteWithIO<unsigned short>(Fixture(false), dir / "rescaled.dcm", itk::GDCMImageIO::New());
  ASSERT_EQ(Shell("cd " + dir.Path() + " && dcmodify -q -nb -m '(0028,1053)=2.5' -m '(0028,1052)=-100' rescaled.dcm"),
            0);
  const std::size_t rescaled = files.size();
  files.emplace_back("rescaled.dcm", MakeIO<itk::GDCMImageIO>);
  // A name in any case.
  WriteWithIO<unsigned short>(Fixture(false), dir / "UPPER.DCM", itk::GDCMImageIO::New());
  files.emplace_back("UPPER.DCM", MakeIO<itk::GDCMImageIO>);
  // Scanner DICOM and MINC 1 and 2 files of nibabel's test data.
  const std::string nibabel = "/usr/lib/python3/dist-packages/nibabel/";
  for (const char * file : { "nicom/tests/data/0.dcm", "nicom/tests/data/1.dcm", "nicom/tests/data/decimal_rescale.dcm",
                             "nicom/tests/data/slicethickness_empty_string.dcm" })
  {
    const std::string name = std::string("nibabel-") + (std::strrchr(file, '/') + 1);
    ASSERT_EQ(Shell("cp " + nibabel + file + " " + (dir / name)), 0) << file;
    files.emplace_back(name, MakeIO<itk::GDCMImageIO>);
  }
  for (const char * file : { "minc1-no-att.mnc", "minc1_1_scale.mnc", "minc2-no-att.mnc", "minc2_1_scale.mnc", "small.mnc",
                             "tiny.mnc" })
  {
    const std::string name = std::string("nibabel-") + file;
    ASSERT_EQ(Shell("cp " + nibabel + "tests/data/" + file + " " + (dir / name)), 0) << file;
    files.emplace_back(name, MakeIO<itk::MINCImageIO>);
  }

  std::string answers;
  for (std::size_t i = 0; i < files.size(); ++i)
  {
    answers += LoadAnswers(files[i].first) + "4\n2\nback" + std::to_string(i) + ".nii\n" +
               (i + 1 < files.size() ? kBackToLoad : ExitAnswers());
  }
  const RunResult r = RunVoxelmere(dir.Path(), answers);
  EXPECT_EQ(r.status, 0) << r.err;
  for (std::size_t i = 0; i < files.size(); ++i)
  {
    const std::string back = dir / ("back" + std::to_string(i) + ".nii");
    ASSERT_TRUE(FileExists(back)) << files[i].first << "\n" << r.err;
    Volume::Pointer toolkit = ReadWithIO(dir / files[i].first, files[i].second().GetPointer());
    // The toolkit's MINC reader takes MINC's world frame for its own; the program turns it.
    TurnWorldFrame(files[i].first, toolkit.GetPointer());
    Volume::Pointer program = ReadVolume(back);
    EXPECT_EQ(MaxDifference(program, toolkit), 0.0) << files[i].first;
    // The NIfTI file holds the geometry in single precision.
    double largest = 1.0;
    for (unsigned int axis = 0; axis < 3; ++axis)
    {
      largest = std::max({ largest, std::abs(toolkit->GetOrigin()[axis]), std::abs(toolkit->GetSpacing()[axis]) });
    }
    EXPECT_LT(GeometryDifference(program, toolkit), 1e-6 * largest) << files[i].first;
  }
  // The slope and intercept are applied: 1 * 2.5 - 100 at the first voxel.
  EXPECT_FLOAT_EQ(ReadVolume(dir / ("back" + std::to_string(rescaled) + ".nii"))->GetBufferPointer()[0], -97.5f);
  // The geometry is the fixture's as far as the format keeps it.
  // (the fixtures were written by the toolkit, in its frame: a MINC one is turned in the program.)
  for (std::size_t i = 0; i < sizeof(kToolkitFormats) / sizeof(*kToolkitFormats); ++i)
  {
    Volume::Pointer fixture = Fixture(kToolkitFormats[i].oneSlice);
    TurnWorldFrame(std::string("in") + kToolkitFormats[i].suffix, fixture.GetPointer());
    EXPECT_LT(GeometryDifference(ReadVolume(dir / ("back" + std::to_string(i) + ".nii")), fixture,
                                 kToolkitFormats[i].keeps),
              1e-5)
      << kToolkitFormats[i].suffix;
  }
}

TEST(ToolkitFormats, WritesReadBackByTheToolkit)
{
  TempDir dir;
  WriteVolume(Fixture(false), dir / "volume.mha");
  WriteVolume(Fixture(true), dir / "slice.mha");
  std::string answers;
  for (const bool oneSlice : { false, true })
  {
    answers += LoadAnswers(oneSlice ? "slice.mha" : "volume.mha");
    for (const ToolkitFormat & format : kToolkitFormats)
    {
      if (format.oneSlice == oneSlice)
      {
        answers += OutputTypeAnswers(format.pixelType) + "4\n2\nout" + format.suffix + "\n";
      }
    }
    answers += oneSlice ? ExitAnswers() : kBackToLoad;
  }
  const RunResult r = RunVoxelmere(dir.Path(), answers);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountOf(r.out, "Image Written"), static_cast<int>(sizeof(kToolkitFormats) / sizeof(*kToolkitFormats)))
    << r.out << r.err;
  for (const ToolkitFormat & format : kToolkitFormats)
  {
    const std::string out = dir / (std::string("out") + format.suffix);
    ASSERT_TRUE(FileExists(out)) << out << "\n" << r.err;
    EXPECT_TRUE(FileExists(out + ".jpg")) << out;
    Volume::Pointer back = ReadWithIO(out, format.io().GetPointer());
    TurnWorldFrame(out, back.GetPointer());
    Volume::Pointer source = Fixture(format.oneSlice);
    EXPECT_EQ(MaxDifference(back, source), 0.0) << out;
    EXPECT_LT(GeometryDifference(back, source, format.keeps), 1e-5) << out;
  }
  // Stimulate's data file lands beside its header.
  EXPECT_TRUE(FileExists(dir / "out.sdt"));
}

TEST(ToolkitFormats, PixelTypesAFormatCannotHoldAreRefusedFirst)
{
  struct Case
  {
    const char * name;
    bool oneSlice; // written from a one-slice image
    int pixelType;
    const char * line;
  };
  const Case cases[] = {
    { "out.dcm", false, 1, "Cannot write \"out.dcm\" as Float: DICOM holds only Unsigned Short or Unsigned Char pixels" },
    { "out.pic", false, 2, "Cannot write \"out.pic\" as Unsigned Short: BioRad holds only Unsigned Char pixels" },
    { "out.spr", false, 3, "Cannot write \"out.spr\" as Unsigned Char: Stimulate holds only Float pixels" },
    { "OUT.DICOM", false, 1, "Cannot write \"OUT.DICOM\" as Float: DICOM holds only" },
    { "four.jp2", false, 3, "Cannot write \"four.jp2\": JPEG 2000 holds one slice and the image has 4; nothing was replaced." },
    { "out.png", true, 1, "Cannot write \"out.png\" as Float: PNG holds only Unsigned Short or Unsigned Char pixels" },
    { "out.jpg", true, 2, "Cannot write \"out.jpg\" as Unsigned Short: JPEG holds only Unsigned Char pixels" },
    { "out.bmp", true, 1, "Cannot write \"out.bmp\" as Float: BMP holds only Unsigned Char pixels" },
  };
  TempDir dir;
  WriteVolume(Fixture(false), dir / "volume.mha");
  WriteVolume(Fixture(true), dir / "slice.mha");
  std::string answers;
  for (const bool oneSlice : { false, true })
  {
    answers += LoadAnswers(oneSlice ? "slice.mha" : "volume.mha");
    for (const Case & c : cases)
    {
      if (c.oneSlice == oneSlice)
      {
        WriteText(dir / c.name, "what stood there");
        answers += OutputTypeAnswers(c.pixelType) + "4\n2\n" + c.name + "\n";
      }
    }
    answers += oneSlice ? "" : kBackToLoad;
  }
  const std::map<std::string, std::string> before = Contents(dir.Path());
  const RunResult r = RunVoxelmere(dir.Path(), answers + ExitAnswers());
  EXPECT_EQ(r.status, 0) << r.err;
  for (const Case & c : cases)
  {
    EXPECT_NE(r.err.find(c.line), std::string::npos) << c.name << "\n" << r.err;
  }
  EXPECT_NE(r.err.find("nothing was replaced. Choose one of them as the output pixel type (global configuration: "
                       "\"Define output image pixel type\""),
            std::string::npos)
    << r.err;
  EXPECT_NE(r.err.find("or another extension for ranged runs, which write Float."), std::string::npos) << r.err;
  EXPECT_EQ(CountOf(r.out, "Image Written"), 0);
  EXPECT_EQ(Changed(before, Contents(dir.Path())), "");
  EXPECT_EQ(Contents(dir.Path()).size(), before.size());
}

TEST(ToolkitFormats, HdfWritesWithoutRoomAreRefusedFirst)
{
  // A failed HDF5 or MINC write would end the program (the HDF5 library throws from a
  // destructor, or crashes at exit): both are refused before they start.
  TempDir dir;
  WriteVolume(Fixture(false), dir / "volume.mha");
  WriteText(dir / "out.h5", "what stood there");
  WriteText(dir / "out.mnc", "what stood there");
  const std::map<std::string, std::string> before = Contents(dir.Path());
  const std::string answers = LoadAnswers("volume.mha") + "4\n2\nout.h5\n4\n2\nout.mnc\n" + ExitAnswers();
  // 64 blocks of 512 bytes (sh counts so).
  const int status = Shell("cd " + dir.Path() + " && ulimit -f 64 && printf '" + Escaped(answers) + "' | " +
                           VOXELMERE_BINARY + " > run.out 2> run.err");
  const std::string errors = ReadText(dir / "run.err");
  EXPECT_EQ(status, 0) << errors;
  for (const char * name : { "out.h5", "out.mnc" })
  {
    EXPECT_NE(errors.find("Cannot write \"" + std::string(name) + "\": it needs about 1049056 bytes and the disk (or the "
                          "file size limit) leaves 32768; nothing was replaced."),
              std::string::npos)
      << errors;
  }
  std::map<std::string, std::string> after = Contents(dir.Path());
  after.erase("run.out");
  after.erase("run.err");
  EXPECT_EQ(Changed(before, after), "");
  EXPECT_EQ(after.size(), before.size());
}

TEST(ToolkitFormats, OnlyTheHelperOpensThePluginAndOnlyForAFileThatNeedsIt)
{
  TempDir dir;
  WriteVolume(Fixture(false), dir / "volume.nii");
  WriteVolume(Fixture(false), dir / "volume.mha");
  WriteWithIO<unsigned short>(Fixture(false), dir / "volume.dcm", itk::GDCMImageIO::New());
  const std::string program = VOXELMERE_BINARY;
  // The files each process opened: the program's and its helper's, told apart by what they run.
  struct Opened
  {
    std::string program;
    std::string helper;
  };
  const auto opens = [&](const std::string & name) {
    const std::string log = dir / (name + ".trace");
    const std::string answers =
      LoadAnswers(name) + OutputTypeAnswers(2) + "4\n2\nout" + name.substr(name.rfind('.')) + "\n" + ExitAnswers();
    Shell("cd " + dir.Path() + " && printf '" + Escaped(answers) + "' | strace -f -ff -qq -e trace=execve,openat -o " + log + " " + program + " > /dev/null 2>&1");
    Opened opened;
    for (const auto & file : Contents(dir.Path()))
    {
      if (file.first.rfind(name + ".trace", 0) == 0)
      {
        (file.second.find("voxelmere-probe\"") != std::string::npos ? opened.helper : opened.program) += file.second;
        std::remove((dir / file.first).c_str());
      }
    }
    return opened;
  };
  const Opened nii = opens("volume.nii");
  EXPECT_EQ((nii.program + nii.helper).find("voxelmere-formats.so"), std::string::npos);
  const Opened mha = opens("volume.mha");
  EXPECT_FALSE(mha.helper.empty()) << "the helper's trace is missing";
  EXPECT_EQ((mha.program + mha.helper).find("voxelmere-formats.so"), std::string::npos);
  EXPECT_EQ((mha.program + mha.helper).find("libITKIOGDCM"), std::string::npos);
  // A DICOM file is read and written in the helper alone.
  const Opened dcm = opens("volume.dcm");
  EXPECT_NE(dcm.helper.find("voxelmere-formats.so"), std::string::npos);
  EXPECT_NE(dcm.helper.find("libITKIOGDCM"), std::string::npos);
  EXPECT_EQ(dcm.program.find("voxelmere-formats.so"), std::string::npos);
  EXPECT_EQ(dcm.program.find("libITKIOGDCM"), std::string::npos);
  EXPECT_TRUE(FileExists(dir / "out.dcm"));
  // The program itself needs none of the plugin's libraries.
  EXPECT_NE(Shell("readelf -d " + program + " | grep NEEDED | grep -q -E 'GDCM|HDF5|MINC|JPEG2000'"), 0);
}

TEST(ToolkitFormats, WithoutThePluginTheOtherFormatsAreSaidToBeMissing)
{
  TempDir dir;
  const std::string program = VOXELMERE_BINARY;
  // A copy of the program and its helper without the plugin beside them.
  ASSERT_EQ(Shell("cp " + program + " " + program + "-probe " + dir.Path() + "/"), 0);
  WriteWithIO<unsigned short>(Fixture(false), dir / "volume.dcm", itk::GDCMImageIO::New());
  WriteVolume(Fixture(false), dir / "volume.mha");
  const RunResult r = RunVoxelmere(dir.Path(), "volume.dcm\n1\nvolume.mha\n1\n4\n2\nout.mnc\n" + ExitAnswers(), 300,
                                   dir / "voxelmere");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountOf(r.err, "Cannot load the image formats plugin voxelmere-formats.so beside the program"), 1) << r.err;
  EXPECT_NE(r.out.find("Image Loaded into Scratch"), std::string::npos);
  EXPECT_FALSE(FileExists(dir / "out.mnc"));
}

TEST(ToolkitFormats, OnlyItkLoadIsExportedOfTheProgramsOwnFunctions)
{
  const std::string program = VOXELMERE_BINARY;
  // Strong functions in the dynamic symbol table; the rest are what the dynamic linker needs
  // (copied data such as std::cout, and template instances the toolkit's libraries share).
  EXPECT_EQ(Shell("test \"$(nm -D --defined-only " + program + " | awk '$2 == \"T\" {print $3}')\" = itkLoad"), 0);
}
