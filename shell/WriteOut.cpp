/*
 * Writes the scratch image after asking its file name, pixel type and rescaling. The
 * configuration's defaults skip the extension, pixel-type and rescaling questions. The name is
 * either composed from the naming history or typed whole into g_FileName.
 */
#include "shell/WriteOut.h"

#include <iostream>

#include "base/Strings.h"
#include "shell/Configuration.h"
#include "shell/Questions.h"
#include "shell/Images.h"
#include "shell/NameHistory.h"
#include "shell/Prompts.h"
#include "shell/Writer.h"

void
WriteOutImage()
{
  if (YesNo("Use auto-generated file name?"))
  {
    char extension[10];
    if (g_Configuration.m_UseDefaultExtension)
    {
      std::cout << "Using default file extension set in global configuration: " << g_Configuration.m_DefaultExtension
                << std::endl;
      CopyBounded(extension, g_Configuration.m_DefaultExtension);
    }
    else
    {
      // Size 7 keeps at most 6 characters of the typed extension.
      PromptLine("File extension?", extension, 7);
    }
    ComposeIntoFileName(extension);
  }
  else
  {
    PromptLine("Save as...", g_FileName, sizeof(g_FileName));
  }

  // Code 2 writes unsigned short, 3 unsigned char, and any other code float.
  int pixelType = 0;
  if (g_Configuration.m_UseDefaultPixelType)
  {
    pixelType = g_Configuration.m_DefaultPixelType;
    std::cout << "Using default pixel type: " << PixelTypeLabel(pixelType) << std::endl;
  }
  else
  {
    pixelType = ChoosePixelType("Define output image pixel type");
  }

  bool rescale = false;
  if (g_Configuration.m_NeverRescale)
  {
    std::cout << "It has been preset in global configuration not to rescale output intensities.\n" << std::flush;
  }
  else
  {
    rescale = YesNo("Perform rescaling to make use the full range of the pixel type?");
  }

  // With preview true, a JPEG of the middle slice follows the volume under the name plus ".jpg".
  WriteScratchAs(pixelType, g_FileName, rescale, true);
  std::cout << "Image Written\n\n" << std::flush;
}
