#ifndef VOXELMERE_TEST_HARNESS_H
#define VOXELMERE_TEST_HARNESS_H

#include <functional>
#include <map>
#include <string>

#include "itkImage.h"

namespace testkit
{
using Volume = itk::Image<float, 3>;

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir
{
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir & operator=(const TempDir &) = delete;
  const std::string & Path() const { return m_Path; }
  std::string operator/(const std::string & name) const { return m_Path + "/" + name; }

private:
  std::string m_Path;
};

struct RunResult
{
  int status = -1;    // exit status; 124 when the timeout stopped it; 128+n for signal n
  std::string out;    // standard output
  std::string err;    // standard error
};

// Runs the built program (or a copy of it at binary) in folder with input as its standard input.
RunResult RunVoxelmere(const std::string & folder, const std::string & input, int timeoutSeconds = 300,
                       const std::string & binary = VOXELMERE_BINARY);

// Makes a volume of the given size whose voxel (x, y, z) holds value(x, y, z).
Volume::Pointer MakeVolume(unsigned int sx, unsigned int sy, unsigned int sz,
                           const std::function<float(int, int, int)> & value);

void WriteVolume(const Volume * image, const std::string & path);

template <typename TPixel>
typename itk::Image<TPixel, 3>::Pointer ReadAs(const std::string & path);

Volume::Pointer ReadVolume(const std::string & path);

// Largest absolute voxel difference; infinity when the grids differ in size.
double MaxDifference(const Volume * a, const Volume * b);

bool FileExists(const std::string & path);
std::string ReadText(const std::string & path);
// Writes text to path as it stands, bytes and all.
void WriteText(const std::string & path, const std::string & text);

// Runs command with the shell; its status as std::system gives it.
int Shell(const std::string & command);

// Every file under folder (names relative to it, the harness's own .std* files left out)
// with its contents.
std::map<std::string, std::string> Contents(const std::string & folder);

// Files of before that are gone or changed in after; empty when none.
std::string Changed(const std::map<std::string, std::string> & before, const std::map<std::string, std::string> & after);

// Number of times needle occurs in text.
int CountOf(const std::string & text, const std::string & needle);

// A table row's description as a test name: every character but letters and digits as '_'.
std::string RowName(const std::string & what);

// The answers that load name as the given pixel type.
std::string LoadAnswers(const std::string & name, int pixelType = 1);

// From the filter menu back to the load prompt: proceed through all three stages.
extern const char * const kBackToLoad;

// The global configuration from the filter menu: the default output pixel type set to pixelType.
std::string OutputTypeAnswers(int pixelType);

// Leaves the filter and segmentation stages (proceed) and exits at the next menu.
// With the registration stage in place the exit happens there.
std::string ExitAnswers();
} // namespace testkit

#endif
