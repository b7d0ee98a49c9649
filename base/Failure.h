#ifndef VOXELMERE_FAILURE_H
#define VOXELMERE_FAILURE_H

#include <functional>
#include <stdexcept>
#include <string>

// A failure of the program's own checks: carries only its message text.
class Failure : public std::runtime_error
{
public:
  explicit Failure(const std::string & text)
    : std::runtime_error(text)
  {}
};

// Runs body; on any failure prints the error block and returns false.
bool RunGuarded(const std::function<void()> & body);

namespace itk
{
class ExceptionObject;
}

// A toolkit failure told by its description alone, without its class, address, source file
// and line.
std::string ToolkitFailureText(const itk::ExceptionObject & failure);

// The three lines printed for a failure that a stage or the load loop caught.
void PrintErrorBlock(const std::string & text);

#endif
