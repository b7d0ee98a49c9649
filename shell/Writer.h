#ifndef VOXELMERE_WRITER_H
#define VOXELMERE_WRITER_H

#include "files/Transaction.h"

// Writes the scratch image as a volume of TPixel, rescaled to the type's range or cast.
template <typename TPixel>
void WriteScratch(const char * name, bool rescale);

// Writes the middle z-slice of the scratch image as name + ".jpg". A preview that cannot
// be written is said on the error stream, after the volume name was written, and the
// dialogue goes on as after a whole write.
void WriteSlicePreview(const char * name);

void WriteScratchAs(int pixelType, const char * name, bool rescale, bool preview);

#endif
