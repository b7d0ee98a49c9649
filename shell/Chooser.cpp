/*
 * Shows a stage's numbered entries and then seven general entries numbered from n, looping until
 * the user picks a stage entry or proceeds. The general entries other than proceed run in place,
 * and then the menu is shown again. DisplayScratchInfo prints the scratch image's start index,
 * size and spacing, then waits for one key.
 */
#include "shell/Chooser.h"

#include <iostream>
#include <string>

#include "shell/Questions.h"
#include "shell/Images.h"
#include "shell/NameHistory.h"
#include "shell/Prompts.h"
#include "shell/RunLoop.h"
#include "shell/WriteOut.h"
#include "shell/Writer.h"

namespace
{
const char * const kSeparator = "--------------------------------------------------------------\n";
} // namespace

// For example, with n = 14, entries 1 to 13 are the stage's. Then 14 writes, 15 proceeds, 16
// extracts, 17 shows info, 18 and 19 handle snapshots, and 20 sets the configuration.
int
ChooseOperation(const char * const * texts, int n)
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
    ShowChoices(texts, n);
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

    const long long choice = AskChoice();
    // The bound is n, not n + 1, because texts holds n items including the title. Numbers below 1
    // or above n + 6 simply show the menu again.
    if (choice >= 1 && choice < n)
    {
      return static_cast<int>(choice);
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
      // The "FEx" code is pushed inside the guarded run, so a failed extraction is handled by
      // RunRestoringOnFailure together with its name.
      RunRestoringOnFailure([] {
        g_NameHistory.Push("FEx");
        RunExtractRegion(YesNo("Use ranged parameters?"));
      });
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
    else if (choice == n + 6)
    {
      SetGlobalConfiguration();
      std::cout << "Operation Complete!\n\n" << std::flush;
    }
  }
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
  // When input has ended, the program stops instead of waiting for an enter that cannot come.
  if (std::cin.peek() == std::char_traits<char>::eof())
  {
    EndOfInput();
  }
  // One character is consumed, with a Windows line end counting as one.
  ConsumeOne();
}
