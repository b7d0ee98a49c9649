// Helpers for driving the registration stage through the built program.
#ifndef VOXELMERE_TEST_REGISTRATIONSESSION_H
#define VOXELMERE_TEST_REGISTRATIONSESSION_H

#include <sstream>
#include <string>
#include <vector>

#include "Harness.h"

namespace regsession
{
// From the filter menu to the registration menu.
const std::string kToRegistration = "5\n16\n";
// Registration menu general entries.
const std::string kInfo = "17\n\n";
const std::string kRevert = "19\n";
const std::string kLeave = "15\n1\n";

// The registration menu as the chooser prints it, from the line end before its question.
const std::string kMenu = "\nWhich operation do you want to apply to the scratch image?\n"
                          "Please choose by entering the corresponding number:\n"
                          "1) Assign scratch image to be the fixed image\n"
                          "2) Assign scratch image to be the moving image\n"
                          "3) Set Transform in general framework\n"
                          "4) Set Metric in general framework\n"
                          "5) Set Interpolator in general framework\n"
                          "6) Set and initialize Optimizer in general framework\n"
                          "7) Initialize Transform in general framework\n"
                          "8) Set Transform to Affine Transform in general framework and initialize with centroid "
                          "alignment parameters\n"
                          "9) Perform Registration in general framework\n"
                          "10) Apply transformation to moving image according to current transform\n"
                          "11) Deformable Registration FEM Framework\n"
                          "12) Demon Deformation Registration Framework\n"
                          "13) Thin Plate Spline Registration Framework\n"
                          "--------------------------------------------------------------\n"
                          "14) Write out image obtained so far (Image in scratch)\n"
                          "15) Proceed to the next step without operation\n"
                          "16) Extract 3D region out of scratch image\n"
                          "17) Display info of the current scratch image\n"
                          "--------------------------------------------------------------\n"
                          "18) Take Snapshot\n"
                          "19) Revert to Snapshot\n"
                          "--------------------------------------------------------------\n"
                          "20) Set global configuration\n"
                          "\n"
                          "0) Exit Program Entirely\n"
                          "\n";

// Pass 1 loads moving and leaves; pass 2 loads fixed, assigns it, reverts to the snapshot
// (the first pass's image) and assigns that as the moving image. The scratch image is then
// the moving image, with history "<moving stem>R1".
inline std::string
TwoImageAnswers(const std::string & fixedName, const std::string & movingName)
{
  return testkit::LoadAnswers(movingName) + kToRegistration + kLeave + testkit::LoadAnswers(fixedName) +
         kToRegistration + "1\n" + kRevert + "2\n";
}

// Optimizer set-up: maximum step, minimum step and iterations.
inline std::string
OptimizerAnswers(const std::string & maximum, const std::string & minimum, const std::string & iterations)
{
  return "6\n1\n" + maximum + "\n" + minimum + "\n" + iterations + "\n";
}

// The write-out entry with a typed name (float, not rescaled, by default).
inline std::string
WriteOutAs(const std::string & name)
{
  return "14\n2\n" + name + "\n";
}

// The history shown by the occurrence-th information display.
inline std::string
AutogenName(const std::string & out, int occurrence = 0)
{
  const std::string key = "Autogen filename: ";
  std::string::size_type at = std::string::npos;
  for (int i = 0; i <= occurrence; ++i)
  {
    at = out.find(key, at == std::string::npos ? 0 : at + 1);
    if (at == std::string::npos)
    {
      return "<no display>";
    }
  }
  const std::string::size_type start = at + key.size();
  return out.substr(start, out.find('\n', start) - start);
}

// Parses "[a, b, c]" into its values.
inline std::vector<double>
ParseArray(const std::string & text)
{
  std::vector<double> values;
  if (text.size() < 2 || text.front() != '[' || text.back() != ']')
  {
    return values;
  }
  std::istringstream in(text.substr(1, text.size() - 2));
  std::string item;
  while (std::getline(in, item, ','))
  {
    values.push_back(std::stod(item));
  }
  return values;
}

// One line printed by the iteration observer.
struct IterationLine
{
  std::string text;
  unsigned long iteration = 0;
  double value = 0.0;
  std::vector<double> position;
};

// Every line of the form "<iteration>   <value>   [<position>]".
inline std::vector<IterationLine>
IterationLines(const std::string & out)
{
  std::vector<IterationLine> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
  {
    const std::string::size_type first = line.find("   ");
    const std::string::size_type second = first == std::string::npos ? first : line.find("   ", first + 3);
    if (second == std::string::npos || line.empty() || line.back() != ']' || line[second + 3] != '[' ||
        line.find_first_not_of("0123456789") != first)
    {
      continue;
    }
    IterationLine parsed;
    parsed.text = line;
    parsed.iteration = std::stoul(line.substr(0, first));
    parsed.value = std::stod(line.substr(first + 3, second - first - 3));
    parsed.position = ParseArray(line.substr(second + 3));
    lines.push_back(parsed);
  }
  return lines;
}

// The line that follows "Transform :<name>\n" in the settings report.
inline std::string
ReportedInitialParameters(const std::string & out, int occurrence = 0)
{
  std::string::size_type at = std::string::npos;
  for (int i = 0; i <= occurrence; ++i)
  {
    at = out.find("Transform :", at == std::string::npos ? 0 : at + 1);
    if (at == std::string::npos)
    {
      return "<no report>";
    }
  }
  const std::string::size_type start = out.find('\n', at) + 1;
  return out.substr(start, out.find('\n', start) - start);
}
} // namespace regsession

#endif
