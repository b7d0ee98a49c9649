/*
 * Reads the user's answers from standard input: integers, decimal numbers, whole lines and yes or
 * no. Every failed read drops the rest of its line, and any end of input stops the program with
 * status 1. ChooseOperation prints a menu and returns a stage entry or -1 for proceed. Its bare
 * form hides the general entries, and 0 exits after confirmation. ChoosePixelType is built on the
 * bare form.
 */
#include "shell/Console.h"

#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>

#include "shell/Configuration.h"
#include "shell/Images.h"
#include "shell/NameHistory.h"
#include "shell/RunLoop.h"
#include "shell/Writer.h"

namespace
{
const char * const kSeparator = "--------------------------------------------------------------\n";

// After a failed extraction: forget the rest of the line.
void
DiscardLine()
{
  std::cin.clear();
  std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

// Extract returns false on a value that does not parse. With consumeAfter, it also eats the one
// character after the value, usually the line end, so a later getline does not read it as an empty
// line.
template <typename T>
bool
Extract(T & value, bool consumeAfter)
{
  std::cin >> value;
  if (std::cin.fail())
  {
    // Failure together with end of file means no digits arrived before the input ended, so nothing
    // more can be read.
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
    // The stream is left with only eofbit set, clearing the failbit that get sets at the end.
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
  // The program stops with exit status 1 after flushing standard output.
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
  // A trailing '\r' is removed only when a '\n' followed it. A last line without a line end keeps
  // its '\r'.
  if (!line.empty() && line.back() == '\r' && !std::cin.eof())
  {
    line.pop_back(); // a Windows line end
  }
  // size must be at least 1. For example, with size 256, a 300-character line keeps 255 characters
  // plus the terminator.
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
  // Any answer other than 1, including text that is not a number, counts as No.
  return ReadInteger(answer) && answer == 1;
}

bool
Confirm()
{
  return YesNo("Are you sure?");
}

int
ChooseOperation(const char * const * texts, int n, bool bare)
{
  static const char * const kGeneral[] = { ") Write out image obtained so far (Image in scratch)\n",
                                           ") Proceed to the next step without operation\n",
                                           ") Extract 3D region out of scratch image\n",
                                           ") Display info of the current scratch image\n",
                                           ") Take Snapshot\n",
                                           ") Revert to Snapshot\n",
                                           ") Set global configuration\n" };
  for (;;)
  {
    std::cout << texts[0];
    std::cout << "\nWhich operation do you want to apply to the scratch image?\n";
    std::cout << "Please choose by entering the corresponding number:\n";
    for (int i = 1; i < n; ++i)
    {
      std::cout << i << ") " << texts[i] << "\n";
    }
    if (!bare)
    {
      std::cout << kSeparator;
      for (int k = 0; k < 4; ++k)
      {
        std::cout << n + k << kGeneral[k];
      }
      std::cout << kSeparator;
      for (int k = 4; k < 6; ++k)
      {
        std::cout << n + k << kGeneral[k];
      }
      std::cout << kSeparator;
      std::cout << n + 6 << kGeneral[6];
    }
    std::cout << "\n0) Exit Program Entirely\n" << std::endl;

    long long choice = -2;
    if (!ReadInteger(choice))
    {
      // -2 matches no listed or general number, so the menu is simply shown again.
      choice = -2; // not a number: an unlisted choice
    }
    // A No to the confirmation falls through; 0 matches nothing else, so the menu is shown again.
    if (choice == 0 && Confirm())
    {
      std::exit(0);
    }
    if (choice >= 1 && choice < n)
    {
      return static_cast<int>(choice);
    }
    // This check comes before the bare one, so in a bare menu the unlisted number n + 6 still
    // opens the configuration.
    if (choice == n + 6)
    {
      SetGlobalConfiguration();
      std::cout << "Operation Complete!\n\n" << std::flush;
    }
    if (bare)
    {
      std::cout << "Please enter a valid choice listed above\n" << std::endl;
      continue;
    }
    if (choice == n)
    {
      WriteOutImage();
    }
    else if (choice == n + 1)
    {
      return -1;
    }
    else if (choice == n + 2)
    {
      g_NameHistory.Push("FEx");
      RunExtractRegion(YesNo("Use ranged parameters?"));
    }
    else if (choice == n + 3)
    {
      DisplayScratchInfo();
    }
    else if (choice == n + 4)
    {
      TakeSnapshot();
      std::cout << "Operation Complete!\n\n" << std::flush;
    }
    else if (choice == n + 5)
    {
      RevertToSnapshot();
      std::cout << "Operation Complete!\n\n" << std::flush;
    }
  }
}

int
ChoosePixelType(const char * title)
{
  const char * const texts[] = { title, "Float", "Unsigned Short", "Unsigned Char" };
  // The result is 1 for Float, 2 for Unsigned Short and 3 for Unsigned Char. It is never -1,
  // because the bare form never returns it.
  return ChooseOperation(texts, 4, true);
}

void
DisplayScratchInfo()
{
  std::cout << "Autogen filename: " << g_NameHistory.Current() << std::endl;
  const ImageType::RegionType region = g_ScratchImage->GetLargestPossibleRegion();
  const ImageType::IndexType index = region.GetIndex();
  const ImageType::SizeType size = region.GetSize();
  const ImageType::SpacingType spacing = g_ScratchImage->GetSpacing();
  std::cout << "Beginning of index:\n"
            << "X: " << index[0] << "\nY: " << index[1] << "\nZ: " << index[2] << "\nSize of the image:\n"
            << "X: " << size[0] << "\nY: " << size[1] << "\nZ: " << size[2] << "\nSpacing of the image:\n"
            << "X: " << spacing[0] << "\nY: " << spacing[1] << "\nZ: " << spacing[2]
            << "\nPress enter to continue...\n"
            << std::flush;
  // When input has ended, the program stops instead of waiting for an enter.
  if (std::cin.peek() == std::char_traits<char>::eof())
  {
    EndOfInput();
  }
  ConsumeOne();
}
