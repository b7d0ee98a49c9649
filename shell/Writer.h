#ifndef VOXELMERE_WRITER_H
#define VOXELMERE_WRITER_H

#include <functional>
#include <string>

// Writes the scratch image as a volume of TPixel, rescaled to the type's range or cast.
template <typename TPixel>
void WriteScratch(const char * name, bool rescale);

// Writes the middle z-slice of the scratch image as name + ".jpg".
void WriteSlicePreview(const char * name);

void WriteScratchAs(int pixelType, const char * name, bool rescale, bool preview);

// The general entry "Write out image obtained so far".
void WriteOutImage();

// Runs write with a name inside a fresh folder beside name, then moves every file it
// wrote into place; a failed write leaves the files that stood there untouched.
void WriteReplacing(const std::string & name, const std::function<void(const std::string &)> & write);

#endif
