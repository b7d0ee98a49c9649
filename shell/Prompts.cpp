/*
 * Reads the user's replies from the standard input: whole lines, integers, doubles, yes/no answers
 * and the choice of a numbered menu. Every numeric read goes through Extract. A reply that is not
 * a number clears the stream and discards its line. The end of the input stops the program through
 * EndOfInput with status 1.
 */
#include "shell/Prompts.h"

#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>

namespace
{
// After a failed extraction: forget the rest of the line.
void
DiscardLine()
{
  std::cin.clear();
  std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

// A failed read never leaves the stream in a failed state. Its line is thrown away, so the next
// read starts on fresh input.
template <typename T>
bool
Extract(T & value, bool consumeAfter)
{
  std::cin >> value;
  if (std::cin.fail())
  {
    if (std::cin.eof())
    {
      EndOfInput();
    }
    DiscardLine();
    return false;
  }
  if (consumeAfter)
  {
    ConsumeOne();
  }
  return true;
}
} // namespace

void
ConsumeOne()
{
  const int c = std::cin.get();
  if (c == std::char_traits<char>::eof())
  {
    // get() at end sets eofbit and failbit; keeping only eofbit lets the next numeric read fail
    // with eof set and so reach EndOfInput.
    std::cin.clear(std::ios::eofbit);
  }
  else if (c == '\r' && std::cin.peek() == '\n')
  {
    std::cin.get(); // a Windows line end counts as one
  }
}

void
EndOfInput()
{
  std::cout << std::flush;
  std::cerr << "The standard input has ended; Voxelmere stops." << std::endl;
  std::exit(1);
}

bool
ReadInteger(long long & value)
{
  return Extract(value, true);
}

bool
ReadIntegerOnly(long long & value)
{
  return Extract(value, false);
}

bool
ReadNumber(double & value)
{
  return Extract(value, true);
}

bool
ReadNumberOnly(double & value)
{
  return Extract(value, false);
}

void
ReadLine(char * buffer, std::size_t size)
{
  std::string line;
  if (!std::getline(std::cin, line))
  {
    EndOfInput();
  }
  // A '\r' is dropped only when a newline ended the line; a last line cut off by end of input
  // keeps it.
  if (!line.empty() && line.back() == '\r' && !std::cin.eof())
  {
    line.pop_back(); // a Windows line end
  }
  // size must be at least 1 for the terminator. For example, size 7 and a 10-character line keep 6
  // characters.
  const std::size_t kept = line.size() < size - 1 ? line.size() : size - 1;
  line.copy(buffer, kept);
  buffer[kept] = '\0';
}

void
PromptLine(const char * message, char * buffer, std::size_t size)
{
  std::cout << message << std::endl;
  ReadLine(buffer, size);
}

bool
YesNo(const char * question)
{
  std::cout << question << "\n"
            << "\n1) Yes\n2) No\n"
            << std::flush;
  long long answer = 0;
  // Any reply other than 1, including one that is not a number, counts as No.
  return ReadInteger(answer) && answer == 1;
}

bool
Confirm()
{
  return YesNo("Are you sure?");
}

void
ShowChoices(const char * const * texts, int n)
{
  // n counts the title, so entries run from 1 to n - 1.
  std::cout << texts[0];
  std::cout << "\nWhich operation do you want to apply to the scratch image?\n";
  std::cout << "Please choose by entering the corresponding number:\n";
  for (int i = 1; i < n; ++i)
  {
    std::cout << i << ") " << texts[i] << "\n";
  }
}

long long
AskChoice()
{
  std::cout << "\n0) Exit Program Entirely\n" << std::endl;
  long long choice = -2;
  if (!ReadInteger(choice))
  {
    choice = -2; // not a number: an unlisted choice
  }
  // An unconfirmed 0 is still returned to the caller.
  if (choice == 0 && Confirm())
  {
    std::exit(0);
  }
  return choice;
}
