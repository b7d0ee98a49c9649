// The dialogue fuzzer: scripted sessions through every menu, with their replies mutated
// (letters, punctuation, empty lines, huge and negative numbers, NaN and inf, zero and
// tiny steps, 1,000-character lines, input cut off). Each session runs the built program
// under a timeout in a fresh folder and must end with status 0 (confirmed exit) or 1 (end
// of input), with no sanitizer report and no staging folder left behind.
//
// VOXELMERE_FUZZ_SESSIONS  number of mutated sessions (default 48), spread over the batches
// VOXELMERE_FUZZ_FIRST     seed of the first session (default 1)
// VOXELMERE_FUZZ_SEED      replay that one session (FuzzDialogue.Replay), printing its input
//                          and keeping its folder
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Harness.h"
#include "itkImage.h"
#include "itkImageFileWriter.h"
#include "itkImageRegionIteratorWithIndex.h"
#include "itkVector.h"

using namespace testkit;

namespace
{
// One scripted reply. An iteration count takes no large valid numbers: the program would
// honestly run for minutes, which is no fault.
struct Reply
{
  // The reply as typed, without its newline; a newline is added after each reply when the input is
  // built.
  std::string text;
  // Marks a reply that answers an iteration count; BadReply then never draws from kHugeValid for
  // it.
  bool iterations = false;
};

struct Script
{
  // Shown in failure reports so that a seed can be traced to its script.
  std::string name;
  std::vector<Reply> replies;
  bool clean = true; // unmutated, it runs without a caught failure
};

// Builds a script from plain replies; "@" before a reply marks an iteration count.
Script
Make(const std::string & name, const std::vector<std::string> & lines, bool clean = true)
{
  // For example "@10" becomes the reply "10" marked as an iteration count, a lone "@" gives an
  // empty marked reply, and an empty line stays an empty unmarked reply.
  Script script;
  script.name = name;
  script.clean = clean;
  for (const std::string & line : lines)
  {
    Reply reply;
    if (!line.empty() && line[0] == '@')
    {
      reply.text = line.substr(1);
      reply.iterations = true;
    }
    else
    {
      reply.text = line;
    }
    script.replies.push_back(reply);
  }
  return script;
}

std::vector<std::string>
Join(std::initializer_list<std::vector<std::string>> parts)
{
  // Concatenates the parts in order and keeps duplicates, so a script reads in the order the
  // session types it.
  std::vector<std::string> all;
  for (const auto & part : parts)
  {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Reply sequences shared by the scripts; their numbers are choices in the program's menus and must
// change with them.
const std::vector<std::string> kLoad = { "in.mha", "1" };
const std::vector<std::string> kExit = { "0", "1" };
const std::vector<std::string> kToSegmentation = { "5" };
const std::vector<std::string> kSeed = { "8", "8", "4" };
const std::vector<std::string> kToRegistration = { "16" };
const std::vector<std::string> kLeaveRegistration = { "15", "1" };
// In the registration stage: the scratch image as fixed and as moving image.
const std::vector<std::string> kAssignBoth = { "1", "2" };

// A segmentation entry, single run: entry, "no" to ranged, then its replies.
std::vector<std::string>
Single(const std::string & entry, const std::vector<std::string> & replies)
{
  return Join({ { entry, "2" }, replies });
}

std::vector<std::string>
Ranged(const std::string & entry, const std::vector<std::string> & replies)
{
  // Same as Single but answers "1" instead of "2" to the ranged question, so the replies that
  // follow are those of a ranged run.
  return Join({ { entry, "1" }, replies });
}

std::vector<Script>
Scripts()
{
  // The order of this list matters: MakeSession picks script seed % count, so with these 22
  // scripts seed 23 gives index 1, "load errors then load". Inserting or moving a script changes
  // which script every earlier reported seed replays.
  std::vector<Script> s;
  // The shell's own entries.
  s.push_back(Make("general entries", Join({ kLoad,
                                             { "7", "", "8", "9", "4", "1", "4", "2", "out.mha", "4", "2", "out.hdr" },
                                             { "6", "2", "-1", "-1", "-1", "-1", "-1", "-1" },
                                             { "6", "1", "0", "0", "1", "2", "1", "-1", "-1", "8", "8", "8", "8", "4", "4" },
                                             { "10", ".mha", "1", "2", "2", "4", "1", "3", "2" },
                                             kExit })));
  // Not clean: its replies name a missing file and the zero-byte empty.mha before the good load,
  // so caught failures are expected.
  s.push_back(Make("load errors then load", Join({ { "missing.mha", "1", "", "1", "empty.mha", "2", "in.mha", "10" },
                                                   { ".nii", "2", "1", "2", "1", "1" },
                                                   { "4", "1", ".mha" },
                                                   kExit }),
                   false));
  s.push_back(Make("two passes", Join({ kLoad, kToSegmentation, kToRegistration, kLeaveRegistration, { "in.mha", "3" },
                                        { "7", "" }, { "9" }, kExit })));
  s.push_back(Make("bare questions", Join({ { "in.mha", "0", "2", "10", ".hdr", "1", "2", "1", "1" },
                                            { "4", "2", "o.mha", "2" }, kExit })));
  // Filter stage.
  s.push_back(Make("curvature diffusion", Join({ kLoad, Single("1", { "@2", "0.0625", "3" }),
                                                 Ranged("1", { "@1", "@2", "@1", "0.05", "0.05", "1", "3", "2" }),
                                                 kExit })));
  s.push_back(Make("gaussian", Join({ kLoad, Single("2", { "1.5", "8" }), Ranged("2", { "0.5", "1.5", "0.5", "4", "6", "2" }),
                                      Single("2", { "1.5", "8" }), kExit })));
  // Not clean: small.mha is 8 x 8 x 4 against the 16 x 16 x 8 of in.mha, so a caught failure is
  // expected.
  s.push_back(Make("binary mask", Join({ kLoad, Single("3", { "mask.mha" }), Ranged("3", { "mask.mha" }),
                                         Single("3", { "small.mha" }), kExit }),
                   false));
  // Segmentation stage.
  s.push_back(Make("threshold and rescale",
                   Join({ kLoad, kToSegmentation, Single("1", { "0", "100", "0", "255" }),
                          Ranged("1", { "0", "0", "50", "150", "50", "0", "0", "255", "255" }), Single("2", { "0", "255" }),
                          Ranged("2", { "0", "10", "5", "100", "100" }), kExit })));
  s.push_back(Make("dilate and erode", Join({ kLoad, kToSegmentation, Single("1", { "0", "100", "0", "255" }),
                                              Single("3", { "1", "255" }), Single("4", { "1", "255" }),
                                              Ranged("3", { "0", "1", "1", "255", "255" }), kExit })));
  s.push_back(Make("gradient and sigmoid", Join({ kLoad, kToSegmentation, Single("5", { "1" }),
                                                  Ranged("5", { "0.5", "1", "0.5" }), Single("6", { "0", "1", "10", "100" }),
                                                  kExit })));
  s.push_back(Make("fast marching", Join({ kLoad, kToSegmentation, Single("7", { "20", "2", "8", "8", "4", "2", "2", "2" }),
                                           Ranged("7", { "5", "10", "5", "1", "8", "8", "4" }), kExit })));
  s.push_back(Make("confidence connected", Join({ kLoad, kToSegmentation, Single("8", { "2.5", "@3", "100" }), kSeed,
                                                  Ranged("8", { "2", "3", "1", "@2", "@2", "100", "100" }), kSeed, kExit })));
  s.push_back(Make("isolated connected", Join({ kLoad, kToSegmentation, Single("9", { "100", "255", "8", "8", "4", "1", "1", "1" }),
                                                kExit })));
  s.push_back(Make("neighbourhood connected",
                   Join({ kLoad, kToSegmentation, Single("10", { "1", "1", "1", "100", "255", "255" }), kSeed,
                          Ranged("10", { "0", "1", "1", "1", "1", "1", "1", "50", "100", "50", "255", "255", "255", "255" }),
                          kSeed, kExit })));
  s.push_back(Make("connected threshold", Join({ kLoad, kToSegmentation, Single("12", { "100", "255" }), kSeed,
                                                 Ranged("12", { "50", "150", "100", "255", "255" }), kSeed, kExit })));
  s.push_back(Make("hybrid fuzzy canny", Join({ kLoad, kToSegmentation,
                                                Single("11", { "200", "100", "1", "1", "0", "1", "1", "0.5", "@5" }), kSeed,
                                                kExit })));
  s.push_back(Make("geodesic active contour", Join({ kLoad, kToSegmentation,
                                                     Single("13", { "5", "1", "-1", "100", "1", "0.02", "1", "8", "8", "4" }),
                                                     kExit })));
  // Not clean for the same reason as the binary mask script: the second run pairs in.mha with
  // small.mha.
  s.push_back(Make("laplacian level set", Join({ kLoad, kToSegmentation, Single("14", { "1", "0.5", "0.02", "@5", "model.mha" }),
                                                 Single("14", { "1", "0.5", "0.02", "@5", "small.mha" }), kExit }),
                   false));
  s.push_back(Make("segmentation general entries", Join({ kLoad, kToSegmentation, { "18", "", "19", "20", "15", "1" },
                                                          { "17", "2", "2", "2", "1", "8", "8", "4" }, kExit })));
  // Registration stage.
  s.push_back(Make("registration framework",
                   Join({ kLoad, kToSegmentation, kToRegistration, { "9", "10" }, kAssignBoth,
                          { "3", "1", "4", "1", "5", "1", "6", "1", "4", "0.01", "@10", "7", "0", "0", "0", "9", "10" },
                          { "11", "2", "8", "2", "4", "1", "5", "2", "9", "10", "3", "2" }, { "17", "", "14", "2", "reg.mha" },
                          kLeaveRegistration, { "in.mha", "1" }, kExit })));
  // Iteration counts carry "@", so a mutation there draws only rejected huge values, never a large
  // accepted count.
  s.push_back(Make("demons", Join({ kLoad, kToSegmentation, kToRegistration, kAssignBoth,
                                    Single("12", { "@64", "7", "@3", "1.0" }),
                                    Ranged("12", { "@64", "@64", "7", "7", "@2", "@3", "@1", "1", "1" }), kExit })));
  // Not clean: badlandmarks.txt claims far more landmarks than it holds.
  s.push_back(Make("thin plate spline", Join({ kLoad, kToSegmentation, kToRegistration, kAssignBoth,
                                               Single("13", { "5", "landmarks.txt" }),
                                               Single("13", { "4", "badlandmarks.txt" }),
                                               Ranged("13", { "5", "10", "5", "landmarks.txt", "landmarks.txt" }), kExit }),
                   false));
  return s;
}

// Replies that users type by mistake, and some that scripts produce.
const char * const kLetters[] = { "abc", "x", "yes", "Q", "one" };
const char * const kPunctuation[] = { ".", "-", "+", "?!", ";;", "%s%n%x", "()", "\\", "/", "1,5" };
const char * const kEmpty[] = { "", " ", "\t", "\r" };
// Values past the limits of 32-bit and 64-bit integers and of float, and values near the limits of
// double.
const char * const kHuge[] = { "99999999999999999999", "1e308", "-1e308", "1e39", "4294967296", "2147483648",
                                "-2147483649", "9223372036854775808", "1e20", "-1e20" };
// Large counts the program accepts. Far larger ones (2147483647) are left out: typed as an
// iteration count, even after a shifted reply, they honestly run for days.
const char * const kHugeValid[] = { "1000", "2048", "4096", "256", "255" };
const char * const kNegative[] = { "-1", "-5", "-0.5", "-2", "-3.5" };
const char * const kNotFinite[] = { "nan", "NaN", "-nan", "inf", "-inf", "infinity" };
// 4.9e-324 is the smallest positive subnormal double; "-0" and "0.0" are zero written in other
// ways.
const char * const kTiny[] = { "0", "0.0", "-0", "1e-300", "4.9e-324", "1e-12", "0.000001" };
// Names of files and folders that cannot be read or written as asked; all inside the
// session's folder (the program may run as root: no names of system files).
const char * const kNames[] = { "huge.mhd", "cut.mhd", "vector.mha", "series.mha", "empty.mha", "small.mha", "mask.mha",
                                "model.mha", "in.mha", "/", ".", "..", "nofolder/out.mha", "in.mha/out.hdr", "out.xyz",
                                "landmarks.txt", "badlandmarks.txt", "folder/", "in.mha.jpg", "cut.raw" };

std::string
LongLine(std::mt19937_64 & rng)
{
  // Four shapes of a 1,000-character line: a number no integer type holds, letters, a 1 followed
  // by 999 zeros, and a path. The path repeats "folder/" up to 1,001 characters, keeps the first
  // 996 and appends ".mha", so it ends in "fo.mha" and is exactly 1,000 long.
  switch (rng() % 4)
  {
    case 0:
      return std::string(1000, '9');
    case 1:
      return std::string(1000, 'a');
    case 2:
      return "1" + std::string(999, '0');
    default:
    {
      std::string path;
      while (path.size() < 1000)
      {
        path += "folder/";
      }
      return path.substr(0, 996) + ".mha";
    }
  }
}

template <std::size_t N>
std::string
Pick(const char * const (&list)[N], std::mt19937_64 & rng)
{
  return list[rng() % N];
}

std::string
BadReply(std::mt19937_64 & rng, bool iterations)
{
  // Eleven kinds with equal weight. Case 4 draws an accepted large count, except for an iteration
  // reply, which gets an out-of-range number instead so the run stays short.
  switch (rng() % 11)
  {
    case 10:
      return Pick(kNames, rng);
    case 0:
      return Pick(kLetters, rng);
    case 1:
      return Pick(kPunctuation, rng);
    case 2:
      return Pick(kEmpty, rng);
    case 3:
      return Pick(kHuge, rng);
    case 4:
      return iterations ? Pick(kHuge, rng) : Pick(kHugeValid, rng);
    case 5:
      return Pick(kNegative, rng);
    case 6:
      return Pick(kNotFinite, rng);
    case 7:
      return Pick(kTiny, rng);
    case 8:
      return LongLine(rng);
    default:
      // A number with something after it on the same line.
      return std::to_string(rng() % 25) + (rng() % 2 == 0 ? " 7" : "abc");
  }
}

struct Session
{
  std::string script;
  // The whole standard input of the session, one newline after each reply, possibly cut short.
  std::string input;
  // Positions named here are indices into the reply list as it stood at that mutation.
  std::string changes; // what the mutations did, for the report
};

Session
MakeSession(std::uint64_t seed, const std::vector<Script> & scripts)
{
  // The generator is seeded with the session's seed alone, so the same seed and script list always
  // rebuild the same input; this is what lets Replay reproduce a failure.
  std::mt19937_64 rng(seed);
  const Script & script = scripts[seed % scripts.size()];
  std::vector<Reply> replies = script.replies;
  std::ostringstream changes;
  // One to three mutations; the loop stops early if deletions leave no replies.
  const unsigned int mutations = 1 + static_cast<unsigned int>(rng() % 3);
  for (unsigned int m = 0; m < mutations && !replies.empty(); ++m)
  {
    const std::size_t at = rng() % replies.size();
    const bool iterations = replies[at].iterations;
    // Replacement takes three of the six outcomes; insertion, deletion and doubling take one each.
    switch (rng() % 6)
    {
      case 0:
      case 1:
      case 2:
        replies[at].text = BadReply(rng, iterations);
        changes << "reply " << at << " replaced; ";
        break;
      case 3:
        // The prompt an inserted reply ends up answering is unknown, so it is treated as an
        // iteration count and never draws an accepted large value.
        replies.insert(replies.begin() + static_cast<std::ptrdiff_t>(at), Reply{ BadReply(rng, true), true });
        changes << "reply inserted before " << at << "; ";
        break;
      case 4:
        replies.erase(replies.begin() + static_cast<std::ptrdiff_t>(at));
        changes << "reply " << at << " deleted; ";
        break;
      default:
        // The copy keeps the reply's iteration mark, and every later reply then answers one prompt
        // later.
        replies.insert(replies.begin() + static_cast<std::ptrdiff_t>(at), replies[at]);
        changes << "reply " << at << " doubled; ";
        break;
    }
  }
  std::string input;
  for (const Reply & reply : replies)
  {
    input += reply.text + "\n";
  }
  // One session in four is cut at a random byte below the input's length. The cut may end
  // mid-reply without a newline, and a cut at 0 leaves no input at all.
  if (rng() % 4 == 0 && !input.empty())
  {
    const std::size_t cut = rng() % input.size();
    input.resize(cut);
    changes << "input cut at byte " << cut << "; ";
  }
  return Session{ script.name, input, changes.str() };
}

std::string
Visible(const std::string & text, std::size_t limit)
{
  std::string shown;
  for (char c : text.substr(0, limit))
  {
    // Control characters are spelled out so the report stays on one line; the replies "5" and ""
    // appear as 5\n\n, and text past limit gets a trailing "...".
    shown += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : c == '\r' ? std::string("\\r") : std::string(1, c);
  }
  return text.size() > limit ? shown + "..." : shown;
}

std::string
Tail(const std::string & text, std::size_t limit)
{
  // Keeps the last limit characters, where the final prompts and any crash report sit, behind a
  // leading "...".
  return text.size() > limit ? "..." + text.substr(text.size() - limit) : text;
}

std::uint64_t
EnvNumber(const char * name, std::uint64_t fallback)
{
  const char * value = std::getenv(name);
  // An unset or empty variable gives the fallback. Any other text goes through strtoull, so text
  // without leading digits such as "abc" yields 0, e.g. zero sessions.
  return value != nullptr && value[0] != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// The input files every session starts with.
class Fixtures
{
public:
  // Built once on first use and shared by every session in the process; its files live in its own
  // TempDir member.
  static Fixtures & Get()
  {
    static Fixtures fixtures;
    return fixtures;
  }

  // Copies the fixtures into folder.
  void CopyInto(const std::string & folder) const
  {
    for (const std::string & name : m_Names)
    {
      std::ifstream from(m_Dir / name, std::ios::binary);
      std::ofstream to(folder + "/" + name, std::ios::binary);
      to << from.rdbuf();
    }
  }

private:
  // Writes the intact inputs and the broken ones that the scripts and kNames name. A file written
  // here reaches a session only if it is also in m_Names.
  Fixtures()
  {
    // An ellipsoid around (8, 8, 4), flattened along z by the factor 4 on its term; with r = 4 it
    // spans z from 2 to 6.
    const auto sphere = [](int x, int y, int z, double r) {
      return (x - 8) * (x - 8) + (y - 8) * (y - 8) + 4 * (z - 4) * (z - 4) <= r * r;
    };
    // Inside, values are 200 + x with x from 4 to 12, so 204 to 212. Outside they stay at or below
    // 20 + 15 + 30 + 4 = 69, so thresholds such as 100 to 255 in the scripts split sphere from
    // background.
    WriteVolume(MakeVolume(16, 16, 8, [&](int x, int y, int z) {
                  return static_cast<float>(sphere(x, y, z, 4) ? 200 + x : 20 + x + 2 * y + ((x * 7 + y * 3 + z) % 5));
                }),
                m_Dir / "in.mha");
    WriteVolume(MakeVolume(16, 16, 8, [&](int x, int y, int z) { return sphere(x, y, z, 2.5) ? 1.0f : 0.0f; }),
                m_Dir / "model.mha");
    // Half the size of in.mha on every axis, so scripts that pair the two meet a size mismatch.
    WriteVolume(MakeVolume(8, 8, 4, [](int x, int, int) { return static_cast<float>(x); }), m_Dir / "small.mha");
    using MaskType = itk::Image<unsigned char, 3>;
    MaskType::Pointer mask = MaskType::New();
    MaskType::SizeType size = { { 16, 16, 8 } };
    mask->SetRegions(MaskType::RegionType(size));
    mask->Allocate();
    itk::ImageRegionIteratorWithIndex<MaskType> it(mask, mask->GetLargestPossibleRegion());
    for (it.GoToBegin(); !it.IsAtEnd(); ++it)
    {
      const MaskType::IndexType i = it.GetIndex();
      // 1 on the 8 x 8 square of columns and rows 4 to 11, through every slice; 0 elsewhere.
      it.Set(i[0] >= 4 && i[0] < 12 && i[1] >= 4 && i[1] < 12 ? 1 : 0);
    }
    using MaskWriter = itk::ImageFileWriter<MaskType>;
    MaskWriter::Pointer writer = MaskWriter::New();
    writer->SetInput(mask);
    writer->SetFileName(m_Dir / "mask.mha");
    writer->Update();
    // A zero-byte file under an image name.
    std::ofstream(m_Dir / "empty.mha").close();
    std::ofstream(m_Dir / "landmarks.txt") << "2\n1 1 1 1.5 1 1\n10 10 4 10 10.5 4\n";
    // Claims 2,000,000,000 landmarks but supplies one line of three numbers.
    std::ofstream(m_Dir / "badlandmarks.txt") << "2000000000\n1 2 3\n";
    // A plausible header whose declared 100000 x 100000 x 100000 voxels far exceed the 4096 bytes
    // of huge.raw.
    std::ofstream(m_Dir / "huge.mhd") << "ObjectType = Image\nNDims = 3\nDimSize = 100000 100000 100000\n"
                                         "ElementType = MET_FLOAT\nElementDataFile = huge.raw\n";
    std::ofstream(m_Dir / "huge.raw") << std::string(4096, '\0');
    // cut.mhd is written whole, and then its data file cut.raw, which is expected beside it, is
    // shortened to 1000 bytes; if that file cannot be truncated the constructor throws.
    WriteVolume(MakeVolume(16, 16, 8, [](int x, int, int) { return static_cast<float>(x); }), m_Dir / "cut.mhd");
    if (truncate((m_Dir / "cut.raw").c_str(), 1000) != 0)
    {
      throw std::runtime_error("cannot cut cut.raw");
    }
    using FieldType = itk::Image<itk::Vector<float, 3>, 3>;
    FieldType::Pointer field = FieldType::New();
    field->SetRegions(FieldType::RegionType(size));
    field->Allocate();
    // Three-component vectors, every component 0.5, on the mask's 16 x 16 x 8 grid, since size is
    // reused.
    field->FillBuffer(itk::Vector<float, 3>(0.5f));
    using FieldWriter = itk::ImageFileWriter<FieldType>;
    FieldWriter::Pointer fieldWriter = FieldWriter::New();
    fieldWriter->SetInput(field);
    fieldWriter->SetFileName(m_Dir / "vector.mha");
    fieldWriter->Update();
    using SeriesType = itk::Image<float, 4>;
    SeriesType::Pointer series = SeriesType::New();
    // A four-dimensional image: two volumes of 16 x 16 x 8 ones.
    SeriesType::SizeType seriesSize = { { 16, 16, 8, 2 } };
    series->SetRegions(SeriesType::RegionType(seriesSize));
    series->Allocate();
    series->FillBuffer(1.0f);
    using SeriesWriter = itk::ImageFileWriter<SeriesType>;
    SeriesWriter::Pointer seriesWriter = SeriesWriter::New();
    seriesWriter->SetInput(series);
    seriesWriter->SetFileName(m_Dir / "series.mha");
    seriesWriter->Update();
  }

  TempDir m_Dir;
  // huge.raw and cut.raw must be copied along with the headers that name them.
  std::vector<std::string> m_Names = { "in.mha",       "model.mha",  "small.mha", "mask.mha",   "empty.mha",
                                       "landmarks.txt", "badlandmarks.txt", "huge.mhd", "huge.raw", "cut.mhd",
                                       "cut.raw",       "vector.mha", "series.mha" };
};

bool
HasStagingFolder(const std::string & folder)
{
  // Only the folder's own entries are read, looking for a name beginning with ".voxelmere-"; rfind
  // at position 0 tests just that prefix. A folder that cannot be opened counts as having none.
  bool found = false;
  if (DIR * dir = opendir(folder.c_str()))
  {
    while (dirent * entry = readdir(dir))
    {
      found = found || std::string(entry->d_name).rfind(".voxelmere-", 0) == 0;
    }
    closedir(dir);
  }
  return found;
}

// What is wrong with a finished session, or "" when it ended well.
std::string
Verdict(const RunResult & r, const std::string & folder)
{
  // Sanitizer reports are checked first, so they are named even though the run then ends with
  // status 86 and would otherwise show only as that bare status.
  const char * const reports[] = { "AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:" };
  for (const char * report : reports)
  {
    if (r.err.find(report) != std::string::npos)
    {
      return std::string("sanitizer report (") + report + ")";
    }
  }
  if (r.status == 124 || r.status == 137)
  {
    return "hang: the timeout stopped it";
  }
  // Status 1 passes only together with the end-of-input message, so an error exit that happens to
  // use 1 is not mistaken for running out of replies.
  if (r.status == 1 && r.err.find("The standard input has ended") == std::string::npos)
  {
    return "exit status 1 without the end-of-input message";
  }
  if (r.status != 0 && r.status != 1)
  {
    // Above 128 the status is reported as a signal, e.g. 139 gives "exit status 139 (signal 11)".
    return "exit status " + std::to_string(r.status) + (r.status > 128 ? " (signal " + std::to_string(r.status - 128) + ")" : "");
  }
  // Checked last, only once the session otherwise ended well.
  if (HasStagingFolder(folder))
  {
    return "a staging folder of a write was left behind";
  }
  return "";
}

// Sessions are split over this many parameterized instances of Batch.
const int kBatches = 8;
// Seconds allowed for each session; the choice of replies keeps valid runs far below it.
const int kTimeoutSeconds = 90;

class FuzzDialogue : public ::testing::TestWithParam<int>
{
protected:
  // The final 0 argument keeps options already set in the environment. exitcode=86 gives sanitizer
  // failures a status apart from the accepted 0 and 1.
  static void SetUpTestSuite()
  {
    // A sanitizer report must not pass for the end-of-input status 1.
    setenv("ASAN_OPTIONS", "exitcode=86:abort_on_error=0:detect_leaks=1", 0);
    setenv("UBSAN_OPTIONS", "exitcode=86:print_stacktrace=1:halt_on_error=1", 0);
  }
};

// How the sessions of a batch ended, to judge how far the mutations reach.
struct Tally
{
  // One session can count both under an exit status and as caught.
  int sessions = 0;
  int exited = 0;
  int endOfInput = 0;
  int caught = 0;
};

void
RunSession(std::uint64_t seed, const std::vector<Script> & scripts, bool keep, Tally * tally = nullptr)
{
  const Session session = MakeSession(seed, scripts);
  TempDir dir;
  Fixtures::Get().CopyInto(dir.Path());
  const RunResult r = RunVoxelmere(dir.Path(), session.input, kTimeoutSeconds);
  const std::string verdict = Verdict(r, dir.Path());
  if (tally != nullptr)
  {
    ++tally->sessions;
    tally->exited += r.status == 0 ? 1 : 0;
    tally->endOfInput += r.status == 1 ? 1 : 0;
    tally->caught += r.err.find("Exception caught") != std::string::npos ? 1 : 0;
  }
  // The folder is copied to a sibling ending in "-replay", which replaces any earlier copy, and
  // the input is added there as stdin.txt so the run can be repeated by hand.
  if (keep)
  {
    const std::string kept = dir.Path() + "-replay";
    // Both paths are passed to the shell in single quotes.
    if (std::system(("rm -rf '" + kept + "' && cp -r '" + dir.Path() + "' '" + kept + "'").c_str()) != 0)
    {
      std::cout << "Could not keep the folder of the session." << std::endl;
    }
    std::ofstream(kept + "/stdin.txt", std::ios::binary) << session.input;
    std::cout << "Session " << seed << " (" << session.script << "): " << session.changes << "\nstatus " << r.status
              << "; folder kept as " << kept << " (stdin.txt holds the input)\n--- input ---\n"
              << session.input << "\n--- standard error ---\n"
              << Tail(r.err, 4000) << "\n--- end of standard output ---\n"
              << Tail(r.out, 2000) << std::endl;
  }
  // The message carries the seed, the script and the mutations, plus the command that replays the
  // session.
  EXPECT_EQ(verdict, "") << "fuzz session " << seed << " (" << session.script << "; " << session.changes
                         << ") failed: " << verdict << "\nreplay: VOXELMERE_FUZZ_SEED=" << seed
                         << " tests/test_fuzz_dialogue --gtest_filter=FuzzDialogueReplay.Replay (in the build folder)"
                         << "\ninput: " << Visible(session.input, 1500) << "\nstandard error: " << Tail(r.err, 2500);
}
} // namespace

// Every script, unmutated, follows the dialogue to its confirmed exit.
TEST(FuzzScripts, FollowTheDialogue)
{
  // With VOXELMERE_FUZZ_SEED set, only Replay runs, so this test and Batch skip.
  if (std::getenv("VOXELMERE_FUZZ_SEED") != nullptr)
  {
    GTEST_SKIP();
  }
  for (const Script & script : Scripts())
  {
    TempDir dir;
    Fixtures::Get().CopyInto(dir.Path());
    // The input is built the same way as in MakeSession, but without mutations or a cut.
    std::string input;
    for (const Reply & reply : script.replies)
    {
      input += reply.text + "\n";
    }
    const RunResult r = RunVoxelmere(dir.Path(), input, kTimeoutSeconds);
    EXPECT_EQ(r.status, 0) << script.name << "\n" << Tail(r.err, 2000) << "\n" << Tail(r.out, 1500);
    // The scripts that are not clean are expected to cause caught failures, so only clean ones are
    // held to the absence of "Exception caught".
    if (script.clean)
    {
      EXPECT_EQ(r.err.find("Exception caught"), std::string::npos) << script.name << "\n" << Tail(r.err, 2000);
    }
    EXPECT_EQ(Verdict(r, dir.Path()), "") << script.name;
  }
}

TEST_P(FuzzDialogue, Batch)
{
  if (std::getenv("VOXELMERE_FUZZ_SEED") != nullptr)
  {
    GTEST_SKIP();
  }
  const std::vector<Script> scripts = Scripts();
  const std::uint64_t sessions = EnvNumber("VOXELMERE_FUZZ_SESSIONS", 48);
  const std::uint64_t first = EnvNumber("VOXELMERE_FUZZ_FIRST", 1);
  Tally tally;
  // Instance p takes session numbers p, p + 8, p + 16 and so on below sessions. With the defaults,
  // instance 3 runs seeds 4, 12, 20, 28, 36 and 44.
  for (std::uint64_t k = static_cast<std::uint64_t>(GetParam()); k < sessions; k += kBatches)
  {
    RunSession(first + k, scripts, false, &tally);
  }
  std::cout << tally.sessions << " sessions: " << tally.exited << " exited, " << tally.endOfInput
            << " reached the end of input, " << tally.caught << " reported a caught failure" << std::endl;
}

// Creates the instances Sessions/FuzzDialogue.Batch/0 to Sessions/FuzzDialogue.Batch/7.
INSTANTIATE_TEST_SUITE_P(Sessions, FuzzDialogue, ::testing::Range(0, kBatches));

TEST(FuzzDialogueReplay, Replay)
{
  const char * seed = std::getenv("VOXELMERE_FUZZ_SEED");
  if (seed == nullptr)
  {
    GTEST_SKIP() << "set VOXELMERE_FUZZ_SEED to replay a session";
  }
  // This test is in another suite, so SetUpTestSuite does not run for it and the sanitizer options
  // are set here, again keeping any already set.
  setenv("ASAN_OPTIONS", "exitcode=86:detect_leaks=1", 0);
  setenv("UBSAN_OPTIONS", "exitcode=86:print_stacktrace=1:halt_on_error=1", 0);
  // A seed without leading digits parses as 0.
  RunSession(std::strtoull(seed, nullptr, 10), Scripts(), true);
}
