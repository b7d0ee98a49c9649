// The header checks before a load: which NIfTI headers the program reads directly, and
// how the program deals with its header-probe helper when the helper hangs, crashes, never
// starts or is missing (each made to happen with a stand-in helper beside a copy of the
// program).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "Harness.h"
#include "files/VolumeChecks.h"

using namespace testkit;

namespace
{
const char * const kLoadPrompt = "Enter the filename of the file to work with\n";

// A valid 4 x 4 x 4 float NIfTI-1 file: 348-byte header, no extensions, data at 352.
std::vector<char>
ValidNifti(const char * magic = "n+1")
{
  std::vector<char> bytes(352 + 64 * 4, 0);
  auto put = [&](int at, auto value) { std::memcpy(bytes.data() + at, &value, sizeof(value)); };
  put(0, std::int32_t{ 348 });
  const std::int16_t dimensions[8] = { 3, 4, 4, 4, 1, 1, 1, 1 };
  std::memcpy(bytes.data() + 40, dimensions, sizeof(dimensions));
  put(70, std::int16_t{ 16 }); // float
  put(72, std::int16_t{ 32 });
  const float spacing[8] = { 1, 1, 1, 1, 0, 0, 0, 0 };
  std::memcpy(bytes.data() + 76, spacing, sizeof(spacing));
  put(108, 352.0f);
  put(112, 1.0f);               // scl_slope
  put(254, std::int16_t{ 1 }); // sform_code
  const float rows[12] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0 };
  std::memcpy(bytes.data() + 280, rows, sizeof(rows));
  std::memcpy(bytes.data() + 344, magic, 4);
  for (int voxel = 0; voxel < 64; ++voxel)
  {
    const float value = static_cast<float>(voxel);
    std::memcpy(bytes.data() + 352 + 4 * voxel, &value, 4);
  }
  return bytes;
}

// A table row's description as a test name.
std::string
RowName(const char * what)
{
  std::string name = what;
  for (char & c : name)
  {
    c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

void
WriteBytes(const std::string & path, const std::vector<char> & bytes)
{
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct HeaderCase
{
  const char * what;
  int at;           // byte of the field changed; -1 for none
  int size;         // 2 or 4 bytes, or 1 for a single byte
  double value;     // the value put there (a float field when floatField)
  bool floatField;
  bool plain;       // whether the program reads it without the probe
};

const HeaderCase kHeaderCases[] = {
  { "valid header", -1, 0, 0, false, true },
  { "NaN in the affine", 280, 4, NAN, true, false },
  { "infinite spacing", 80, 4, INFINITY, true, false },
  { "zero spacing", 84, 4, 0, true, false },
  { "NaN scaling slope", 112, 4, NAN, true, false },
  { "NaN in the quaternion", 256, 4, NAN, true, false },
  { "infinite intent parameter", 56, 4, INFINITY, true, false },
  { "no dimensions", 40, 2, 0, false, false },
  { "eight dimensions", 40, 2, 8, false, false },
  { "size 0 along an axis", 46, 2, 0, false, false },
  { "negative size", 44, 2, -4, false, false },
  { "unknown data type", 70, 2, 3, false, false },
  { "bits per voxel that do not match the type", 72, 2, 16, false, false },
  { "offset inside the header", 108, 4, 100, true, false },
  { "offset beyond 2 GB", 108, 4, 4e9, true, false },
  { "unknown transform code", 254, 2, 9, false, false },
  { "extensions present", 348, 1, 1, false, false },
  { "wrong header size", 0, 4, 540, false, false },
};

class PlainNifti : public ::testing::TestWithParam<HeaderCase>
{};

TEST_P(PlainNifti, OnlyHeadersWithEveryFieldInRangeSkipTheProbe)
{
  const HeaderCase & row = GetParam();
  TempDir dir;
  std::vector<char> bytes = ValidNifti();
  if (row.at >= 0)
  {
    if (row.floatField)
    {
      const float value = static_cast<float>(row.value);
      std::memcpy(bytes.data() + row.at, &value, 4);
    }
    else if (row.size == 4)
    {
      const std::int32_t value = static_cast<std::int32_t>(row.value);
      std::memcpy(bytes.data() + row.at, &value, 4);
    }
    else if (row.size == 2)
    {
      const std::int16_t value = static_cast<std::int16_t>(row.value);
      std::memcpy(bytes.data() + row.at, &value, 2);
    }
    else
    {
      bytes[static_cast<std::size_t>(row.at)] = static_cast<char>(row.value);
    }
  }
  WriteBytes(dir / "case.nii", bytes);
  EXPECT_EQ(PlainNiftiHeader((dir / "case.nii").c_str()), row.plain) << row.what;

  // The same header gzipped is judged alike.
  gzFile out = gzopen((dir / "case.nii.gz").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size()));
  gzclose(out);
  EXPECT_EQ(PlainNiftiHeader((dir / "case.nii.gz").c_str()), row.plain) << row.what << " (gzipped)";
}

INSTANTIATE_TEST_SUITE_P(Table, PlainNifti, ::testing::ValuesIn(kHeaderCases),
                         [](const ::testing::TestParamInfo<HeaderCase> & info) { return RowName(info.param.what); });

TEST(PlainNifti, OtherLayoutsAndShortFilesGoThroughTheProbe)
{
  TempDir dir;
  // A pair's header with its own magic is plain; the single-file magic on a pair is not.
  std::vector<char> pair = ValidNifti("ni1");
  pair.resize(348);
  WriteBytes(dir / "pair.hdr", pair);
  EXPECT_TRUE(PlainNiftiHeader((dir / "pair.hdr").c_str()));
  WriteBytes(dir / "single.hdr", ValidNifti());
  EXPECT_FALSE(PlainNiftiHeader((dir / "single.hdr").c_str()));
  WriteBytes(dir / "pair.nii", ValidNifti("ni1"));
  EXPECT_FALSE(PlainNiftiHeader((dir / "pair.nii").c_str()));

  // The other byte order, a file cut inside the header, a name of another format.
  std::vector<char> swapped = ValidNifti();
  std::reverse(swapped.begin(), swapped.begin() + 4);
  WriteBytes(dir / "swapped.nii", swapped);
  EXPECT_FALSE(PlainNiftiHeader((dir / "swapped.nii").c_str()));
  std::vector<char> cut = ValidNifti();
  cut.resize(300);
  WriteBytes(dir / "cut.nii", cut);
  EXPECT_FALSE(PlainNiftiHeader((dir / "cut.nii").c_str()));
  WriteBytes(dir / "named.mha", ValidNifti());
  EXPECT_FALSE(PlainNiftiHeader((dir / "named.mha").c_str()));
}

// A copy of the program in its own folder, with a stand-in helper beside it (or none).
class StandIn
{
public:
  explicit StandIn(const std::string & script)
  {
    const std::string program = m_Dir / "voxelmere";
    {
      std::ifstream in(VOXELMERE_BINARY, std::ios::binary);
      std::ofstream out(program, std::ios::binary);
      out << in.rdbuf();
    }
    chmod(program.c_str(), 0755);
    if (!script.empty())
    {
      const std::string helper = m_Dir / "voxelmere-probe";
      // Named after this test process, so that a check for leftovers finds only its own.
      std::ofstream(helper) << "#!/bin/bash\nSTAND_IN=" << getpid() << "\n" << script << "\n";
      chmod(helper.c_str(), 0755);
    }
  }
  std::string Program() const { return m_Dir / "voxelmere"; }

private:
  TempDir m_Dir;
};

// A stand-in speaks the helper's protocol on its descriptor 3: "R" and a zero request
// number once started, then per request a verdict and the request's number.
struct HelperCase
{
  const char * what;
  const char * script; // the stand-in helper; "" for none
  const char * message;
  bool damagedRefused; // the damaged .mha is refused (else it is read in the program)
  const char * before = nullptr; // said once before the message, when given
};

const HelperCase kHelperCases[] = {
  { "helper that never answers", "printf 'R\\0\\0\\0\\0' >&3; exec -a voxelmere-stand-in-$STAND_IN sleep 600",
    "\"case.mha\": its header is damaged (the toolkit's reader did not finish within 5 s).", true },
  { "helper that crashes on every header", "printf 'R\\0\\0\\0\\0' >&3; head -c 1 <&3 > /dev/null; kill -SEGV $$",
    "\"case.mha\": its header is damaged (the toolkit's reader crashed on it).", true },
  { "helper that never starts", "exit 1",
    "The header checker voxelmere-probe did not start: damaged image headers may end the program.", false },
  { "helper that never says it is ready", "exec -a voxelmere-stand-in-$STAND_IN sleep 600",
    "The header checker voxelmere-probe did not start within 20 s: damaged image headers may end the program.", false,
    "Waiting for the header checker voxelmere-probe to start (at most 20 s)...\n" },
  { "helper that leaves a child running and never answers",
    "(exec -a voxelmere-stand-in-$STAND_IN sleep 600) & printf 'R\\0\\0\\0\\0' >&3; wait",
    "\"case.mha\": its header is damaged (the toolkit's reader did not finish within 5 s).", true },
  { "no helper beside the program", "",
    "Cannot start the header checker voxelmere-probe: damaged image headers may end the program.", false },
};

class HelperFault : public ::testing::TestWithParam<HelperCase>
{};

TEST_P(HelperFault, TheSessionGoesOnAndPlainNiftiStillLoads)
{
  const HelperCase & row = GetParam();
  // The limit of the helper's answers, short for a test that waits it out.
  setenv("VOXELMERE_HELPER_TIME_LIMIT", "5", 1);
  StandIn standIn(row.script);
  TempDir dir;
  WriteVolume(MakeVolume(4, 4, 4, [](int x, int, int) { return static_cast<float>(x); }).GetPointer(),
              dir / "case.mha");
  WriteBytes(dir / "plain.nii", ValidNifti());
  const auto start = std::chrono::steady_clock::now();
  // A refused .mha twice (a fresh helper each time), then a NIfTI file the program reads
  // directly; or the .mha read in the program.
  const std::string input = row.damagedRefused
                              ? LoadAnswers("case.mha") + LoadAnswers("case.mha") + LoadAnswers("plain.nii")
                              : LoadAnswers("case.mha");
  const RunResult result = RunVoxelmere(dir.Path(), input + ExitAnswers(), 120, standIn.Program());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  // A refusal for each damaged load, or one warning for the whole session.
  EXPECT_EQ(CountOf(result.out + result.err, row.message), row.damagedRefused ? 2 : 1) << result.out << result.err;
  if (row.before != nullptr)
  {
    EXPECT_EQ(CountOf(result.err, row.before), 1) << result.err;
    EXPECT_LT(result.err.find(row.before), result.err.find(row.message)) << result.err;
  }
  EXPECT_EQ(CountOf(result.out, "Image Loaded into Scratch"), 1) << result.out;
  EXPECT_NE(result.out.find(row.damagedRefused ? "Reading file plain.nii" : "Reading file case.mha"),
            std::string::npos)
    << result.out;
  EXPECT_EQ(CountOf(result.out, kLoadPrompt), row.damagedRefused ? 3 : 1) << result.out;
  // Two time limits of 5 s (or the start's 20 s) at most, not a wait for the stand-in's sleep.
  EXPECT_LT(seconds, 60.0);
  // No stand-in, nor a child of one, is left running after the program.
  EXPECT_NE(std::system(("pgrep -f 'voxelmere-stand-in-" + std::to_string(getpid()) + "[ ]' > /dev/null").c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, HelperFault, ::testing::ValuesIn(kHelperCases),
                         [](const ::testing::TestParamInfo<HelperCase> & info) { return RowName(info.param.what); });
} // namespace
