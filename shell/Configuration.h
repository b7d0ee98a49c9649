#ifndef VOXELMERE_CONFIGURATION_H
#define VOXELMERE_CONFIGURATION_H

// Settings that last for the run, changed only through SetGlobalConfiguration.
struct GlobalConfiguration
{
  GlobalConfiguration();

  char m_DefaultExtension[10];
  bool m_UseDefaultExtension;
  bool m_UseDefaultPixelType;
  bool m_NeverRescale;
  int  m_DefaultPixelType;
};

extern GlobalConfiguration g_Configuration;

void SetGlobalConfiguration();

// A bare numbered question: texts[0] is the title, texts[1..n-1] the entries; returns an
// entry number. Its unlisted entry n + 6 opens the global configuration, as in a stage menu.
int ChooseFromList(const char * const * texts, int n);

// Bare question for a pixel type: returns 1, 2 or 3.
int ChoosePixelType(const char * title);

// "Float", "Unsigned Short" or "Unsigned Char" for a pixel-type code.
const char * PixelTypeLabel(int code);

#endif
