#ifndef VOXELMERE_EXTRA_FORMATS_H
#define VOXELMERE_EXTRA_FORMATS_H

#include <string>

#include "itkImageIOBase.h"
#include "itkImageIOFactory.h"

// The toolkit's image IO modules beyond the nine the program links live in the plugin
// voxelmere-formats.so beside the executable, opened the first time a file's name is taken
// by no linked image IO.

// file beside the running executable.
std::string BesideExecutable(const char * file);

// Opens the plugin and registers its image IO factories, once; false when it cannot be
// opened (said once on standard error).
bool LoadExtraFormats();

// The toolkit's image IO for name in mode, from the linked modules or else the plugin's;
// null when none takes it.
itk::ImageIOBase::Pointer FindImageIO(const char * name, itk::ImageIOFactory::IOFileModeEnum mode);

#endif
