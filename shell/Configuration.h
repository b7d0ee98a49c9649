#ifndef VOXELMERE_CONFIGURATION_H
#define VOXELMERE_CONFIGURATION_H

// Settings that last for the run, changed only through SetGlobalConfiguration
// (shell/Questions.h).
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

#endif
