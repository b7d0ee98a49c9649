#ifndef VOXELMERE_DECLARED_LENGTH_H
#define VOXELMERE_DECLARED_LENGTH_H

#include <string>

#include "formats/Formats.h"

// What the header of a file in one of the plugin's formats declares of the file's length,
// read by the program itself (bounded, trusting no length beyond the file) before any of the
// toolkit's readers sees the file. The format is known by the file's content and its name, as
// the readers would take it: DICOM (a preamble and "DICM", or a bare data set), netCDF
// (MINC1), HDF5 (MINC2), JPEG 2000 (a JP2 file or a bare codestream), MRC (by its name, or
// its "MAP " stamp), and by their names BioRad and Stimulate.

namespace formats
{
struct DeclaredLength
{
  bool known = false;     // a header of these formats, read to where it declares its data
  std::string dataFile;   // the file that holds the data (a Stimulate .sdt); else the file itself
  Bytes offset = 0;       // where the declared data begins
  Bytes needed = 0;       // the bytes of data it declares from offset
  Bytes held = 0;         // how many of them the data file holds (-1: there is no data file)
  bool wholeFile = false; // needed is the whole file's length (HDF5's end-of-file address)
  bool headerCut = false; // the file ends inside its header, which is held bytes long so far
  bool noPixels = false;  // with headerCut: a DICOM image's data set ends, at an element's end, with no pixel data
  bool Short() const { return known && (headerCut || held < needed); }
};

// The length declared by name's header; known is false when it is none of these formats (a
// name of a linked format's is not), or declares nothing the program can check (data of a
// compressed or unknown length).
DeclaredLength DeclaredLengthOf(const std::string & name);
} // namespace formats

#endif
