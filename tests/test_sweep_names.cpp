// Sweeps through the built program: a step under which two combinations would be written under
// one name is refused and asked again, and every result a sweep writes has a name of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Harness.h"
#include "RegistrationSession.h"

using namespace testkit;
using namespace regsession;

namespace
{
// The names of the "Writing file" lines, in order.
std::vector<std::string>
WrittenNames(const std::string & out)
{
  const std::string key = "Writing file ";
  std::vector<std::string> names;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
  {
    if (line.rfind(key, 0) == 0)
    {
      names.push_back(line.substr(key.size()));
    }
  }
  return names;
}

// A bright ball on a dim background, centred at x = cx.
Volume::Pointer
Ball(double cx)
{
  return MakeVolume(16, 16, 8, [=](int x, int y, int z) {
    const double r2 = ((x - cx) * (x - cx) + (y - 8.0) * (y - 8.0) + (z - 4.0) * (z - 4.0)) / 9.0;
    return static_cast<float>(20.0 + 180.0 * std::exp(-r2));
  });
}

const char kRefusal[] = "The step size is too small: the values 1 and 1.000001 would both be written as 1 in the file "
                        "names, and one result would replace the other.\n";
// 1 to 1.001: by 0.000001 the first two values print alike; by 0.0005 there are three names.
const char kRange[] = "1\n1.001\n1e-6\n0.0005\n";
} // namespace

TEST(SweepNames, AStepUnderWhichValuesWouldShareANameIsAskedAgain)
{
  struct Case
  {
    const char * what;
    std::string answers;  // from the start to the end of the parameters
    const char * question; // the step question asked again
    std::vector<std::string> written;
  };
  const std::string demons = "fxfixedR1mvmovingR1RgD64_7_5_";
  const Case cases[] = {
    { "Gaussian variance",
      LoadAnswers("p.mha") + "2\n1\n" + kRange + "5\n5\n",
      "gaussianVariance(step size): ",
      { "pR1FGa1_5_.hdr", "pR1FGa1.0005_5_.hdr", "pR1FGa1.001_5_.hdr" } },
    { "Demons standard deviations",
      TwoImageAnswers("fixed.mha", "moving.mha") + "12\n1\n64\n64\n7\n7\n5\n5\n" + kRange,
      "DemonStandardDeviations(step size): ",
      { demons + "1_.hdr", demons + "1.0005_.hdr", demons + "1.001_.hdr" } },
  };
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteVolume(Ball(8), dir / "p.mha");
    WriteVolume(Ball(8), dir / "fixed.mha");
    WriteVolume(Ball(9), dir / "moving.mha");
    const RunResult r = RunVoxelmere(dir.Path(), c.answers + ExitAnswers());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string::size_type refused = r.out.find(kRefusal);
    ASSERT_NE(refused, std::string::npos) << r.out;
    EXPECT_EQ(CountOf(r.out, c.question), 2);
    // Asked again right after the refusal, and nothing ran before it.
    EXPECT_EQ(r.out.find(c.question, refused), refused + std::string(kRefusal).size());
    EXPECT_EQ(r.out.find("Writing file"), r.out.find("Writing file", refused));

    const std::vector<std::string> written = WrittenNames(r.out);
    EXPECT_EQ(written, c.written) << r.out;
    EXPECT_EQ(std::set<std::string>(written.begin(), written.end()).size(), written.size());
    for (const std::string & name : written)
    {
      EXPECT_TRUE(FileExists(dir / name)) << name;
      EXPECT_TRUE(FileExists(dir / (name + ".jpg"))) << name;
    }
  }
}
