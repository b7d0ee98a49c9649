// A write that replaces files survives a power loss: traced with strace, every new file and
// the journal reach the disk before the first file lands, and the folder after the last
// lands and before any file set aside is removed. A write of new names syncs nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "Harness.h"
#include "WriteFixtures.h"

using namespace testkit;

namespace
{
// One traced call: its name, the path of its descriptor argument (strace -y) and its path
// arguments.
struct Call
{
  std::string name;
  std::string fdPath;
  std::vector<std::string> paths;
};

// The calls of an strace -f -y trace, in order; unfinished calls are taken where they end.
std::vector<Call>
Calls(const std::string & trace)
{
  std::vector<Call> calls;
  std::map<std::string, std::string> unfinished; // pid: the start of its line
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);)
  {
    const std::string pid = line.substr(0, line.find(' '));
    // strace pads a short process number with spaces.
    std::string text = line.substr(std::min(line.find_first_not_of(' ', pid.size()), line.size()));
    const std::string::size_type cut = text.find(" <unfinished ...>");
    if (cut != std::string::npos)
    {
      unfinished[pid] = text.substr(0, cut);
      continue;
    }
    if (text.rfind("<... ", 0) == 0)
    {
      const std::string::size_type resumed = text.find(" resumed>");
      if (resumed == std::string::npos || unfinished.count(pid) == 0)
      {
        continue;
      }
      text = unfinished[pid] + text.substr(resumed + 9);
      unfinished.erase(pid);
    }
    const std::string::size_type open = text.find('(');
    if (open == std::string::npos || text.find(") = -1") != std::string::npos)
    {
      continue;
    }
    Call call;
    call.name = text.substr(0, open);
    std::string::size_type at = open + 1;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
    {
      ++at;
    }
    if (at < text.size() && text[at] == '<')
    {
      call.fdPath = text.substr(at + 1, text.find('>', at) - at - 1);
    }
    for (std::string::size_type quote = text.find('"', open); quote != std::string::npos;)
    {
      const std::string::size_type end = text.find('"', quote + 1);
      if (end == std::string::npos)
      {
        break;
      }
      call.paths.push_back(text.substr(quote + 1, end - quote - 1));
      quote = text.find('"', end + 1);
    }
    calls.push_back(call);
  }
  return calls;
}

bool
Syncs(const Call & call)
{
  return call.name == "fsync" || call.name == "fdatasync";
}

bool
EndsWith(const std::string & text, const std::string & tail)
{
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// What a trace shows of one staging folder's landing.
struct Landing
{
  std::string staging;                    // its name, ".voxelmere-<pid>-XXXXXX"
  std::size_t made = 0, removed = 0;      // its mkdir, its rmdir
  std::size_t firstRename = 0, lastRename = 0;
  std::vector<std::string> names;         // landed, in order
  std::size_t firstOldRemoved = 0;        // the first unlinkat in its old/; 0 when none
};

std::vector<Landing>
Landings(const std::vector<Call> & calls)
{
  std::vector<Landing> landings;
  for (std::size_t i = 0; i < calls.size(); ++i)
  {
    const Call & call = calls[i];
    if (call.name == "mkdir" && !call.paths.empty() && call.paths[0].find("/.voxelmere-") != std::string::npos)
    {
      Landing landing;
      landing.staging = call.paths[0].substr(call.paths[0].rfind('/') + 1);
      landing.made = i;
      landings.push_back(landing);
    }
    for (Landing & landing : landings)
    {
      const std::string newPart = landing.staging + "/new/";
      if ((call.name == "rename" || call.name == "renameat") && call.paths.size() == 2 &&
          call.paths[0].find(newPart) != std::string::npos)
      {
        landing.firstRename = landing.names.empty() ? i : landing.firstRename;
        landing.lastRename = i;
        landing.names.push_back(call.paths[0].substr(call.paths[0].find(newPart) + newPart.size()));
      }
      if (call.name == "unlinkat" && EndsWith(call.fdPath, landing.staging + "/old") && landing.firstOldRemoved == 0)
      {
        landing.firstOldRemoved = i;
      }
      if (call.name == "rmdir" && !call.paths.empty() && EndsWith(call.paths[0], landing.staging))
      {
        landing.removed = i;
      }
    }
  }
  return landings;
}

// The index of the first sync of a descriptor on path in calls from first to last; 0 when none.
std::size_t
SyncOf(const std::vector<Call> & calls, const std::string & path, std::size_t first, std::size_t last)
{
  for (std::size_t i = first; i <= last && i < calls.size(); ++i)
  {
    if (Syncs(calls[i]) && calls[i].fdPath == path)
    {
      return i;
    }
  }
  return 0;
}

struct SyncCase
{
  const char * what;
  std::vector<std::string> old; // the files that stand there before: Other() written as the first
  std::string answers;          // after the load of brain.mha
};

const SyncCase kSyncCases[] = {
  { "a pair over a pair", { "out.hdr", "out.img" }, "4\n2\nout.hdr\n" },
  { "a file over a file", { "out.nii" }, "4\n2\nout.nii\n" },
  { "a pair over its header alone", { "out.hdr" }, "4\n2\nout.hdr\n" },
  { "a new name", {}, "4\n2\nout.mha\n" },
  { "a sweep of new names", {}, "6\n1\n-1\n-1\n-1\n-1\n0\n2\n1\n-1\n-1\n-1\n-1\n4\n4\n" },
};

class TracedSyncs : public ::testing::TestWithParam<SyncCase>
{};
} // namespace

TEST_P(TracedSyncs, NewDataReachesTheDiskBeforeTheOldIsLetGo)
{
  const SyncCase & row = GetParam();
  if (std::system("strace -o /dev/null true > /dev/null 2>&1") != 0)
  {
    GTEST_SKIP() << "strace cannot trace here";
  }
  TempDir dir;
  WriteVolume(Brain().GetPointer(), dir / "brain.mha");
  const std::set<std::string> stood(row.old.begin(), row.old.end());
  if (!row.old.empty())
  {
    WriteVolume(Other().GetPointer(), dir / row.old[0]);
  }
  for (const auto & file : Contents(dir.Path()))
  {
    if (file.first != "brain.mha" && stood.count(file.first) == 0)
    {
      std::remove((dir / file.first).c_str());
    }
  }
  const std::string trace = dir / ".trace";
  const Wrapper traced(Strace("-f -y -o '" + trace +
                              "' -e trace=fsync,fdatasync,sync,syncfs,rename,renameat,renameat2,mkdir,rmdir,unlinkat"));
  const RunResult r = RunVoxelmere(dir.Path(), LoadAnswers("brain.mha") + row.answers + ExitAnswers(), 300, traced.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_NE(r.out.find("Writing file"), std::string::npos) << r.err;
  const std::vector<Call> calls = Calls(ReadText(trace));
  const std::vector<Landing> landings = Landings(calls);
  ASSERT_FALSE(landings.empty()) << ReadText(trace);
  for (const Landing & landing : landings)
  {
    ASSERT_FALSE(landing.names.empty()) << landing.staging << " landed nothing";
    const std::string staging = dir.Path() + "/" + landing.staging;
    bool replacing = false;
    for (const std::string & name : landing.names)
    {
      replacing = replacing || stood.count(name) != 0;
    }
    ASSERT_NE(landing.removed, 0u) << landing.staging << " was not removed";
    if (!replacing)
    {
      for (std::size_t i = landing.made; i <= landing.removed; ++i)
      {
        EXPECT_FALSE(Syncs(calls[i])) << landing.names.back() << ": a write of new names syncs " << calls[i].fdPath;
      }
      continue;
    }
    // Before the first file lands: every new file, the journal, the files set aside, the
    // staging folder and the folder.
    for (const std::string & name : landing.names)
    {
      EXPECT_NE(SyncOf(calls, staging + "/new/" + name, landing.made, landing.firstRename), 0u) << name;
    }
    for (const std::string & path : { staging + "/journal", staging + "/old", staging, dir.Path() })
    {
      EXPECT_NE(SyncOf(calls, path, landing.made, landing.firstRename), 0u) << path;
    }
    // After the last lands, before the first file set aside is removed.
    EXPECT_NE(landing.firstOldRemoved, 0u) << "no file set aside was removed";
    EXPECT_NE(SyncOf(calls, dir.Path(), landing.lastRename, landing.firstOldRemoved), 0u)
      << "the folder is not synced between the renames and the removal of the old files";
  }
  std::size_t syncs = 0;
  for (const Call & call : calls)
  {
    syncs += Syncs(call) || call.name == "sync" || call.name == "syncfs" ? 1 : 0;
  }
  if (row.old.empty())
  {
    EXPECT_EQ(syncs, 0u) << "a session writing new names syncs";
  }
  EXPECT_EQ(StagingFolders(dir.Path()), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, TracedSyncs, ::testing::ValuesIn(kSyncCases),
                         [](const ::testing::TestParamInfo<SyncCase> & info) { return RowName(info.param.what); });
