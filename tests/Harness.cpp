/*
 * Helpers for tests that drive the built program through its prompts. RunVoxelmere writes the
 * answers to a .stdin file in a folder, runs the program there under timeout with its streams
 * redirected, optionally logs the run, and then reads and removes the stream files. TempDir gives
 * each test a folder of its own; MakeVolume, WriteVolume and ReadAs build and move float volumes
 * through ITK, and MaxDifference compares them. Contents and Changed take a snapshot of a folder
 * before and after a run, and the answer strings feed the program's prompts.
 */
#include "Harness.h"

#include <cctype>

#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "itkImageFileReader.h"
#include "itkImageFileWriter.h"
#include "itkImageRegionConstIterator.h"
#include "itkImageRegionIteratorWithIndex.h"

namespace testkit
{
TempDir::TempDir()
{
  const char * base = std::getenv("TMPDIR");
  // TMPDIR is used when set, /tmp otherwise.
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/voxelmere-test-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so it needs the string's own writable buffer.
  char * made = mkdtemp(&pattern[0]);
  if (made == nullptr)
  {
    throw std::runtime_error("cannot make a temporary folder");
  }
  m_Path = made;
}

TempDir::~TempDir()
{
  // The path is quoted in single quotes for the shell.
  const std::string command = "rm -rf '" + m_Path + "'";
  if (std::system(command.c_str()) != 0)
  {
    // Nothing more to do: the folder stays behind.
  }
}

std::string
ReadText(const std::string & path)
{
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool
FileExists(const std::string & path)
{
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

namespace
{
// With VOXELMERE_RUN_LOG naming a folder, every run leaves there a record of its input,
// output, error, status and the files of its folder (the folder's path replaced by <dir>),
// named by the test and the run's number within it, so that two builds can be compared run
// for run.
void
LogRun(const std::string & folder, int status)
{
  const char * log = std::getenv("VOXELMERE_RUN_LOG");
  if (log == nullptr || log[0] == '\0')
  {
    return;
  }
  // Counts runs per test name for the whole process, so the nth run of a test gets number n.
  static std::map<std::string, int> runs;
  const ::testing::TestInfo * test = ::testing::UnitTest::GetInstance()->current_test_info();
  // Parameterized test names contain '/', which is replaced so the record stays one file name.
  std::string name = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "outside";
  for (char & c : name)
  {
    if (c == '/')
    {
      c = '_';
    }
  }
  const std::string record = std::string(log) + "/" + name + "." + std::to_string(++runs[name]);
  std::ostringstream command;
  // For each stream the record holds a copy with the folder's path replaced by <dir> and that
  // copy's sha256, followed by the sha256 of every other file, sorted by name.
  command << "cd '" << folder << "' && { echo status " << status << "; for f in .stdin .stdout .stderr; do sed 's|"
          << folder << "|<dir>|g' $f > '" << record << "'$f; sha256sum < '" << record << "'$f; done;"
          << " find . -type f ! -name '.std*' -print0 | sort -z | xargs -0 -r sha256sum; } > '" << record << "'";
  if (std::system(command.str().c_str()) != 0)
  {
    // The record is incomplete; the comparison shows it.
  }
}
} // namespace

RunResult
RunVoxelmere(const std::string & folder, const std::string & input, int timeoutSeconds, const std::string & binary)
{
  {
    std::ofstream file(folder + "/.stdin", std::ios::binary);
    file << input;
  }
  std::ostringstream command;
  // timeout sends a kill 5 seconds after the first signal if the program is still running.
  command << "cd '" << folder << "' && timeout -k 5 " << timeoutSeconds << " '" << binary << "' < .stdin > .stdout 2> .stderr";
  const int raw = std::system(command.str().c_str());
  RunResult result;
  // A status that is neither a normal exit nor a signal leaves the default -1.
  if (WIFEXITED(raw))
  {
    result.status = WEXITSTATUS(raw);
  }
  else if (WIFSIGNALED(raw))
  {
    result.status = 128 + WTERMSIG(raw);
  }
  // Logged before the stream files are read and removed, since LogRun reads them.
  LogRun(folder, result.status);
  result.out = ReadText(folder + "/.stdout");
  result.err = ReadText(folder + "/.stderr");
  // Removing the stream files leaves the folder as the program left it for the next run.
  std::remove((folder + "/.stdin").c_str());
  std::remove((folder + "/.stdout").c_str());
  std::remove((folder + "/.stderr").c_str());
  return result;
}

Volume::Pointer
MakeVolume(unsigned int sx, unsigned int sy, unsigned int sz, const std::function<float(int, int, int)> & value)
{
  Volume::Pointer image = Volume::New();
  Volume::SizeType size = { { sx, sy, sz } };
  image->SetRegions(Volume::RegionType(size));
  image->Allocate();
  // The default index is zero, so x, y and z run from 0 to size - 1.
  itk::ImageRegionIteratorWithIndex<Volume> it(image, image->GetLargestPossibleRegion());
  for (it.GoToBegin(); !it.IsAtEnd(); ++it)
  {
    const Volume::IndexType i = it.GetIndex();
    it.Set(value(static_cast<int>(i[0]), static_cast<int>(i[1]), static_cast<int>(i[2])));
  }
  return image;
}

void
WriteVolume(const Volume * image, const std::string & path)
{
  using WriterType = itk::ImageFileWriter<Volume>;
  WriterType::Pointer writer = WriterType::New();
  writer->SetInput(image);
  writer->SetFileName(path);
  writer->Update();
}

template <typename TPixel>
typename itk::Image<TPixel, 3>::Pointer
ReadAs(const std::string & path)
{
  using ReaderType = itk::ImageFileReader<itk::Image<TPixel, 3>>;
  typename ReaderType::Pointer reader = ReaderType::New();
  reader->SetFileName(path);
  reader->Update();
  typename itk::Image<TPixel, 3>::Pointer image = reader->GetOutput();
  // Detaching lets the image outlive the reader.
  image->DisconnectPipeline();
  return image;
}

// Explicit instantiations for the three pixel types let the template be defined here.
template itk::Image<float, 3>::Pointer ReadAs<float>(const std::string &);
template itk::Image<unsigned short, 3>::Pointer ReadAs<unsigned short>(const std::string &);
template itk::Image<unsigned char, 3>::Pointer ReadAs<unsigned char>(const std::string &);

Volume::Pointer
ReadVolume(const std::string & path)
{
  return ReadAs<float>(path);
}

double
MaxDifference(const Volume * a, const Volume * b)
{
  // Only the sizes are compared, not origin or spacing.
  if (a->GetLargestPossibleRegion().GetSize() != b->GetLargestPossibleRegion().GetSize())
  {
    return std::numeric_limits<double>::infinity();
  }
  itk::ImageRegionConstIterator<Volume> ia(a, a->GetLargestPossibleRegion());
  itk::ImageRegionConstIterator<Volume> ib(b, b->GetLargestPossibleRegion());
  double worst = 0.0;
  for (; !ia.IsAtEnd(); ++ia, ++ib)
  {
    const double va = ia.Get();
    const double vb = ib.Get();
    // NaN in both voxels counts as equal; NaN in only one makes the volumes differ infinitely.
    if (std::isnan(va) != std::isnan(vb))
    {
      return std::numeric_limits<double>::infinity();
    }
    if (!std::isnan(va))
    {
      worst = std::max(worst, std::fabs(va - vb));
    }
  }
  return worst;
}

// Every file under folder (names relative to it) with its contents.
namespace
{
void
AddContents(const std::string & folder, const std::string & prefix, std::map<std::string, std::string> & files)
{
  // A folder that cannot be opened contributes nothing.
  DIR * dir = opendir(folder.c_str());
  if (dir == nullptr)
  {
    return;
  }
  while (dirent * entry = readdir(dir))
  {
    const std::string name = entry->d_name;
    // Names starting with .std are skipped at every level, not only at the top.
    if (name == "." || name == ".." || name.rfind(".std", 0) == 0)
    {
      continue;
    }
    struct stat info;
    const std::string path = folder + "/" + name;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    {
      AddContents(path, prefix + name + "/", files);
    }
    else if (S_ISREG(info.st_mode))
    {
      // Keys use the path relative to the starting folder, with '/' between levels.
      files[prefix + name] = ReadText(path);
    }
  }
  closedir(dir);
}

} // namespace

std::map<std::string, std::string>
Contents(const std::string & folder)
{
  std::map<std::string, std::string> files;
  AddContents(folder, "", files);
  return files;
}

// Files of before that are gone or changed in after.
std::string
Changed(const std::map<std::string, std::string> & before, const std::map<std::string, std::string> & after)
{
  std::string changed;
  for (const auto & file : before)
  {
    const auto found = after.find(file.first);
    if (found == after.end())
    {
      changed += file.first + " is gone; ";
    }
    else if (found->second != file.second)
    {
      changed += file.first + " changed; ";
    }
  }
  return changed;
}

int
CountOf(const std::string & text, const std::string & needle)
{
  int count = 0;
  // The search resumes after each match, so matches never overlap: "aa" occurs once in "aaa".
  for (std::string::size_type at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
  {
    ++count;
  }
  return count;
}

std::string
RowName(const std::string & what)
{
  std::string name = what;
  for (char & c : name)
  {
    // The cast keeps isalnum defined for bytes above 127.
    c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

std::string
LoadAnswers(const std::string & name, int pixelType)
{
  // The name and the pixel type, one answer per line.
  return name + "\n" + std::to_string(pixelType) + "\n";
}

std::string
ExitAnswers()
{
  return "0\n1\n";
}
void
WriteText(const std::string & path, const std::string & text)
{
  std::ofstream(path, std::ios::binary) << text;
}

int
Shell(const std::string & command)
{
  return std::system(command.c_str());
}
// Answers one per line, in the order the prompts ask.
const char * const kBackToLoad = "5\n16\n15\n1\n";

std::string
OutputTypeAnswers(int pixelType)
{
  // Answers one per line; only the pixel type varies.
  return "10\n.hdr\n1\n1\n" + std::to_string(pixelType) + "\n1\n";
}
} // namespace testkit
