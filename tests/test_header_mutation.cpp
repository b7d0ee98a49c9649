// Damaged headers: small valid files of every volume format the program reads (DICOM, MINC and
// HDF5 among those of its plugin) are mutated
// at random (seeded) and loaded one after another in one session; every mutant must be
// refused with the load prompt again or load, never crash the program or hang it; what loads
// is written (as .nii or .hdr) without crashing it; and the session must end with status 0 or 1.
//
// VOXELMERE_MUTANTS      mutants per format (default 300, DICOM 100)
// VOXELMERE_MUTANT_SEED  seed of the first format's mutants (default 1)
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Harness.h"
#include "ToolkitFormats.h"

using namespace testkit;

namespace
{
const char * const kLoadPrompt = "Enter the filename of the file to work with\n";
const char * const kFilterTitle = "Which filter...?\n";
// A step that takes longer is a hang (the header probe gives up after 5 s).
constexpr int kStepSeconds = 60;

std::uint64_t
EnvNumber(const char * name, std::uint64_t fallback)
{
  const char * value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

void
WriteBytes(const std::string & path, const std::string & bytes)
{
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Format
{
  const char * extension; // of the file the program is asked to load
  const char * companion; // extension of its data file, copied beside each mutant; "" for none
  bool textHeader;        // MetaImage, NRRD, VTK: a text header; else a binary one
  // The image IO of a format of the program's plugin, which writes the valid file as
  // unsigned short; null for a linked format.
  itk::ImageIOBase::Pointer (*io)() = nullptr;
  // Mutants without VOXELMERE_MUTANTS: fewer DICOM ones, whose damaged headers often keep
  // the toolkit's reader busy until the probe's time limit.
  std::uint64_t mutants = 300;
};

const Format kFormats[] = {
  { ".nii", "", false },   { ".hdr", ".img", false }, { ".mha", "", true }, { ".mhd", "", true },
  { ".nrrd", "", true },   { ".vtk", "", true },       { ".gipl", "", false },
  { ".dcm", "", false, MakeIO<itk::GDCMImageIO>, 100 },    { ".mnc", "", false, MakeIO<itk::MINCImageIO> },
  { ".h5", "", false, MakeIO<itk::HDF5ImageIO> },
};

// Where the header ends in a valid file of the format.
std::size_t
HeaderEnd(const Format & format, const std::string & file)
{
  const std::string extension = format.extension;
  std::string::size_type end = std::string::npos;
  if (extension == ".nii" || extension == ".hdr")
  {
    return 348;
  }
  if (extension == ".gipl")
  {
    return 256;
  }
  if (extension == ".dcm")
  {
    // The elements before the pixel data of 6 x 5 x 4 unsigned shorts.
    return file.size() > 240 ? file.size() - 240 : file.size();
  }
  if (format.io != nullptr)
  {
    // MINC and HDF5 keep their metadata throughout the file.
    return file.size();
  }
  if (extension == ".mha")
  {
    end = file.find("ElementDataFile");
  }
  else if (extension == ".nrrd")
  {
    end = file.find("\n\n");
  }
  else if (extension == ".vtk")
  {
    end = file.find("LOOKUP_TABLE");
  }
  end = end == std::string::npos ? file.size() : file.find('\n', end);
  return end == std::string::npos ? file.size() : end + 1;
}

const char * const kSpecialTexts[] = { "0",    "-1",  "1",    "2147483648", "4294967297", "1e20", "nan",
                                       "inf",  "-inf", "1e-300", "65536",    "100000",     "-0",   "3.5",
                                       "",     "x",   "MET_FLOAT", "gzip", "True", "False", "LOCAL" };

template <typename T>
void
Put(std::string & bytes, std::size_t at, T value)
{
  if (at + sizeof(T) <= bytes.size())
  {
    std::memcpy(&bytes[at], &value, sizeof(T));
  }
}

// One mutation of a text header's line: a field's value replaced, a line lengthened,
// deleted or repeated, or a byte changed.
void
MutateText(std::string & file, std::size_t headerEnd, std::mt19937 & random)
{
  std::uniform_int_distribution<std::size_t> inHeader(0, headerEnd - 1);
  std::size_t start = file.rfind('\n', inHeader(random));
  start = start == std::string::npos ? 0 : start + 1;
  std::size_t end = file.find('\n', start);
  end = end == std::string::npos || end > headerEnd ? headerEnd : end;
  const std::string line = file.substr(start, end - start);
  switch (random() % 6)
  {
    case 0:
    case 1:
    {
      // A value replaced: the text after the field's name, or one of its numbers.
      std::string::size_type mark = line.find_first_of("=:");
      mark = mark == std::string::npos ? line.find(' ') : mark;
      const std::string special = kSpecialTexts[random() % (sizeof(kSpecialTexts) / sizeof(*kSpecialTexts))];
      std::string value = special;
      if (random() % 2 == 0)
      {
        value = special + " " + special + " " + special;
      }
      const std::string name = mark == std::string::npos ? line : line.substr(0, mark + 1);
      file.replace(start, end - start, name + " " + value);
      break;
    }
    case 2:
      file.insert(end, std::string(200 + random() % 200, 'x'));
      break;
    case 3:
      file.erase(start, end - start + (end < file.size() ? 1 : 0));
      break;
    case 4:
      file.insert(start, line + "\n");
      break;
    default:
      file[inHeader(random)] = static_cast<char>(random() % 256);
      break;
  }
}

// One mutation of a binary header: a field overwritten with a value that often breaks
// readers, or a byte changed.
void
MutateBinary(std::string & file, std::size_t headerEnd, std::mt19937 & random)
{
  const float floats[] = { 0.0f, -1.0f, 1.0f, 1e20f, -1e20f, 4e9f, 1e-30f, NAN, INFINITY, -INFINITY };
  const std::int32_t ints[] = { 0, -1, 1, 2, 7, 8, 1000, 32767, -32768, 65535, 2147483647 };
  const std::size_t at = (random() % (headerEnd / 2)) * 2;
  switch (random() % 4)
  {
    case 0:
      Put(file, at, floats[random() % (sizeof(floats) / sizeof(*floats))]);
      break;
    case 1:
      Put(file, at, static_cast<std::int16_t>(ints[random() % (sizeof(ints) / sizeof(*ints))]));
      break;
    case 2:
      Put(file, at, ints[random() % (sizeof(ints) / sizeof(*ints))]);
      break;
    default:
      file[random() % headerEnd] = static_cast<char>(random() % 256);
      break;
  }
}

std::string
Mutant(const Format & format, const std::string & valid, std::mt19937 & random)
{
  std::string file = valid;
  const std::size_t headerEnd = HeaderEnd(format, valid);
  const int mutations = 1 + static_cast<int>(random() % 3);
  for (int m = 0; m < mutations; ++m)
  {
    const std::size_t end = std::min(HeaderEnd(format, file), file.size());
    if (end == 0)
    {
      break;
    }
    if (format.textHeader)
    {
      MutateText(file, end, random);
    }
    else
    {
      MutateBinary(file, std::min(end, headerEnd), random);
    }
  }
  if (random() % 8 == 0)
  {
    file.resize(random() % (file.size() + 1));
  }
  return file;
}

// The program run on a pipe, driven one load at a time.
class Session
{
public:
  explicit Session(const std::string & folder)
  {
    int input[2];
    int output[2];
    if (pipe(input) != 0 || pipe(output) != 0)
    {
      return;
    }
    m_Pid = fork();
    if (m_Pid == 0)
    {
      dup2(input[0], STDIN_FILENO);
      dup2(output[1], STDOUT_FILENO);
      const int errors = open((folder + "/.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(errors, STDERR_FILENO);
      close(input[1]);
      close(output[0]);
      if (chdir(folder.c_str()) == 0)
      {
        execl(VOXELMERE_BINARY, VOXELMERE_BINARY, static_cast<char *>(nullptr));
      }
      _exit(127);
    }
    close(input[0]);
    close(output[1]);
    m_In = input[1];
    m_Out = output[0];
    signal(SIGPIPE, SIG_IGN);
  }

  ~Session() { Finish(); }

  void Send(const std::string & text)
  {
    if (m_In >= 0 && write(m_In, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    {
      close(m_In);
      m_In = -1;
    }
  }

  // Reads until one of the texts appears after the read position; returns its index,
  // -1 when the program ended first, -2 when it showed nothing new for too long.
  int Await(const std::vector<std::string> & texts)
  {
    for (;;)
    {
      int found = -1;
      std::size_t at = std::string::npos;
      for (std::size_t i = 0; i < texts.size(); ++i)
      {
        const std::size_t where = m_Text.find(texts[i], m_Read);
        if (where != std::string::npos && where < at)
        {
          at = where;
          found = static_cast<int>(i);
        }
      }
      if (found >= 0)
      {
        m_Read = at + texts[static_cast<std::size_t>(found)].size();
        return found;
      }
      pollfd wait = { m_Out, POLLIN, 0 };
      if (poll(&wait, 1, kStepSeconds * 1000) <= 0)
      {
        return -2;
      }
      char buffer[65536];
      const ssize_t got = read(m_Out, buffer, sizeof(buffer));
      if (got <= 0)
      {
        return -1;
      }
      m_Text.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // Ends the input and returns the exit status (128 + n for signal n).
  int Finish()
  {
    if (m_Pid <= 0)
    {
      return -1;
    }
    if (m_In >= 0)
    {
      close(m_In);
      m_In = -1;
    }
    pollfd wait = { m_Out, POLLIN, 0 };
    char buffer[4096];
    while (poll(&wait, 1, kStepSeconds * 1000) > 0 && read(m_Out, buffer, sizeof(buffer)) > 0)
    {
    }
    kill(m_Pid, SIGKILL);
    int status = 0;
    waitpid(m_Pid, &status, 0);
    close(m_Out);
    m_Pid = -1;
    m_Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_Status;
  }

  int Status() const { return m_Status; }

private:
  pid_t m_Pid = -1;
  int m_In = -1;
  int m_Out = -1;
  int m_Status = -1;
  std::string m_Text;
  std::size_t m_Read = 0;
};

Volume::Pointer
Small()
{
  return MakeVolume(6, 5, 4, [](int x, int y, int z) { return static_cast<float>(10 * x + 3 * y + z); });
}

class HeaderMutation : public ::testing::TestWithParam<std::size_t>
{};

std::string
FormatName(const ::testing::TestParamInfo<std::size_t> & info)
{
  return std::string(kFormats[info.param].extension + 1);
}
} // namespace

TEST_P(HeaderMutation, NoMutantCrashesOrHangsTheProgram)
{
  const Format & format = kFormats[GetParam()];
  const std::uint64_t mutants = EnvNumber("VOXELMERE_MUTANTS", format.mutants);
  const std::uint64_t seed = EnvNumber("VOXELMERE_MUTANT_SEED", 1) + GetParam();
  TempDir dir;
  const std::string valid = dir / (std::string("valid") + format.extension);
  if (format.io != nullptr)
  {
    WriteWithIO<unsigned short>(Small().GetPointer(), valid, format.io().GetPointer());
  }
  else
  {
    WriteVolume(Small().GetPointer(), valid);
  }
  if (std::string(format.extension) == ".hdr")
  {
    // Without the NIfTI magic the pair is a plain Analyze 7.5 file.
    std::string header = ReadText(valid);
    std::memset(&header[344], 0, 4);
    WriteBytes(valid, header);
  }
  const std::string validText = ReadText(valid);
  const std::string companion = format.companion[0] != '\0' ? ReadText(dir / (std::string("valid") + format.companion)) : "";

  std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
  // Damaged headers that keep the toolkit's reader busy are refused at a short limit.
  setenv("VOXELMERE_HELPER_TIME_LIMIT", "5", 1);
  Session session(dir.Path());
  ASSERT_EQ(session.Await({ kLoadPrompt }), 0) << "the program did not start";
  int loaded = 0;
  int refused = 0;
  for (std::uint64_t k = 0; k < mutants; ++k)
  {
    const std::string name = "m" + std::to_string(k) + format.extension;
    WriteBytes(dir / name, Mutant(format, validText, random));
    if (!companion.empty())
    {
      WriteBytes(dir / ("m" + std::to_string(k) + format.companion), companion);
    }
    session.Send(LoadAnswers(name, 1 + static_cast<int>(k % 3)));
    const int outcome = session.Await({ kLoadPrompt, kFilterTitle });
    if (outcome == 1)
    {
      ++loaded;
      // A write of what loaded, as NIfTI and Analyze in turn: geometry the load let through
      // must not crash the write.
      const std::string written = "w" + std::to_string(k) + (k % 2 == 0 ? ".nii" : ".hdr");
      session.Send("4\n2\n" + written + "\n");
      ASSERT_EQ(session.Await({ kFilterTitle }), 0) << name << " loaded, but writing it as " << written
                                                  << " did not come back to the menu; stderr:\n"
                                                  << ReadText(dir / ".stderr").substr(0, 4000);
      for (const char * tail : { "", ".jpg" })
      {
        std::remove((dir / (written + tail)).c_str());
      }
      std::remove((dir / ("w" + std::to_string(k) + ".img")).c_str());
      session.Send(kBackToLoad);
      ASSERT_EQ(session.Await({ kLoadPrompt }), 0) << name << " loaded, but the load prompt did not come back";
    }
    else
    {
      ++refused;
    }
    ASSERT_GE(outcome, 0) << name << " (seed " << seed << ", mutant " << k << ") "
                          << (outcome == -2 ? "hung the program" : "ended the program") << "; stderr:\n"
                          << ReadText(dir / ".stderr").substr(0, 4000);
    std::remove((dir / name).c_str());
  }
  const int status = session.Finish();
  // A sanitizer's report comes at the end of the error stream.
  const std::string errors = ReadText(dir / ".stderr");
  EXPECT_TRUE(status == 0 || status == 1) << "exit status " << status << "\n"
                                          << errors.substr(errors.size() > 6000 ? errors.size() - 6000 : 0);
  std::cout << format.extension << ": " << loaded << " mutants loaded, " << refused << " refused ("
            << CountOf(errors, "did not finish within") << " at the probe's time limit)" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Formats, HeaderMutation, ::testing::Range<std::size_t>(0, sizeof(kFormats) / sizeof(*kFormats)),
                         FormatName);
