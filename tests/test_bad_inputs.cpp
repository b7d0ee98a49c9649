// Bad files and paths: each gives a clear message and the menu again, the session goes on,
// and every file that stood in the folder before is unchanged.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "Harness.h"
#include "itkImageFileWriter.h"
#include "itkVector.h"

using namespace testkit;

namespace
{
// Shown again after a failed load; the test looks for it after the recovery note to prove the
// program asks for a file once more.
const char * const kLoadPrompt = "Enter the filename of the file to work with\n";
// The filter menu's title, shown again after a failed mask step or a failed write; the "...?" is
// part of the printed text.
const char * const kFilterTitle = "Which filter...?\n";
const char * const kSegmentationTitle = "Which segmentation method...?\n";

// Unlike the ramp the write tests use, this volume has a bright blob: a voxel is 200 where (x-8)^2
// + (y-8)^2 + 4(z-4)^2 < 16, else 20 + x. For example, (8, 8, 4) gives 0 and so 200, while (12, 8,
// 4) gives 16, which is not below 16, and so 32. The grid is 16 x 16 x 8 = 2048 float voxels, or
// 8192 bytes, the figure several expected messages quote.
Volume::Pointer
Brain()
{
  return MakeVolume(16, 16, 8, [](int x, int y, int z) {
    return static_cast<float>((x - 8) * (x - 8) + (y - 8) * (y - 8) + 4 * (z - 4) * (z - 4) < 16 ? 200 : 20 + x);
  });
}

// A template so that the same helper writes the 4-D and vector images as well as float volumes.
// The toolkit's writer picks the format from the name's ending, so a ".mhd" or ".hdr" name also
// writes the paired ".raw" or ".img" data file that the cases below then damage.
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
  // A failed ASSERT in a helper returns only from the helper; the test is marked failed but
  // carries on.
  ASSERT_EQ(truncate(path.c_str(), size), 0) << path;
}

// Replaces the first from in the file with to.
void
Rewrite(const std::string & path, const std::string & from, const std::string & to)
{
  // ReadText and WriteText carry the whole file, voxel bytes included, so everything after the
  // replaced span moves along with it unchanged.
  std::string text = ReadText(path);
  const std::string::size_type at = text.find(from);
  // Fails the case at once if the header no longer contains the text, instead of writing back an
  // unchanged file.
  ASSERT_NE(at, std::string::npos) << from << " in " << path;
  WriteText(path, text.replace(at, from.size(), to));
}

// Replaces the text of the line that starts with key.
void
RewriteLine(const std::string & path, const std::string & key, const std::string & line)
{
  std::string text = ReadText(path);
  const std::string::size_type at = text.find(key);
  ASSERT_NE(at, std::string::npos) << key << " in " << path;
  // Replaces from the key up to, but not including, the line's newline; if the key sat on a last
  // line without one, find gives npos and the rest of the file is replaced.
  WriteText(path, text.replace(at, text.find('\n', at) - at, line));
}

// Overwrites sizeof(T) bytes at a byte offset with the value in the machine's own byte order, the
// way the binary header fields are patched below.
template <typename T>
void
PutValue(const std::string & path, std::size_t at, T value)
{
  std::string bytes = ReadText(path);
  // Keeps the copy inside the file: a value of 4 bytes at offset 280 needs a file of at least 284
  // bytes.
  ASSERT_LE(at + sizeof(T), bytes.size()) << path;
  std::memcpy(&bytes[at], &value, sizeof(T));
  WriteText(path, bytes);
}

// A volume of the brain's size whose values hardly compress.
Volume::Pointer
Noise()
{
  // Each coordinate is multiplied by its constant and the three products are combined with xor;
  // for coordinates up to 15 the products stay below 2^31. After the cast, the unsigned multiply
  // wraps modulo 2^32 and the remainder keeps values from 0 to 100002. Used so that a compressed
  // file is mostly voxel data and half of it still holds the whole header, as the cut compressed
  // NIfTI case's message needs.
  return MakeVolume(16, 16, 8, [](int x, int y, int z) {
    return static_cast<float>((static_cast<unsigned>(x * 73856093 ^ y * 19349663 ^ z * 83492791) * 2654435761u) % 100003u);
  });
}

// A volume written as path, then cut to half its length.
void
WriteHalf(const std::string & path, const Volume * image = Brain().GetPointer())
{
  // The default argument's temporary smart pointer lives until the end of the full expression
  // holding the call, so the raw pointer stays valid throughout.
  Write(image, path);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
  // Integer halving: a file of 8540 bytes is cut to 4270.
  Truncate(path, info.st_size / 2);
}

// A .nii.gz of only the brain's header, changed to claim 1000 x 1000 x 1000 float voxels.
void
WriteHugeCompressedNifti(const TempDir & d)
{
  // The uncompressed NIfTI file is written only to take its header bytes, then removed so that the
  // folder holds just brain.mha and the small compressed file.
  Write(Brain().GetPointer(), d / "brain.nii");
  std::string header = ReadText(d / "brain.nii").substr(0, 352);
  const std::int16_t sizes[3] = { 1000, 1000, 1000 };
  // The three 16-bit sizes go in at byte 42. 1000 x 1000 x 1000 float voxels is 4,000,000,000
  // bytes, the figure the case's message expects, while the .gz file holds the header alone.
  std::memcpy(&header[42], sizes, sizeof(sizes));
  std::remove((d / "brain.nii").c_str());
  // "wb9" asks zlib for its highest compression level; the stream holds no voxel bytes at all.
  gzFile out = gzopen((d / "huge.nii.gz").c_str(), "wb9");
  ASSERT_NE(out, nullptr);
  gzwrite(out, header.data(), static_cast<unsigned>(header.size()));
  gzclose(out);
}

// NIfTI header fields: the voxel offset and the first row of the affine.
constexpr std::size_t kVoxOffset = 108;
// The affine's first row is three floats here, so kSrowX + 4 below is its second entry.
constexpr std::size_t kSrowX = 280;

// One table row: how to damage the folder, what to type, and three texts that show the refusal and
// the recovery. The name also becomes the gtest case name through CaseName.
struct BadInputCase
{
  const char * name;
  std::function<void(const TempDir &)> setup; // makes the bad file beside brain.mha
  std::string answers;                        // from the program's start to its exit
  const char * message;                       // part of the clear message on the error stream
  const char * menuAgain;                     // shown again after the error block
  const char * goesOn;                        // printed by a later step of the same session
};

// Shared answer strings from the harness: load brain.mha, then leave the program.
const std::string kLoadBrain = LoadAnswers("brain.mha");
const std::string kExit = ExitAnswers();

// The bad name is tried first and brain.mha afterwards, so "Image Loaded into Scratch" after the
// error shows that a load still works in the same session.
std::string
LoadThenBrain(const std::string & name)
{
  return LoadAnswers(name) + kLoadBrain + kExit;
}

// The first line of the registration menu, which the tests expect to be printed again after a
// refused landmark file.
const char * const kRegistrationEntry = "1) Assign scratch image to be the fixed image\n";

// To the registration stage, the scratch image as fixed and moving image, a single
// thin-plate-spline run with the landmark file name, then the information display and exit.
std::string
Landmarks(const std::string & name)
{
  // "5\n16\n" is the same way from the filter menu to the registration menu as kToRegistration
  // uses. "17\n\n" opens the information display and answers its enter, which prints the "Autogen
  // filename: " line the landmark cases use as proof that the session went on.
  return kLoadBrain + "5\n16\n1\n2\n13\n2\n5\n" + name + "\n" + "17\n\n" + kExit;
}

// Setup for the cases whose point is that the named file does not exist.
void
Nothing(const TempDir &)
{}

// A landmark file pairs.txt holding text, refused with message before the run.
BadInputCase
LandmarkCase(const char * name, const std::string & text, const char * message)
{
  // Captures text by value, because the lambda is stored in the table and runs long after this
  // call has returned.
  return { name, [text](const TempDir & d) { WriteText(d / "pairs.txt", text); }, Landmarks("pairs.txt"), message,
           kRegistrationEntry, "Autogen filename: " };
}

const std::vector<BadInputCase> &
Cases()
{
  // A function-local static, built once on first use and shared by the instantiation, which needs
  // its size, and by every test, which indexes it. Its entries need no fixed order, since each
  // test's name comes from its row's name and not its index.
  static const std::vector<BadInputCase> cases = {
    { "missing file", Nothing, LoadThenBrain("nofile.mha"), "\"nofile.mha\": no such file", kLoadPrompt,
      "Image Loaded into Scratch" },
    { "empty file", [](const TempDir & d) { WriteText(d / "empty.mha", ""); }, LoadThenBrain("empty.mha"),
      "\"empty.mha\": the file is empty", kLoadPrompt, "Image Loaded into Scratch" },
    { "folder instead of a file", [](const TempDir & d) { mkdir((d / "scans").c_str(), 0755); }, LoadThenBrain("scans"),
      "\"scans\": it is not a regular file but a folder. A DICOM series (a folder of slice files) is not read as one "
      "volume: convert the series first, for instance with dcm2niix", kLoadPrompt, "Image Loaded into Scratch" },
    { "file of no image format", [](const TempDir & d) { WriteText(d / "notes.txt", "not an image\n"); },
      LoadThenBrain("notes.txt"),
      "Cannot read \"notes.txt\": none of the toolkit's image formats recognises it.\nIt reads ",
      kLoadPrompt,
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
      "Cannot write \"out.xyz\": no image format is written under its ending; nothing was replaced. The endings "
      "written: .nii .nii.gz .hdr .img", kFilterTitle, "Image Written" },
    { "output name with a mistyped ending", Nothing, kLoadBrain + "4\n2\nout.nii.gx\n" + "4\n2\nout.mha\n" + kExit,
      "Cannot write \"out.nii.gx\": no image format is written under its ending; nothing was replaced. The endings "
      "written: .nii .nii.gz .hdr .img .hdr.gz .img.gz .mha .mhd .nrrd .nhdr .gipl .gipl.gz .nia .vtk .tif .tiff .jpg "
      ".jpeg .png .bmp .dcm", kFilterTitle, "Image Written" },
    // Landmark files that would hang the run or solve into nonsense, and a seeded search without end.
    { "landmark file that is a pipe", [](const TempDir & d) { mkfifo((d / "pairs.txt").c_str(), 0644); },
      Landmarks("pairs.txt"), "The landmark file \"pairs.txt\" is not a regular file.", kRegistrationEntry,
      "Autogen filename: " },
    { "landmark file that is a folder", [](const TempDir & d) { mkdir((d / "pairs").c_str(), 0755); },
      Landmarks("pairs"), "The landmark file \"pairs\" is not a regular file.", kRegistrationEntry,
      "Autogen filename: " },
    LandmarkCase("four identical landmark pairs",
                 "4\n5 5 5 6 6 6\n5 5 5 6 6 6\n5 5 5 6 6 6\n5 5 5 6 6 6\n",
                 "Landmark pairs 0 and 1 of \"pairs.txt\" have the same source point (5, 5, 5)"),
    LandmarkCase("landmark source points repeated with other targets",
                 "5\n0 0 0 1 1 1\n10 0 0 11 1 1\n0 10 0 1 11 1\n0 0 10 1 1 11\n10 0 0 12 2 2\n",
                 "Landmark pairs 1 and 4 of \"pairs.txt\" have the same source point (10, 0, 0)"),
    LandmarkCase("one landmark pair",
                 "1\n5 5 5 6 6 6\n",
                 "The source points of the 1 landmark pairs of \"pairs.txt\" lie in one plane"),
    LandmarkCase("three landmark pairs",
                 "3\n0 0 0 1 1 1\n10 0 0 11 1 1\n0 10 0 1 11 1\n",
                 "The source points of the 3 landmark pairs of \"pairs.txt\" lie in one plane"),
    LandmarkCase("landmark source points in one plane",
                 "5\n0 0 5 1 1 6\n10 0 5 11 1 6\n0 10 5 1 11 6\n10 10 5 11 11 6\n5 5 5 6 6 6\n",
                 "The source points of the 5 landmark pairs of \"pairs.txt\" lie in one plane"),
    LandmarkCase("landmark source points on one tilted line",
                 "4\n0.1 0.2 0.3 1 1 1\n1.1 2.2 3.3 2 2 2\n2.1 4.2 6.3 3 3 3\n3.1 6.2 9.3 4 4 4\n",
                 "The source points of the 4 landmark pairs of \"pairs.txt\" lie in one plane"),
    LandmarkCase("landmark coordinates of 1e-300",
                 "5\n0 0 0 1e-300 1e-300 1e-300\n1e-299 0 0 1.1e-299 1e-300 1e-300\n"
                   "0 1e-299 0 1e-300 1.1e-299 1e-300\n0 0 1e-299 1e-300 1e-300 1.1e-299\n"
                   "3e-300 4e-300 2e-300 3.5e-300 4e-300 2e-300\n",
                 "The source points of \"pairs.txt\" lie within 8.50647e-300 of their centre: the toolkit's solve "
                   "does not end for points spread less than 1e-250."),
    LandmarkCase("bent landmarks spread less than 1e-8",
                 "5\n0 0 0 1e-9 1e-9 1e-9\n1e-8 0 0 1.1e-8 1e-9 1e-9\n0 1e-8 0 1e-9 1.1e-8 1e-9\n"
                   "0 0 1e-8 1e-9 1e-9 1.1e-8\n3e-9 4e-9 2e-9 3.5e-9 4e-9 2e-9\n",
                 "The spline through the landmarks of \"pairs.txt\" cannot be solved: it carries source point 0 (0, 0, 0)"),
    { "isolated connected with its seeds joined at 1e20",
      [](const TempDir & d) {
        // The voxel (12, 12, 4) lies outside the blob, at 16 + 16 = 32, so its ramp value 32
        // becomes 1e20. The first run's answers include this voxel; the second names (13, 13, 4),
        // whose value stays 33, and must print "Isolated Value Found =".
        Volume::Pointer peak = Brain();
        peak->SetPixel({ { 12, 12, 4 } }, 1e20f);
        WriteVolume(peak.GetPointer(), d / "peak.mha");
      },
      LoadAnswers("peak.mha") + "5\n9\n2\n15\n255\n2 2 2\n12 12 4\n" + "9\n2\n15\n255\n2 2 2\n13 13 4\n" + kExit,
      "The seeds join at the value 1e+20, where the toolkit's search for the isolating value cannot tell",
      kSegmentationTitle, "Isolated Value Found =" },
    // Damaged headers: the toolkit's readers crash or spin on some, the program's own checks
    // refuse the rest before any voxel is read.
    { "MetaImage comment longer than 255 characters",
      [](const TempDir & d) {
        // Inserts a 400-character Comment line ahead of NDims, so the header still parses line by
        // line but carries a field longer than 255 characters.
        Write(Brain().GetPointer(), d / "long.mha");
        Rewrite(d / "long.mha", "NDims", "Comment = " + std::string(400, 'c') + "\nNDims");
      },
      LoadThenBrain("long.mha"), "\"long.mha\": its header is damaged", kLoadPrompt, "Image Loaded into Scratch" },
    { "MetaImage with NDims = 0",
      [](const TempDir & d) {
        Write(Brain().GetPointer(), d / "flat.mha");
        // Each NDims case rewrites the whole NDims line, so the rest of the header and the voxel
        // data stay as written.
        RewriteLine(d / "flat.mha", "NDims", "NDims = 0");
      },
      LoadThenBrain("flat.mha"), "\"flat.mha\": its header gives NDims = 0", kLoadPrompt, "Image Loaded into Scratch" },
    { "MetaImage with NDims = -1",
      [](const TempDir & d) {
        Write(Brain().GetPointer(), d / "flat.mha");
        RewriteLine(d / "flat.mha", "NDims", "NDims = -1");
      },
      LoadThenBrain("flat.mha"), "\"flat.mha\": its header gives NDims = -1", kLoadPrompt, "Image Loaded into Scratch" },
    { "MetaImage with NDims = 2147483648",
      [](const TempDir & d) {
        Write(Brain().GetPointer(), d / "flat.mha");
        RewriteLine(d / "flat.mha", "NDims", "NDims = 2147483648");
      },
      LoadThenBrain("flat.mha"), "its header gives NDims = 2147483648", kLoadPrompt, "Image Loaded into Scratch" },
    { "MetaImage of size 0 along an axis",
      [](const TempDir & d) {
        Write(Brain().GetPointer(), d / "empty.mha");
        // Only the last size becomes 0; the expected message quotes all three as the program
        // prints them.
        RewriteLine(d / "empty.mha", "DimSize", "DimSize = 16 16 0");
      },
      LoadThenBrain("empty.mha"), "its size is 16 x 16 x 0; every size must be at least 1", kLoadPrompt,
      "Image Loaded into Scratch" },
    { "VTK file of size 0 along an axis",
      [](const TempDir & d) {
        Write(Brain().GetPointer(), d / "empty.vtk");
        RewriteLine(d / "empty.vtk", "DIMENSIONS", "DIMENSIONS 0 16 8");
      },
      LoadThenBrain("empty.vtk"), "its size is 0 x 16 x 8; every size must be at least 1", kLoadPrompt,
      "Image Loaded into Scratch" },
    { "VTK file with NaN spacing",
      [](const TempDir & d) {
        Write(Brain().GetPointer(), d / "nan.vtk");
        RewriteLine(d / "nan.vtk", "SPACING", "SPACING nan nan nan");
      },
      LoadThenBrain("nan.vtk"), "\"nan.vtk\": its spacing, origin or direction is not finite", kLoadPrompt,
      "Image Loaded into Scratch" },
    { "NIfTI file with a NaN in its affine",
      [](const TempDir & d) {
        Write(Brain().GetPointer(), d / "nan.nii");
        // A NaN as the affine's first float; the program must call the header damaged rather than
        // load a volume without a placement.
        PutValue(d / "nan.nii", kSrowX, std::nanf(""));
      },
      LoadThenBrain("nan.nii"), "\"nan.nii\": its header is damaged", kLoadPrompt, "Image Loaded into Scratch" },
    { "Analyze pair with an infinity in its affine",
      [](const TempDir & d) {
        Write(Brain().GetPointer(), d / "inf.hdr");
        // An infinity at kSrowX + 4, the second entry of the affine's first row, written into the
        // .hdr of an Analyze pair.
        PutValue(d / "inf.hdr", kSrowX + 4, HUGE_VALF);
      },
      LoadThenBrain("inf.hdr"), "\"inf.hdr\": its header is damaged", kLoadPrompt, "Image Loaded into Scratch" },
    { "NIfTI voxel offset of -1",
      [](const TempDir & d) {
        Write(Brain().GetPointer(), d / "shifted.nii");
        // The NIfTI header stores the voxel offset as a float, hence float values here, including
        // -1, NaN, infinity and 4e9, each echoed in the message in the program's number format.
        PutValue(d / "shifted.nii", kVoxOffset, -1.0f);
      },
      LoadThenBrain("shifted.nii"), "gives the voxel data's offset as -1,", kLoadPrompt, "Image Loaded into Scratch" },
    { "NIfTI voxel offset of 1",
      [](const TempDir & d) {
        Write(Brain().GetPointer(), d / "shifted.nii");
        PutValue(d / "shifted.nii", kVoxOffset, 1.0f);
      },
      LoadThenBrain("shifted.nii"), "gives the voxel data's offset as 1,", kLoadPrompt, "Image Loaded into Scratch" },
    { "NIfTI voxel offset of NaN",
      [](const TempDir & d) {
        Write(Brain().GetPointer(), d / "shifted.nii");
        PutValue(d / "shifted.nii", kVoxOffset, std::nanf(""));
      },
      LoadThenBrain("shifted.nii"), "gives the voxel data's offset as nan,", kLoadPrompt, "Image Loaded into Scratch" },
    { "NIfTI voxel offset of infinity",
      [](const TempDir & d) {
        Write(Brain().GetPointer(), d / "shifted.nii");
        PutValue(d / "shifted.nii", kVoxOffset, HUGE_VALF);
      },
      LoadThenBrain("shifted.nii"), "gives the voxel data's offset as inf,", kLoadPrompt, "Image Loaded into Scratch" },
    { "NIfTI voxel offset of 4e9",
      [](const TempDir & d) {
        Write(Brain().GetPointer(), d / "shifted.nii");
        PutValue(d / "shifted.nii", kVoxOffset, 4e9f);
      },
      LoadThenBrain("shifted.nii"), "gives the voxel data's offset as 4e+09,", kLoadPrompt, "Image Loaded into Scratch" },
    { "NIfTI voxel offset of 1e9",
      [](const TempDir & d) {
        Write(Brain().GetPointer(), d / "far.nii");
        // Unlike 4e9, an offset of 1e9 is let through the offset check and fails later on length:
        // the file ends before the offset, so it "holds only 0" of the 8192 bytes.
        PutValue(d / "far.nii", kVoxOffset, 1e9f);
      },
      LoadThenBrain("far.nii"), "claims 8192 bytes of voxel data, but \"far.nii\" holds only 0", kLoadPrompt,
      "Image Loaded into Scratch" },
    { "VTK file cut in half", [](const TempDir & d) { WriteHalf(d / "half.vtk"); }, LoadThenBrain("half.vtk"),
      "claims 8192 bytes of voxel data, but \"half.vtk\" holds only", kLoadPrompt, "Image Loaded into Scratch" },
    { "GIPL file cut in half", [](const TempDir & d) { WriteHalf(d / "half.gipl"); }, LoadThenBrain("half.gipl"),
      "claims 8192 bytes of voxel data, but \"half.gipl\" holds only", kLoadPrompt, "Image Loaded into Scratch" },
    { "TIFF file cut in half", [](const TempDir & d) { WriteHalf(d / "half.tif"); }, LoadThenBrain("half.tif"),
      "\"half.tif\": ", kLoadPrompt, "Image Loaded into Scratch" },
    { "MetaImage header size beyond its data",
      [](const TempDir & d) {
        Write(Brain().GetPointer(), d / "skip.mhd");
        // A HeaderSize of 100000 skips past the whole 8192-byte .raw file, so again 0 bytes of
        // voxel data are left.
        Rewrite(d / "skip.mhd", "ElementDataFile", "HeaderSize = 100000\nElementDataFile");
      },
      LoadThenBrain("skip.mhd"), "claims 8192 bytes of voxel data, but \"skip.raw\" holds only 0", kLoadPrompt,
      "Image Loaded into Scratch" },
    { "MetaImage claiming compressed data over raw data",
      [](const TempDir & d) {
        Write(Brain().GetPointer(), d / "raw.mha");
        // The header now says the data is compressed while the bytes that follow are the raw
        // floats as written.
        RewriteLine(d / "raw.mha", "CompressedData", "CompressedData = True");
      },
      LoadThenBrain("raw.mha"), "(CompressedData = True), but \"raw.mha\" holds no compressed data", kLoadPrompt,
      "Image Loaded into Scratch" },
    { "MetaImage claiming text data over binary data",
      [](const TempDir & d) {
        Write(Brain().GetPointer(), d / "binary.mha");
        // The key includes " =" so that it matches the line named exactly BinaryData. With text
        // data claimed, the 2048 voxels are sought as written numbers, which the binary bytes do
        // not supply.
        RewriteLine(d / "binary.mha", "BinaryData =", "BinaryData = False");
      },
      LoadThenBrain("binary.mha"), "claims 2048 voxel values as text, but \"binary.mha\" holds only", kLoadPrompt,
      "Image Loaded into Scratch" },
    { "compressed NIfTI file cut in half", [](const TempDir & d) { WriteHalf(d / "half.nii.gz", Noise().GetPointer()); },
      LoadThenBrain("half.nii.gz"), "claims 8192 bytes of voxel data, but \"half.nii.gz\" holds only", kLoadPrompt,
      "Image Loaded into Scratch" },
    { "small compressed NIfTI file claiming 1000 x 1000 x 1000 voxels",
      WriteHugeCompressedNifti, LoadThenBrain("huge.nii.gz"),
      "claims 4000000000 bytes of voxel data, but \"huge.nii.gz\"", kLoadPrompt, "Image Loaded into Scratch" },
    { "NRRD header whose data file is a pipe",
      [](const TempDir & d) {
        WriteText(d / "piped.nhdr", "NRRD0004\ntype: float\ndimension: 3\nsizes: 16 16 8\nencoding: raw\n"
                                    "endian: little\ndata file: piped.raw\n\n");
        // A FIFO as the data file: opening it for reading would block without a writer, so the
        // program must refuse it by file type before reading.
        mkfifo((d / "piped.raw").c_str(), 0644);
      },
      LoadThenBrain("piped.nhdr"), "its data file \"piped.raw\" is not a regular file", kLoadPrompt,
      "Image Loaded into Scratch" },
    { "mask with a damaged header",
      [](const TempDir & d) {
        // A mask that matches the brain's grid but has a NaN in its affine, so the refusal comes
        // from the header check and not from a size mismatch.
        Write(MakeVolume(16, 16, 8, [](int, int, int) { return 1.0f; }).GetPointer(), d / "mask.nii");
        PutValue(d / "mask.nii", kSrowX, std::nanf(""));
      },
      kLoadBrain + "3\n2\nmask.nii\n" + "2\n2\n1\n5\n" + kExit, "\"mask.nii\": its header is damaged", kFilterTitle,
      "Operation Complete!" },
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
  // Sentinel cases: a file already stands under the name the toolkit would really write, and the
  // final unchanged-contents check proves the refused write did not replace it. The "cannot write"
  // case quotes only the start of the endings list; the mistyped-ending case checks the whole
  // list.
  return cases;
}

// Parameterised by the row's index into Cases(), not by the row, so the table is built only once.
class BadInput : public ::testing::TestWithParam<std::size_t>
{};

// Every character that is not a letter or digit becomes '_', since gtest names allow nothing else:
// "4-D volume" gives "4_D_volume", and "NIfTI voxel offset of -1" gives
// "NIfTI_voxel_offset_of__1", which stays distinct from "..._of_1". gtest rejects two cases with
// the same name.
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
  // Each case gets its own fresh folder, with brain.mha written before the setup so that the setup
  // can rely on it, and so that the snapshot taken next holds both.
  TempDir dir;
  WriteVolume(Brain().GetPointer(), dir / "brain.mha");
  c.setup(dir);
  const std::map<std::string, std::string> before = Contents(dir.Path());

  const RunResult r = RunVoxelmere(dir.Path(), c.answers);

  // The program must end normally after recovering. On failure the report carries the error stream
  // and at most the last 3000 characters of the output.
  EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err << "\n" << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  const std::string::size_type block = r.err.find("Exception caught ! Please try again\n");
  // ASSERT, because the checks below search from this position.
  ASSERT_NE(block, std::string::npos) << c.name << "\n" << r.err;
  // The expected message must appear after the start of the error block, not earlier in the error
  // stream.
  EXPECT_NE(r.err.find(c.message, block), std::string::npos) << c.name << "\n" << r.err;
  // Exactly one error block: the bad input raises one, and the later steps that prove the session
  // goes on must succeed without another.
  EXPECT_EQ(CountOf(r.err, "Exception caught"), 1) << c.name << "\n" << r.err;
  // The ".voxelmere-" prefix is the one StagingFolders counts; a message to the user must not
  // expose such a folder's name.
  EXPECT_EQ(r.err.find(".voxelmere-"), std::string::npos) << c.name << ": the message names the staging folder";
  const std::string::size_type note = r.out.find("Note: The file naming history may have been corrupted");
  // The recovery note goes to the output stream; later searches start from it so that texts
  // printed before the error do not count.
  ASSERT_NE(note, std::string::npos) << c.name;
  const std::string::size_type again = r.out.find(c.menuAgain, note);
  EXPECT_NE(again, std::string::npos) << c.name << ": the menu is not shown again";
  EXPECT_NE(r.out.find(c.goesOn, note), std::string::npos) << c.name << ": the session does not go on";
  // Changed is expected to describe no difference between the folder before and after the run, so
  // no damaged fixture or sentinel was touched.
  EXPECT_EQ(Changed(before, Contents(dir.Path())), "") << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, BadInput, ::testing::Range<std::size_t>(0, Cases().size()), CaseName);

// Each answer string is typed once as written and once with every "\n" turned into "\r\n"; both
// runs must print the same streams and leave the same files.
TEST(WindowsLineEnds, ASessionSavedWithThemRunsAsWithPlainLineEnds)
{
  // Every kind of read: file names, menu choices, yes-no answers, single and ranged numbers,
  // seed indices, the information display's enter, a written name and the landmark file name.
  const std::string session = kLoadBrain + "7\n\n" + "2\n2\n1\n32\n" + "4\n2\nsmooth.mha\n" + "2\n1\n1\n2\n1\n32\n32\n" +
                              "5\n" + "7\n2\n4\n1\n3 3 3\n" + "16\n1\n2\n13\n2\n5\nbend.txt\n" + "17\n\n" + kExit;
  std::string windows;
  for (char c : session)
  {
    windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  // The landmark file carries "\r\n" in both runs, so the comparison concerns only the typed
  // answers, while the first run's success shows that such a landmark file is read.
  const std::string pairs = "5\r\n2 2 1 3 2.5 1\r\n14 3 1 13 4 2\r\n4 14 2 4 13.5 2\r\n14 14 7 15 15 6.5\r\n8 8 4 9 8 4\r\n";
  std::map<std::string, std::string> contents[2];
  RunResult runs[2];
  // Each run gets its own folder with the same brain.mha and bend.txt, so the two folders'
  // contents can be compared afterwards.
  for (int k = 0; k < 2; ++k)
  {
    TempDir dir;
    WriteVolume(Brain().GetPointer(), dir / "brain.mha");
    WriteText(dir / "bend.txt", pairs);
    runs[k] = RunVoxelmere(dir.Path(), k == 0 ? session : windows, 120);
    contents[k] = Contents(dir.Path());
  }
  // ASSERT, since the plain run is the reference the other run is compared against.
  ASSERT_EQ(runs[0].status, 0) << runs[0].err;
  EXPECT_EQ(runs[1].status, 0) << runs[1].err;
  EXPECT_EQ(runs[1].out, runs[0].out);
  EXPECT_EQ(runs[1].err, runs[0].err);
  // The plain session itself must raise no error, or equal outputs would prove nothing.
  EXPECT_EQ(runs[0].err.find("Exception caught"), std::string::npos) << runs[0].err;
  EXPECT_TRUE(contents[0].count("smooth.mha"));
  EXPECT_NE(runs[0].out.find("Deformation Field Generation..."), std::string::npos);
  // These exact generated names show that each menu choice and number was taken as meant; the
  // names follow from the history and are not typed anywhere in the session.
  EXPECT_TRUE(contents[0].count("brainR1FGa1_32_FGa1_32_.hdr") && contents[0].count("brainR1FGa1_32_FGa2_32_.hdr"));
  EXPECT_TRUE(contents[0].count("fxbrainR1FGa1_32_FGa2_32_SFM4_mvbrainR1FGa1_32_FGa2_32_SFM4_RgTPS5_DF.mha"));
  // Beyond Changed finding no difference, the equal sizes show that the two folders hold the same
  // count of files.
  EXPECT_EQ(Changed(contents[0], contents[1]), "");
  EXPECT_EQ(contents[1].size(), contents[0].size());
}
