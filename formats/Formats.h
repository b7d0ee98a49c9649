#ifndef VOXELMERE_FORMATS_H
#define VOXELMERE_FORMATS_H

#include <cstdint>
#include <string>
#include <vector>

#include "itkImageIOBase.h"

// What the program knows of each volume file format, in one table that the safe read and
// the safe write share: the suffix, the companion file named after it, where the length of
// the voxel data is declared, how a written file is proven whole and what its writer holds.
// Suffixes match case-blind, as the toolkit's readers do (U.HDR, C.NII.GZ).

namespace formats
{
using Bytes = long long;

// A GIPL header's length; the voxels follow it.
constexpr Bytes kGiplHeaderBytes = 256;

// Where a format declares the length of its voxel data.
enum class Layout
{
  None,      // nothing the program checks itself
  Nifti,     // a NIfTI-1 or Analyze header: dimensions, data type and offset
  MetaImage, // text header; the voxels LOCAL or in a data file (or list, or pattern) it names
  Nrrd,      // text header; the voxels after a blank line or in the data file it names
  Gipl,      // 256-byte header, then the voxels
  Vtk,       // text header, then the voxels
  Tiff,      // page directories and strip tables
  Nia,       // NIfTI's text header: key = 'value' lines up to "/>", then the voxels
  Jpeg,      // marker segments and scans up to the end-of-picture marker
  Png,       // chunks up to the IEND chunk
  Bmp,       // the file header's offset of the rows, their size and bits per pixel
  // The plugin's formats, from here on, checked before its readers see them (DeclaredLength.h).
  Dicom,     // the data set's pixel data element against rows, columns, frames and bits
  Minc,      // netCDF: each variable's extent; HDF5: the superblock's end-of-file address
  Hdf5,      // the superblock's end-of-file address
  Mrc,       // 1024-byte header and extended header, then nx x ny x nz voxels of its mode
  BioRad,    // 76-byte header, then nx x ny x npic voxels of 8 or 16 bits
  Stimulate, // .spr text header: dim and dataType of the voxels in the .sdt
  Jpeg2000   // box lengths, and the codestream's tile-part lengths up to its end marker
};

// How a file just written is proven whole.
enum class Proof
{
  DeclaredLength, // the data file holds what the header declares
  GzipLength,     // the gzip stream's trailer (or its count) gives the declared length
  GzipPair,       // a gzipped pair: the small header inflated whole, the image file by its length
  JpegEnd,        // the end-of-picture marker
  ReadBack        // read back and compared voxel for voxel
};

// What a format's writer holds, for a format that does not hold every volume the program writes.
struct Writes
{
  const char * format;                     // as a user knows it: "DICOM"
  std::vector<itk::IOComponentEnum> holds; // the writable pixel types, of the three the program writes
  bool oneSlice;                           // a picture format: one z-slice
  // The writer ends the program when the disk fills under it (HDF5's image IO closes its file
  // in its destructor, which throws; after a failed MINC write the HDF5 library crashes at
  // exit): the room for the whole file is made sure of first.
  bool needsRoom = false;
  // The writer takes only a 2-D image: a one-slice volume is handed to it as its slice.
  bool twoDimensional = false;
};

struct Format
{
  const char * suffix;    // lower case
  Layout layout;
  bool gzipped;           // the whole file is one gzip stream
  const char * companion; // the file of the same stem that belongs to it ("" none): .hdr -> .img
  bool pairHeader;        // the header of a pair (its companion is the image file)
  Proof proof;
  const Writes * writes = nullptr; // null: the writer holds every volume
  bool pluginFirst = false;        // the plugin's reader goes before a linked one that takes it less well
  // A linked image IO reads it, but its decoder crashes on damaged files: the helper reads its
  // voxels, as it reads the plugin's formats.
  bool voxelsInHelper = false;
};

// The geometry a format's files hold, as the toolkit writes and reads them back.
struct Geometry
{
  unsigned int spacings = 0; // the axes, from x, whose spacing it holds (2: a picture's pixel size; 1: one for all)
  bool origin = false;
  bool direction = false;
  double rounding = 0.0;    // the largest relative change a held value may read back with
  bool ras = false;         // world coordinates right-anterior-superior (the toolkit's: left-posterior-superior)
  bool rightHanded = false; // the slice direction is derived from the rows' and columns' (DICOM)
  bool flatSlice = false;   // a one-slice file reads back as a 2-D image, its z origin unread (VTK)
};

// The geometry name's format holds (name may be the bare suffix, as the toolkit's image IO
// takes it); none for a name of no known format.
Geometry HeldGeometry(const std::string & name);

// The suffix of every row of the table, in its order.
std::vector<std::string> Suffixes();

// Whether the helper reads the voxels of files that io (an image IO of a linked format) reads:
// whether one of the suffixes io reads is of a format whose voxels it reads.
bool VoxelsInHelper(const itk::ImageIOBase & io);

// The format of name by its longest matching suffix; nullptr when none.
const Format * FormatOf(const std::string & name);

// The same, name also being the bare suffix (".dcm"), as the toolkit's writers take it.
const Format * FormatEndingName(const std::string & name);

// Whether name ends with suffix (lower case), case-blind.
bool HasSuffix(const std::string & name, const std::string & suffix);

// The companion of name (its format's companion under the same stem, in the case of name's
// suffix); "" when its format has none.
std::string CompanionOf(const std::string & name);

// The image file the toolkit's NIfTI reader takes for a pair's header: the .img beside it,
// else the .img.gz (upper case for an upper-case header); the first when neither exists.
std::string ReaderImageFile(const std::string & header);

// The names the reader would try for a pair's image file, in its order.
std::vector<std::string> ReaderImageFiles(const std::string & header);

// Whether the toolkit's reader of name reads files of its own finding beyond those beside it
// (Bruker's 2dseq: the study's parameter files in the folders above).
bool ReadsFilesAbove(const std::string & name);

// The length of a file; -1 when it does not exist.
Bytes FileBytes(const std::string & path);

// Whether path names a regular file (following links).
bool RegularFile(const std::string & path);

// The first bytes of a file, enough for any text header.
std::string ReadHead(const std::string & path);

// The value of the first "key = value" or "key: value" line of a text header; false when absent.
bool HeaderValue(const std::string & head, const std::string & key, std::string & value);

// A file a header names, relative to the header's folder unless absolute.
std::string BesideHeader(const std::string & header, const std::string & file);

// The data files a MetaImage or NRRD header names: none (LOCAL, or no such field), one,
// or the members of a list or a numbered pattern, each beside the header.
struct DataFiles
{
  bool local = true;              // the voxels are in the header's own file
  bool several = false;           // a list or a pattern: one member per slice (or block)
  std::vector<std::string> paths; // each named file, beside the header
  std::string field;              // the field's value as written
};
DataFiles NamedDataFiles(const std::string & header);

// The data file a MetaImage or NRRD header names as a plain name beside it ("" when LOCAL,
// a list, a pattern or a name in another folder).
std::string PlainDataFileName(const std::string & header);

// A NIfTI-1 or Analyze 7.5 header, byte-swapped to this machine's order.
struct NiftiHeader
{
  bool swapped = false;  // written in the other byte order
  bool single = false;   // the "n+1" magic: header and voxels in one file
  bool nifti = false;    // a NIfTI-1 magic ("n+1" or "ni1"); else Analyze
  bool extended = false; // the extension flag after the header is set
  std::int16_t dim[8] = {};
  std::int16_t datatype = 0;
  std::int16_t bitpix = 0;
  float pixdim[8] = {};
  float voxOffset = 0.0f;
  float sclSlope = 0.0f;
  float sclInter = 0.0f;
  std::int16_t qformCode = 0;
  std::int16_t sformCode = 0;
  float quatern[6] = {}; // b, c, d and the offsets x, y, z
  float srow[12] = {};
  std::uint8_t units = 0;
  bool floatsFinite = true; // every float field finite
  int bytesRead = 0;        // header bytes read, with the extension flag
};

// Reads the header of a .nii, .hdr or either gzipped; false when it is not one (too short
// or a size field other than 348 in either byte order).
bool ReadNiftiHeader(const std::string & path, NiftiHeader & header);

// Whether the file (.nii, .hdr or either gzipped) starts as a NIfTI-2 header does: a size
// field of 540 in either byte order.
bool Nifti2Header(const std::string & path);

// The bytes of voxel data a NIfTI or Analyze header declares in the data type on disk (a
// scale factor is applied by the reader afterwards); -1 when the sizes do not make sense.
Bytes NiftiDataBytes(const NiftiHeader & header);

// How many of the first `needed` uncompressed bytes of the gzip file (or gzip data from
// offset on) are there: the trailer's length when it agrees, else counted out by inflating;
// -1 when it is no compressed data at all.
Bytes GzipHeldBytes(const std::string & path, Bytes needed);
Bytes InflatedBytes(const std::string & path, Bytes offset, Bytes needed);
} // namespace formats

#endif
