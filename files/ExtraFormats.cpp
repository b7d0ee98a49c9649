#include "files/ExtraFormats.h"

#include <climits>
#include <dlfcn.h>
#include <iostream>
#include <unistd.h>

#include "formats/Formats.h"

std::string
BesideExecutable(const char * file)
{
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0)
  {
    return "";
  }
  const std::string path(self, static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/') + 1) + file;
}

bool
LoadExtraFormats()
{
  static const bool loaded = [] {
    const std::string plugin = BesideExecutable("voxelmere-formats.so");
    // Never closed: the registered factories run its code.
    void * module = plugin.empty() ? nullptr : dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    using Register = void (*)();
    Register registerFormats = module != nullptr ? reinterpret_cast<Register>(dlsym(module, "voxelmereRegisterFormats"))
                                                 : nullptr;
    if (registerFormats == nullptr)
    {
      const char * why = dlerror();
      std::cerr << "Cannot load the image formats plugin voxelmere-formats.so beside the program"
                << (why != nullptr ? std::string(" (") + why + ")" : std::string())
                << ": DICOM, MINC, HDF5, MRC, Bruker, BioRad, LSM, Stimulate, GE, Siemens Vision and JPEG 2000 files "
                   "cannot be read or written."
                << std::endl;
      return false;
    }
    registerFormats();
    return true;
  }();
  return loaded;
}

itk::ImageIOBase::Pointer
FindImageIO(const char * name, itk::ImageIOFactory::IOFileModeEnum mode)
{
  // A name of the plugin's formats that a linked module also takes, less well: the plugin's
  // reader goes before the linked ones.
  const formats::Format * format = formats::FormatEndingName(name);
  if (format != nullptr && format->pluginFirst)
  {
    LoadExtraFormats();
  }
  itk::ImageIOBase::Pointer io = itk::ImageIOFactory::CreateImageIO(name, mode);
  if (io.IsNull() && LoadExtraFormats())
  {
    io = itk::ImageIOFactory::CreateImageIO(name, mode);
  }
  return io;
}
