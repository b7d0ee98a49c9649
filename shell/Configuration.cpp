/*
 * Sets the run-long defaults: extension ".hdr" in a zero-filled ten-byte buffer, pixel type code
 * 1, and all three flags true.
 */
#include "shell/Configuration.h"

#include <cstring>

#include "base/Strings.h"

GlobalConfiguration::GlobalConfiguration()
  : m_UseDefaultExtension(true)
  , m_UseDefaultPixelType(true)
  , m_NeverRescale(true)
  , m_DefaultPixelType(1)
{
  std::memset(m_DefaultExtension, 0, sizeof(m_DefaultExtension));
  CopyBounded(m_DefaultExtension, ".hdr");
}
