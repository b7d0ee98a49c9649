// The standard input and output of the test process redirected, for code that holds a dialogue.
#ifndef VOXELMERE_TEST_CONSOLE_H
#define VOXELMERE_TEST_CONSOLE_H

#include <iostream>
#include <sstream>
#include <string>

namespace testkit
{
// While it lives, std::cin reads input and std::cout is captured.
class Console
{
public:
  explicit Console(const std::string & input)
    : m_Input(input)
    , m_OldIn(std::cin.rdbuf(m_Input.rdbuf()))
    , m_OldOut(std::cout.rdbuf(m_Output.rdbuf()))
  {}
  ~Console()
  {
    std::cin.rdbuf(m_OldIn);
    std::cout.rdbuf(m_OldOut);
    std::cin.clear();
  }
  Console(const Console &) = delete;
  Console & operator=(const Console &) = delete;
  std::string Output() const { return m_Output.str(); }

private:
  std::istringstream m_Input;
  std::ostringstream m_Output;
  std::streambuf * m_OldIn;
  std::streambuf * m_OldOut;
};
} // namespace testkit

#endif
