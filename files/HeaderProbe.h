#ifndef VOXELMERE_HEADER_PROBE_H
#define VOXELMERE_HEADER_PROBE_H

#include <string>

#include "itkImage.h"
#include "itkImageIOBase.h"
#include "itkImageIOFactory.h"
#include "base/Failure.h"
#include "files/HeaderRead.h"

// The toolkit's readers crash or spin on some damaged headers, and the libraries of the
// plugin's formats (DICOM, MINC, HDF5, JPEG 2000...) end their process on faults the
// program cannot catch. Headers are therefore read, and the plugin's formats read and
// written, by another process: the helper voxelmere-probe, started from beside the
// executable when first needed. The program waits for each answer under a time limit, and a
// helper that crashes, overruns or did not finish cleanly is replaced by a fresh one. The
// voxels cross in a memory file passed on the helper's socket. The program itself never
// opens the plugin.

// A fault of the helper itself (it crashed, was killed or did not finish within its limit),
// as opposed to the toolkit's verdict on the file: what happened, without the file's name.
class HelperFault : public Failure
{
public:
  HelperFault(const std::string & text, const std::string & cause)
    : Failure(text)
    , m_Cause(cause)
  {}
  const std::string & Cause() const { return m_Cause; }

private:
  std::string m_Cause;
};

// How a header was read.
enum class Probed
{
  InProgram, // no helper can be started (a message says so once): the caller reads in the program
  Linked,    // a linked image IO read it cleanly, or the toolkit refused it: the caller reads it
  Plugin     // one of the plugin's image IO, or a picture's, read it: header holds it, and the helper reads its voxels
};

// Reads name's header in the helper. Throws a Failure naming the file when the header's
// geometry is not finite, a HelperFault when the toolkit's reader crashed or did not finish
// in time.
Probed ProbeHeader(const char * name, probe::Header & header);

// An image IO holding header, for the program's checks; it reads nothing.
itk::ImageIOBase::Pointer RecordedIO(const probe::Header & header, const std::string & name);

// Whether name is left to the helper: no linked image IO takes it in mode, or the plugin's
// reader goes first for it.
bool ForTheHelper(const std::string & name, itk::ImageIOFactory::IOFileModeEnum mode);

// Whether the plugin's formats can be read (the helper runs and the plugin was not refused).
bool PluginFormatsAvailable();

// Why a file of the plugin's formats cannot be read or written: the helper or the plugin
// cannot be used (said on standard error when it was found).
extern const char * const kPluginUnusable;

// Reads the voxels of name (whose header ProbeHeader gave as header) as TPixel in the helper,
// which opens path when given; the toolkit's refusal is a Failure naming the file, a crash,
// abort or time-out there a HelperFault.
//
// Each exchange with the helper (the request, the voxels either way, every answer) ends
// within one limit, past which the helper is killed and reaped: HelperTimeLimit for a header,
// a second more for every 10 MB of voxels.
template <typename TPixel>
typename itk::Image<TPixel, 3>::Pointer ReadVoxelsInHelper(const std::string & name, const probe::Header & header,
                                                           const std::string & path = "");

// The limit of the helper's answer to a header request, in milliseconds; the environment's
// VOXELMERE_HELPER_TIME_LIMIT (seconds) sets another, for tests of the limit itself.
int HelperTimeLimit();

// The header and then the voxels, in the helper; a Failure unless one of the plugin's image IO reads it.
template <typename TPixel>
typename itk::Image<TPixel, 3>::Pointer ReadInHelper(const std::string & name);

// Writes image to path with the toolkit's writer in the helper, with the image's string
// metadata; returns once the writer and its image IO are gone. Throws a Failure that says
// what happened when the write failed or the helper crashed.
template <typename TPixel>
void WriteInHelper(const itk::Image<TPixel, 3> * image, const std::string & path);

#endif
