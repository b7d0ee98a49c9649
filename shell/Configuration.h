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

// "Float", "Unsigned Short" or "Unsigned Char" for a pixel-type code.
const char * PixelTypeLabel(int code);

#endif
