// Bad files and paths: each gives a clear message and the menu again, the session goes on,
// and every file that stood in the folder before is unchanged.
#include <gtest/gtest.h>

#include <cctype>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "Harness.h"
#include "itkImageFileWriter.h"
#include "itkVector.h"

using namespace testkit;

namespace
{
const char * const kLoadPrompt = "Enter the filename of the file to work with\n";
const char * const kFilterTitle = "Which filter...?\n";
const char * const kSegmentationTitle = "Which segmentation method...?\n";

Volume::Pointer
Brain()
{
  return MakeVolume(16, 16, 8, [](int x, int y, int z) {
    return static_cast<float>((x - 8) * (x - 8) + (y - 8) * (y - 8) + 4 * (z - 4) * (z - 4) < 16 ? 200 : 20 + x);
  });
}

template <typename TImage>
void
Write(const TImage * image, const std::string & path)
{
  using WriterType = itk::ImageFileWriter<TImage>;
  typename WriterType::Pointer writer = WriterType::New();
  writer->SetInput(image);
  writer->SetFileName(path);
  writer->Update();
}

void
Truncate(const std::string & path, off_t size)
{
  ASSERT_EQ(truncate(path.c_str(), size), 0) << path;
}

void
WriteText(const std::string & path, const std::string & text)
{
  std::ofstream(path, std::ios::binary) << text;
}

struct BadInputCase
{
  const char * name;
  std::function<void(const TempDir &)> setup; // makes the bad file beside brain.mha
  std::string answers;                        // from the program's start to its exit
  const char * message;                       // part of the clear message on the error stream
  const char * menuAgain;                     // shown again after the error block
  const char * goesOn;                        // printed by a later step of the same session
};

const std::string kLoadBrain = LoadAnswers("brain.mha");
const std::string kExit = ExitAnswers();

std::string
LoadThenBrain(const std::string & name)
{
  return LoadAnswers(name) + kLoadBrain + kExit;
}

const char * const kRegistrationEntry = "1) Assign scratch image to be the fixed image\n";

// To the registration stage, the scratch image as fixed and moving image, a single
// thin-plate-spline run with the landmark file name, then the information display and exit.
std::string
Landmarks(const std::string & name)
{
  return kLoadBrain + "5\n16\n1\n2\n13\n2\n5\n" + name + "\n" + "17\n\n" + kExit;
}

void
Nothing(const TempDir &)
{}

const std::vector<BadInputCase> &
Cases()
{
  static const std::vector<BadInputCase> cases = {
    { "missing file", Nothing, LoadThenBrain("nofile.mha"), "\"nofile.mha\": no such file", kLoadPrompt,
      "Image Loaded into Scratch" },
    { "empty file", [](const TempDir & d) { WriteText(d / "empty.mha", ""); }, LoadThenBrain("empty.mha"),
      "\"empty.mha\": the file is empty", kLoadPrompt, "Image Loaded into Scratch" },
    { "folder instead of a file", [](const TempDir & d) { mkdir((d / "scans").c_str(), 0755); }, LoadThenBrain("scans"),
      "\"scans\": it is not a regular file", kLoadPrompt, "Image Loaded into Scratch" },
    { "file of no image format", [](const TempDir & d) { WriteText(d / "notes.txt", "not an image\n"); },
      LoadThenBrain("notes.txt"), "Could not create IO object for reading file notes.txt", kLoadPrompt,
      "Image Loaded into Scratch" },
    { "MetaImage with its data file cut short",
      [](const TempDir & d) {
        Write(Brain().GetPointer(), d / "cut.mhd");
        Truncate(d / "cut.raw", 1000);
      },
      LoadThenBrain("cut.mhd"), "its header claims 8192 bytes of voxel data, but \"cut.raw\" holds only 1000",
      kLoadPrompt, "Image Loaded into Scratch" },
    { "MetaImage with its data file missing",
      [](const TempDir & d) {
        Write(Brain().GetPointer(), d / "lost.mhd");
        std::remove((d / "lost.raw").c_str());
      },
      LoadThenBrain("lost.mhd"), "its data file \"lost.raw\" does not exist", kLoadPrompt,
      "Image Loaded into Scratch" },
    { "single-file MetaImage cut short",
      [](const TempDir & d) {
        Write(Brain().GetPointer(), d / "cut.mha");
        Truncate(d / "cut.mha", 2000);
      },
      LoadThenBrain("cut.mha"), "but \"cut.mha\" holds only", kLoadPrompt, "Image Loaded into Scratch" },
    { "Analyze pair with its image file cut short",
      [](const TempDir & d) {
        Write(Brain().GetPointer(), d / "cut.hdr");
        Truncate(d / "cut.img", 100);
      },
      LoadThenBrain("cut.hdr"), "but \"cut.img\" holds only 100", kLoadPrompt, "Image Loaded into Scratch" },
    { "NIfTI file cut short",
      [](const TempDir & d) {
        Write(Brain().GetPointer(), d / "cut.nii");
        Truncate(d / "cut.nii", 1000);
      },
      LoadThenBrain("cut.nii"), "but \"cut.nii\" holds only", kLoadPrompt, "Image Loaded into Scratch" },
    { "header claiming 100000 x 100000 x 100000 voxels",
      [](const TempDir & d) {
        WriteText(d / "huge.mhd", "ObjectType = Image\nNDims = 3\nDimSize = 100000 100000 100000\n"
                                  "ElementType = MET_FLOAT\nElementDataFile = huge.raw\n");
        WriteText(d / "huge.raw", std::string(4096, '\0'));
      },
      LoadThenBrain("huge.mhd"), "its header claims 100000 x 100000 x 100000 voxels", kLoadPrompt,
      "Image Loaded into Scratch" },
    { "4-D volume",
      [](const TempDir & d) {
        using Image4 = itk::Image<float, 4>;
        Image4::Pointer image = Image4::New();
        Image4::SizeType size = { { 8, 8, 4, 3 } };
        image->SetRegions(Image4::RegionType(size));
        image->Allocate();
        image->FillBuffer(1.0f);
        Write(image.GetPointer(), d / "series.mha");
      },
      LoadThenBrain("series.mha"), "it is a 4-D image (8 x 8 x 4 x 3); only 3-D volumes can be read", kLoadPrompt,
      "Image Loaded into Scratch" },
    { "vector volume",
      [](const TempDir & d) {
        using FieldType = itk::Image<itk::Vector<float, 3>, 3>;
        FieldType::Pointer field = FieldType::New();
        FieldType::SizeType size = { { 8, 8, 4 } };
        field->SetRegions(FieldType::RegionType(size));
        field->Allocate();
        field->FillBuffer(itk::Vector<float, 3>(0.5f));
        Write(field.GetPointer(), d / "field.mha");
      },
      LoadThenBrain("field.mha"), "it holds 3 values per voxel", kLoadPrompt, "Image Loaded into Scratch" },
    { "mask of another size", [](const TempDir & d) { Write(MakeVolume(8, 8, 4, [](int, int, int) { return 1.0f; }).GetPointer(), d / "small.mha"); },
      kLoadBrain + "3\n2\nsmall.mha\n" + "2\n2\n1\n5\n" + kExit, "small.mha", kFilterTitle, "Operation Complete!" },
    { "mask file missing", Nothing, kLoadBrain + "3\n2\nnomask.mha\n" + "2\n2\n1\n5\n" + kExit,
      "\"nomask.mha\": no such file", kFilterTitle, "Operation Complete!" },
    { "mask cut short",
      [](const TempDir & d) {
        Write(MakeVolume(16, 16, 8, [](int, int, int) { return 1.0f; }).GetPointer(), d / "mask.mhd");
        Truncate(d / "mask.raw", 10);
      },
      kLoadBrain + "3\n2\nmask.mhd\n" + "2\n2\n1\n5\n" + kExit, "holds only", kFilterTitle, "Operation Complete!" },
    { "initial model of another size",
      [](const TempDir & d) { Write(MakeVolume(8, 8, 4, [](int, int, int) { return 1.0f; }).GetPointer(), d / "small.mha"); },
      kLoadBrain + "5\n14\n2\n1\n0.5\n0.02\n5\nsmall.mha\n" + "1\n2\n0\n100\n0\n255\n" + kExit,
      "The initial model does not lie on the scratch image's grid",
      kSegmentationTitle, "Operation Complete!" },
    { "initial model missing", Nothing, kLoadBrain + "5\n14\n2\n1\n0.5\n0.02\n5\nnomodel.mha\n" + "1\n2\n0\n100\n0\n255\n" + kExit,
      "\"nomodel.mha\": no such file", kSegmentationTitle, "Operation Complete!" },
    { "landmark file missing", Nothing, Landmarks("nolandmarks.txt"), "Error reading landmark file.", kRegistrationEntry,
      "Autogen filename: " },
    { "landmark file empty", [](const TempDir & d) { WriteText(d / "pairs.txt", ""); }, Landmarks("pairs.txt"),
      "Error reading landmark file.", kRegistrationEntry, "Autogen filename: " },
    { "landmark file not numeric", [](const TempDir & d) { WriteText(d / "pairs.txt", "two\nten twenty\n"); },
      Landmarks("pairs.txt"), "Error reading landmark file.", kRegistrationEntry, "Autogen filename: " },
    { "landmark file short of its count", [](const TempDir & d) { WriteText(d / "pairs.txt", "3\n1 2 3 1.5 2 3\n4 4 4 4 4.5 4\n"); },
      Landmarks("pairs.txt"), "Error reading landmark file.", kRegistrationEntry, "Autogen filename: " },
    { "landmark file claiming two billion pairs",
      [](const TempDir & d) { WriteText(d / "pairs.txt", "2000000000\n1 2 3 1.5 2 3\n"); }, Landmarks("pairs.txt"),
      "Error reading landmark file.", kRegistrationEntry, "Autogen filename: " },
    { "output folder that does not exist", Nothing, kLoadBrain + "4\n2\nnofolder/out.mha\n" + "4\n2\nout.mha\n" + kExit,
      "nofolder", kFilterTitle, "Image Written" },
    { "output folder that is a regular file", Nothing,
      kLoadBrain + "4\n2\nbrain.mha/out.mha\n" + "4\n2\nout.mha\n" + kExit, "brain.mha", kFilterTitle,
      "Image Written" },
    { "output name that is a folder", [](const TempDir & d) { mkdir((d / "taken.mha").c_str(), 0755); },
      kLoadBrain + "4\n2\ntaken.mha\n" + "4\n2\nout.mha\n" + kExit, "\"./taken.mha\" is a folder", kFilterTitle,
      "Image Written" },
    { "output name that is a pipe", [](const TempDir & d) { mkfifo((d / "pipe.mha").c_str(), 0644); },
      kLoadBrain + "4\n2\npipe.mha\n" + "4\n2\nout.mha\n" + kExit, "\"./pipe.mha\" is not a regular file", kFilterTitle,
      "Image Written" },
    { "output name without a file part", Nothing, kLoadBrain + "4\n2\nresults/\n" + "4\n2\nout.mha\n" + kExit,
      "the name has no file part", kFilterTitle, "Image Written" },
    { "output name the toolkit cannot write", Nothing, kLoadBrain + "4\n2\nout.xyz\n" + "4\n2\nout.mha\n" + kExit,
      "out.xyz", kFilterTitle, "Image Written" },
    // Names the toolkit writes under another name: the file of that name is a sentinel.
    { "name written as its NIfTI stem", [](const TempDir & d) { WriteVolume(Brain().GetPointer(), d / "ch2.nii.gz"); },
      kLoadBrain + "4\n2\nch2.nii.gz.nii\n" + "4\n2\nout.mha\n" + kExit,
      "Cannot write \"ch2.nii.gz.nii\": the toolkit writes it as \"ch2.nii.gz\"", kFilterTitle, "Image Written" },
    { "NIfTI name with a pair extension", [](const TempDir & d) { WriteVolume(Brain().GetPointer(), d / "res.nii"); },
      kLoadBrain + "4\n2\nres.nii.hdr\n" + "4\n2\nout.mha\n" + kExit,
      "Cannot write \"res.nii.hdr\": the toolkit writes it as \"res.nii\"", kFilterTitle, "Image Written" },
    { "NIfTI name with an image extension", [](const TempDir & d) { WriteVolume(Brain().GetPointer(), d / "res.nii"); },
      kLoadBrain + "4\n2\nres.nii.img\n" + "4\n2\nout.mha\n" + kExit,
      "Cannot write \"res.nii.img\": the toolkit writes it as \"res.nii\"", kFilterTitle, "Image Written" },
    { "pair name with a NIfTI extension", [](const TempDir & d) { WriteVolume(Brain().GetPointer(), d / "res.hdr"); },
      kLoadBrain + "4\n2\nres.hdr.nii\n" + "4\n2\nout.mha\n" + kExit,
      "Cannot write \"res.hdr.nii\": the toolkit writes it as \"res.hdr\"", kFilterTitle, "Image Written" },
    { "compressed NIfTI name with a pair extension",
      [](const TempDir & d) { WriteVolume(Brain().GetPointer(), d / "res.nii.gz"); },
      kLoadBrain + "4\n2\nres.nii.gz.hdr\n" + "4\n2\nout.mha\n" + kExit,
      "Cannot write \"res.nii.gz.hdr\": the toolkit writes it as \"res.nii.gz\"", kFilterTitle, "Image Written" },
  };
  return cases;
}

class BadInput : public ::testing::TestWithParam<std::size_t>
{};

std::string
CaseName(const ::testing::TestParamInfo<std::size_t> & info)
{
  std::string name;
  for (char c : std::string(Cases()[info.param].name))
  {
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}
} // namespace

TEST_P(BadInput, GivesAClearMessageAndTheSessionGoesOn)
{
  const BadInputCase & c = Cases()[GetParam()];
  TempDir dir;
  WriteVolume(Brain().GetPointer(), dir / "brain.mha");
  c.setup(dir);
  const std::map<std::string, std::string> before = Contents(dir.Path());

  const RunResult r = RunVoxelmere(dir.Path(), c.answers);

  EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err << "\n" << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  const std::string::size_type block = r.err.find("Exception caught ! Please try again\n");
  ASSERT_NE(block, std::string::npos) << c.name << "\n" << r.err;
  EXPECT_NE(r.err.find(c.message, block), std::string::npos) << c.name << "\n" << r.err;
  EXPECT_EQ(CountOf(r.err, "Exception caught"), 1) << c.name << "\n" << r.err;
  EXPECT_EQ(r.err.find(".voxelmere-"), std::string::npos) << c.name << ": the message names the staging folder";
  const std::string::size_type note = r.out.find("Note: The file naming history may have been corrupted");
  ASSERT_NE(note, std::string::npos) << c.name;
  const std::string::size_type again = r.out.find(c.menuAgain, note);
  EXPECT_NE(again, std::string::npos) << c.name << ": the menu is not shown again";
  EXPECT_NE(r.out.find(c.goesOn, note), std::string::npos) << c.name << ": the session does not go on";
  EXPECT_EQ(Changed(before, Contents(dir.Path())), "") << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, BadInput, ::testing::Range<std::size_t>(0, Cases().size()), CaseName);
