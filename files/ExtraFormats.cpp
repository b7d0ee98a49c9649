#include "files/ExtraFormats.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <typeinfo>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/BuildId.h"
#include "base/Failure.h"
#include "formats/Formats.h"
#include "itkImageFileReader.h"
#include "itkImageFileWriter.h"
#include "itkImportImageContainer.h"
#include "itkMetaDataObject.h"
#include "itkVersion.h"

namespace
{
enum class Plugin
{
  Untried,
  Open,
  Unusable
};
Plugin g_Plugin = Plugin::Untried;

// The linked image IO classes, known before the plugin adds its own.
std::set<std::string> g_Linked;

// What the plugin's DICOM library warns of during a read.
std::ostringstream g_Warnings;

// The image IO of the last header read by one of the plugin's modules, for the voxel read
// that follows it.
std::string g_LastName;
itk::ImageIOBase::Pointer g_LastIO;
probe::Header g_LastHeader;

const char * const kPluginName = "voxelmere-formats.so";

// Whether a pixel buffer the toolkit allocates now goes into a memory file.
bool g_VoxelsInMemoryFiles = false;

// A pixel buffer in a memory file, so that the voxels a reader reads reach the program with no
// copy; memory of its own where no memory file can be made (under a file size limit).
template <typename TPixel>
class MemoryFileVoxels : public itk::ImportImageContainer<itk::SizeValueType, TPixel>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(MemoryFileVoxels);
  using Self = MemoryFileVoxels;
  using Superclass = itk::ImportImageContainer<itk::SizeValueType, TPixel>;
  using Pointer = itk::SmartPointer<Self>;
  itkFactorylessNewMacro(Self);
  itkTypeMacro(MemoryFileVoxels, ImportImageContainer);

  // The memory file holding the buffer; -1 when the buffer is not in one.
  int
  File() const
  {
    return m_Mapping != nullptr && const_cast<Self *>(this)->GetImportPointer() == m_Mapping ? m_File : -1;
  }

protected:
  MemoryFileVoxels() = default;
  ~MemoryFileVoxels() override
  {
    if (File() >= 0)
    {
      DeallocateManagedMemory();
    }
  }

  TPixel *
  AllocateElements(itk::SizeValueType size, bool useDefaultConstructor) const override
  {
    const std::size_t bytes = size * sizeof(TPixel);
    const int file = g_VoxelsInMemoryFiles && m_Mapping == nullptr && bytes > 0
                       ? memfd_create("voxelmere-voxels", MFD_CLOEXEC)
                       : -1;
    void * mapping = file >= 0 && ftruncate(file, static_cast<off_t>(bytes)) == 0
                       ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0)
                       : MAP_FAILED;
    if (mapping == MAP_FAILED)
    {
      if (file >= 0)
      {
        close(file);
      }
      return Superclass::AllocateElements(size, useDefaultConstructor);
    }
    // A fresh memory file reads as zeros, as value-initialised pixels do.
    m_File = file;
    m_Mapping = mapping;
    m_Bytes = bytes;
    return static_cast<TPixel *>(mapping);
  }

  void
  DeallocateManagedMemory() override
  {
    if (File() >= 0)
    {
      munmap(m_Mapping, m_Bytes);
      close(m_File);
      m_Mapping = nullptr;
      m_File = -1;
      this->SetContainerManageMemory(false);
    }
    Superclass::DeallocateManagedMemory();
  }

private:
  mutable int m_File = -1;
  mutable void * m_Mapping = nullptr;
  mutable std::size_t m_Bytes = 0;
};

// Makes the toolkit's pixel buffers of the three pixel types MemoryFileVoxels.
class MemoryFileFactory : public itk::ObjectFactoryBase
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(MemoryFileFactory);
  using Self = MemoryFileFactory;
  using Pointer = itk::SmartPointer<Self>;
  itkFactorylessNewMacro(Self);
  itkTypeMacro(MemoryFileFactory, ObjectFactoryBase);
  const char *
  GetITKSourceVersion() const override
  {
    return ITK_SOURCE_VERSION;
  }
  const char *
  GetDescription() const override
  {
    return "pixel buffers in memory files";
  }

protected:
  MemoryFileFactory()
  {
    Override<float>();
    Override<unsigned short>();
    Override<unsigned char>();
  }
  ~MemoryFileFactory() override = default;

private:
  template <typename TPixel>
  void
  Override()
  {
    this->RegisterOverride(typeid(itk::ImportImageContainer<itk::SizeValueType, TPixel>).name(),
                           typeid(MemoryFileVoxels<TPixel>).name(), "pixel buffer in a memory file", true,
                           itk::CreateObjectFunction<MemoryFileVoxels<TPixel>>::New());
  }
};

bool
Say(char verdict, std::uint32_t request)
{
  return probe::SendMessage(probe::kSocket, probe::Message{ verdict, request });
}

bool
SayWith(char verdict, std::uint32_t request, const std::string & text)
{
  return Say(verdict, request) && probe::SendText(probe::kSocket, text);
}

// The build identifier in a plugin's bytes; "" when it has none.
std::string
IdentifierIn(const std::string & bytes)
{
  const std::string::size_type at = bytes.find(kBuildIdMarker);
  if (at == std::string::npos)
  {
    return "";
  }
  const std::string::size_type start = at + sizeof(kBuildIdMarker) - 1;
  const std::string::size_type end = bytes.find('\0', start);
  return bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Whether a shared object's bytes hold every segment and section its header declares (the
// loader maps a cut-short file and faults on the missing pages).
bool
WholeObject(const std::string & bytes)
{
  Elf64_Ehdr header;
  if (bytes.size() < sizeof(header) || bytes.compare(0, SELFMAG, ELFMAG) != 0)
  {
    return false;
  }
  std::memcpy(&header, bytes.data(), sizeof(header));
  const auto within = [&bytes](std::uint64_t offset, std::uint64_t length) {
    return offset <= bytes.size() && length <= bytes.size() - offset;
  };
  if (header.e_phentsize != sizeof(Elf64_Phdr) ||
      !within(header.e_phoff, std::uint64_t{ header.e_phnum } * sizeof(Elf64_Phdr)) ||
      !within(header.e_shoff, std::uint64_t{ header.e_shnum } * header.e_shentsize))
  {
    return false;
  }
  for (unsigned int k = 0; k < header.e_phnum; ++k)
  {
    Elf64_Phdr segment;
    std::memcpy(&segment, bytes.data() + header.e_phoff + k * sizeof(Elf64_Phdr), sizeof(segment));
    if (segment.p_type == PT_LOAD && !within(segment.p_offset, segment.p_filesz))
    {
      return false;
    }
  }
  return true;
}

// Why the plugin cannot be used; "" once it is open and its image IO factories registered.
std::string
OpenPlugin()
{
  const std::string plugin = BesideExecutable(kPluginName);
  const std::string unusable = std::string(": ") + kPluginFormats + " files cannot be read or written.";
  const std::string cannot = std::string("Cannot load the image formats plugin ") + kPluginName + " beside the program (";
  if (plugin.empty() || access(plugin.c_str(), R_OK) != 0)
  {
    return cannot + plugin + ": " + std::strerror(errno) + ")" + unusable;
  }
  std::ifstream in(plugin, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!WholeObject(bytes))
  {
    return cannot + "it is cut short or not a shared object of this machine)" + unusable;
  }
  const std::string found = IdentifierIn(bytes);
  if (!found.empty() && found != kBuildId)
  {
    return std::string("The image formats plugin ") + kPluginName + " beside the program belongs to another build (" +
           found + ", the program is " + kBuildId + ")" + unusable;
  }
  void * module = found.empty() ? nullptr : dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
  using Identify = const char * (*)();
  using Register = void (*)();
  using Warnings = void (*)(std::ostream *);
  const auto identify = module != nullptr ? reinterpret_cast<Identify>(dlsym(module, "voxelmereBuildId")) : nullptr;
  const auto registerFormats =
    module != nullptr ? reinterpret_cast<Register>(dlsym(module, "voxelmereRegisterFormats")) : nullptr;
  const auto warnings = module != nullptr ? reinterpret_cast<Warnings>(dlsym(module, "voxelmereWarningsTo")) : nullptr;
  if (identify == nullptr || registerFormats == nullptr || warnings == nullptr ||
      std::strcmp(identify(), kBuildId) != 0)
  {
    const char * why = module == nullptr && !found.empty() ? dlerror() : nullptr;
    return cannot + (why != nullptr ? std::string(why) : std::string("it has no build identifier of this program")) + ")" +
           unusable;
  }
  registerFormats();
  warnings(&g_Warnings);
  return "";
}

// Opens the plugin once, when the program allows it, saying so first (a crash in between
// is then the plugin's fault); false when it cannot be used.
bool
LoadPlugin(const probe::Request & request)
{
  if (g_Plugin == Plugin::Untried && request.plugin)
  {
    if (g_Linked.empty())
    {
      for (const itk::LightObject::Pointer & object : itk::ObjectFactoryBase::CreateAllInstance("itkImageIOBase"))
      {
        g_Linked.insert(object->GetNameOfClass());
      }
    }
    Say(probe::kOpening, request.number);
    const std::string why = OpenPlugin();
    g_Plugin = why.empty() ? Plugin::Open : Plugin::Unusable;
    if (why.empty())
    {
      Say(probe::kOpened, request.number);
    }
    else
    {
      SayWith(probe::kPluginRefused, request.number, why);
    }
  }
  return g_Plugin == Plugin::Open;
}

// The toolkit's image IO for the request's file, from the linked modules or else the plugin's
// (the plugin's first for a name it reads better).
itk::ImageIOBase::Pointer
FindIO(const probe::Request & request, itk::ImageIOFactory::IOFileModeEnum mode)
{
  const formats::Format * format = formats::FormatEndingName(request.name);
  if (format != nullptr && format->pluginFirst)
  {
    LoadPlugin(request);
  }
  itk::ImageIOBase::Pointer io = itk::ImageIOFactory::CreateImageIO(request.name.c_str(), mode);
  if (io.IsNull() && LoadPlugin(request))
  {
    io = itk::ImageIOFactory::CreateImageIO(request.name.c_str(), mode);
  }
  return io;
}

bool
FromPlugin(itk::ImageIOBase * io)
{
  return g_Plugin == Plugin::Open && g_Linked.count(io->GetNameOfClass()) == 0;
}

// Whether the helper reads io's voxels: the plugin's formats, and the linked ones whose
// decoders crash on damaged files.
bool
VoxelsHere(itk::ImageIOBase * io)
{
  return FromPlugin(io) || formats::VoxelsInHelper(*io);
}

bool
ReadHeader(const probe::Request & request)
{
  char verdict = probe::kRefused;
  probe::Header header;
  try
  {
    // The image IO alone: a reader would start the toolkit's thread pool.
    itk::ImageIOBase::Pointer io = FindIO(request, itk::ImageIOFactory::IOFileModeEnum::ReadMode);
    if (io.IsNotNull())
    {
      io->SetFileName(request.name);
      io->ReadImageInformation();
      // The reader would hand a NaN or infinite geometry to the toolkit's linear algebra.
      verdict = !FiniteGeometry(io) ? probe::kNotFinite : (VoxelsHere(io) ? probe::kPluginHeader : probe::kFinished);
      if (verdict == probe::kPluginHeader)
      {
        header = probe::HeaderOf(io);
        g_LastName = request.name;
        g_LastIO = io;
        g_LastHeader = header;
      }
    }
  }
  catch (...)
  {
  }
  if (verdict == probe::kPluginHeader)
  {
    return SayWith(verdict, request.number, probe::Encode(header));
  }
  return Say(verdict, request.number) && verdict == probe::kFinished;
}

// Reads the request's voxels as TPixel; the verdict's text when the read failed.
template <typename TPixel>
bool
ReadVoxels(const probe::Request & request, std::string & failure)
{
  using ImageType = itk::Image<TPixel, 3>;
  // The voxels are read by the image IO that read the header the program checked, from the
  // same file.
  itk::ImageIOBase::Pointer io = request.name == g_LastName ? g_LastIO : nullptr;
  const probe::Header checked = g_LastHeader;
  g_LastIO = nullptr;
  g_LastName.clear();
  if (io.IsNull() || !VoxelsHere(io))
  {
    failure = "none of the plugin's image formats recognises it.";
    return false;
  }
  static const bool registered = [] {
    itk::ObjectFactoryBase::RegisterFactory(MemoryFileFactory::New());
    return true;
  }();
  (void)registered;
  typename ImageType::Pointer image;
  {
    auto reader = itk::ImageFileReader<ImageType>::New();
    reader->SetImageIO(io);
    reader->SetFileName(request.name);
    // The reader reads the header again: the voxels are those of the header checked.
    reader->UpdateOutputInformation();
    if (probe::HeaderOf(io).size != checked.size)
    {
      failure = kChangedWhileRead;
      return false;
    }
    g_VoxelsInMemoryFiles = true;
    try
    {
      reader->Update();
    }
    catch (...)
    {
      g_VoxelsInMemoryFiles = false;
      throw;
    }
    g_VoxelsInMemoryFiles = false;
    image = reader->GetOutput();
    image->DisconnectPipeline();
  }
  if (g_Warnings.str().find("Incomplete Pixel Data") != std::string::npos)
  {
    std::ostringstream text;
    text << "its header claims " << io->GetImageSizeInBytes() << " bytes of voxel data, but \"" << request.name
         << "\" holds only part of them.";
    failure = text.str();
    return false;
  }
  probe::Header header = probe::HeaderOf(io);
  probe::RecordGeometry(image.GetPointer(), header);
  // The reader's buffer is passed as it is when it lies in a memory file.
  const auto * voxels = dynamic_cast<const MemoryFileVoxels<TPixel> *>(image->GetPixelContainer());
  if (!SayWith(probe::kVoxelsRead, request.number, probe::Encode(header)))
  {
    return false;
  }
  return voxels != nullptr && voxels->File() >= 0
           ? probe::SendMemoryFile(probe::kSocket, voxels->File())
           : probe::SendVoxels(probe::kSocket, image->GetBufferPointer(), image->GetPixelContainer()->Size() * sizeof(TPixel));
}

// Writes the image in descriptor's memory file (as the request's record describes it) with
// the toolkit's writer, which is gone, with its image IO, before this returns.
template <typename TPixel>
bool
WriteVoxels(const probe::Request & request, int descriptor, std::string & failure)
{
  using ImageType = itk::Image<TPixel, 3>;
  probe::Header header;
  struct stat file;
  std::size_t count = 0;
  std::size_t bytes = 0;
  if (probe::Decode(request.record, header) && header.size.size() == 3)
  {
    probe::VoxelBytes(header, sizeof(TPixel), count, bytes);
  }
  // The voxels on the socket (read into memory of the helper's own) or in a memory file.
  std::unique_ptr<TPixel[]> held;
  void * voxels = MAP_FAILED;
  if (count > 0 && descriptor == probe::kVoxelsFollow)
  {
    held.reset(new TPixel[count]);
    voxels = probe::ReadAll(probe::kSocket, held.get(), bytes) ? held.get() : MAP_FAILED;
  }
  else if (count > 0 && fstat(descriptor, &file) == 0 && static_cast<std::size_t>(file.st_size) == bytes)
  {
    voxels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, descriptor, 0);
  }
  if (voxels == MAP_FAILED)
  {
    failure = "the program's image did not reach the helper whole.";
    return false;
  }
  const auto release = [&] {
    if (!held)
    {
      munmap(voxels, bytes);
    }
  };
  try
  {
    typename ImageType::Pointer image = ImageType::New();
    probe::TakeGeometry(header, image.GetPointer());
    auto container = ImageType::PixelContainer::New();
    container->SetImportPointer(static_cast<TPixel *>(voxels), count, false);
    image->SetPixelContainer(container);
    for (const auto & entry : header.strings)
    {
      itk::EncapsulateMetaData<std::string>(image->GetMetaDataDictionary(), entry.first, entry.second);
    }
    // The writer and its image IO end here: HDF5's writes most of the file as its IO goes.
    {
      auto writer = itk::ImageFileWriter<ImageType>::New();
      itk::ImageIOBase::Pointer io = FindIO(request, itk::ImageIOFactory::IOFileModeEnum::WriteMode);
      if (io.IsNotNull())
      {
        writer->SetImageIO(io);
      }
      writer->SetInput(image);
      writer->SetFileName(request.name);
      writer->Update();
    }
  }
  catch (...)
  {
    release();
    throw;
  }
  release();
  return Say(probe::kWritten, request.number);
}

template <typename TPixel>
bool
ServeAs(const probe::Request & request, int descriptor, std::string & failure)
{
  return request.kind == probe::kWriteVoxels ? WriteVoxels<TPixel>(request, descriptor, failure)
                                             : ReadVoxels<TPixel>(request, failure);
}
} // namespace

namespace helper
{
bool
Serve(const probe::Request & request, int descriptor)
{
  g_Warnings.str("");
  if (request.kind == probe::kReadHeader)
  {
    return ReadHeader(request);
  }
  std::string failure;
  bool done = false;
  try
  {
    switch (request.pixel)
    {
      case 's':
        done = ServeAs<unsigned short>(request, descriptor, failure);
        break;
      case 'c':
        done = ServeAs<unsigned char>(request, descriptor, failure);
        break;
      default:
        done = ServeAs<float>(request, descriptor, failure);
        break;
    }
  }
  catch (const itk::ExceptionObject & e)
  {
    failure = ToolkitFailureText(e);
  }
  catch (const std::exception & e)
  {
    failure = e.what();
  }
  catch (...)
  {
    // The HDF5 library's own exceptions pass through the toolkit's reader and writer.
    failure = request.kind == probe::kWriteVoxels
                ? "the toolkit's writer failed (an exception of the format's own library)."
                : "the toolkit's reader failed on its data (an exception of the format's own library).";
  }
  if (!done && !failure.empty())
  {
    SayWith(probe::kFailed, request.number, failure);
  }
  return done;
}
} // namespace helper
