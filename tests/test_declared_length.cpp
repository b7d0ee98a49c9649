// The program's own reading of the lengths that headers of the plugin's formats declare, on
// files laid out here byte for byte (and netCDF files of nibabel's writer): each whole file
// holds what it declares, and each one cut a byte short of it is found short.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "Harness.h"
#include "formats/DeclaredLength.h"

using namespace testkit;

namespace
{
// Python helpers: a DICOM file of explicit little endian with the given data set bytes, and
// an HDF5 file of a superblock of the given version declaring its own length.
const char * const kWriters = R"(
import struct, numpy as np
def element(group, number, vr, value):
    head = struct.pack('<HH', group, number) + vr
    if vr in (b'OB', b'OW', b'SQ', b'UN', b'UT'):
        return head + b'\0\0' + struct.pack('<I', len(value) if value is not None else 0xffffffff) + (value or b'')
    return head + struct.pack('<H', len(value)) + value
def undefined(group, number, vr, body):
    return struct.pack('<HH', group, number) + vr + b'\0\0' + struct.pack('<I', 0xffffffff) + body
def item(body, defined=False):
    return struct.pack('<HHI', 0xfffe, 0xe000, len(body) if defined else 0xffffffff) + body + \
        (b'' if defined else struct.pack('<HHI', 0xfffe, 0xe00d, 0))
SEQUENCE_END = struct.pack('<HHI', 0xfffe, 0xe0dd, 0)
def dicom(path, dataset, syntax=b'1.2.840.10008.1.2.1\0'):
    meta = element(2, 0x10, b'UI', syntax)
    open(path, 'wb').write(bytes(128) + b'DICM' + meta + dataset)
def image(rows, columns, pixels):
    return (element(0x28, 2, b'US', struct.pack('<H', 1)) + element(0x28, 0x10, b'US', struct.pack('<H', rows)) +
            element(0x28, 0x11, b'US', struct.pack('<H', columns)) +
            element(0x28, 0x100, b'US', struct.pack('<H', 16)) + pixels)
def implicit(group, number, value):
    return struct.pack('<HHI', group, number, len(value)) + value
def hdf5(path, version, size):
    if version < 2:
        head = bytes([version, 0, 0, 0, 0, 8, 8, 0]) + struct.pack('<HHI', 4, 16, 0)
        head += struct.pack('<HH', 32, 0) if version == 1 else b''
        head += struct.pack('<4Q', 0, 0xffffffffffffffff, size, 0xffffffffffffffff)
    else:
        head = bytes([version, 8, 8, 0]) + struct.pack('<4Q', 0, 0xffffffffffffffff, size, 96) + bytes(4)
    body = b'\x89HDF\r\n\x1a\n' + head
    open(path, 'wb').write(body + bytes(size - len(body)))
def codestream(path, tile_length, end=True):
    siz = struct.pack('>HH', 0xff51, 41) + bytes(39)
    data = bytes(range(40))
    sot = struct.pack('>HHHIBB', 0xff90, 10, 0, tile_length, 0, 1) + struct.pack('>H', 0xff93) + data
    open(path, 'wb').write(struct.pack('>H', 0xff4f) + siz + sot + (struct.pack('>H', 0xffd9) if end else b''))
)";

// One row of the table: a label, the file name the row's script writes in the temporary folder,
// the Python that writes it after the shared helpers, and the verdict expected for the uncut file.
struct LengthCase
{
  // Printed by PrintTo in failure messages and turned into the instance's name by RowName at
  // instantiation.
  const char * what;
  // Relative to the temporary folder; it must match the name the script itself writes, since the
  // test opens dir / file.
  const char * file;
  const char * script; // writes file
  bool shortWhole;     // the whole file is short of what it declares
};

// Rows expected whole get a second check by truncation, while rows expected short stop after the
// first. In whole.j2k the 54 passed equals the tile-part the helper builds: 12 bytes of marker and
// fields packed as '>HHHIBB', 2 of the following marker and 40 of data. In long.j2k the 90 passes
// that, and the file is short. The other DICOM rows carry 24 pixel bytes for the same 4 x 3 image,
// while few.dcm carries 20.
const LengthCase kCases[] = {
  { "netCDF of nibabel's writer with record variables", "records.mnc", R"(
from nibabel.externals.netcdf import netcdf_file
f = netcdf_file('records.mnc', 'w')
f.createDimension('time', None)
f.createDimension('x', 7)
v = f.createVariable('image', 'h', ('time', 'x'))
w = f.createVariable('stamp', 'b', ('time',))
c = f.createVariable('fixed', 'd', ('x',))
v[:] = np.arange(21).reshape(3, 7)
w[:] = [1, 2, 3]
c[:] = np.arange(7)
f.close()
)",
    false },
  { "netCDF of nibabel's writer with one record variable, 64-bit offsets", "one.mnc", R"(
from nibabel.externals.netcdf import netcdf_file
f = netcdf_file('one.mnc', 'w', version=2)
f.createDimension('time', None)
f.createDimension('x', 3)
f.createVariable('fixed', 'i', ('x',))[:] = [4, 5, 6]
f.createVariable('image', 'b', ('time', 'x'))[:] = np.arange(15).reshape(5, 3)
f.close()
)",
    false },
  { "HDF5 superblock of version 0", "v0.h5", "hdf5('v0.h5', 0, 300)", false },
  { "HDF5 superblock of version 1", "v1.h5", "hdf5('v1.h5', 1, 300)", false },
  { "HDF5 superblock of version 3", "v3.h5", "hdf5('v3.h5', 3, 300)", false },
  { "JPEG 2000 codestream with its end marker", "whole.j2k", "codestream('whole.j2k', 54)", false },
  { "JPEG 2000 codestream whose last tile-part runs to the end marker", "open.j2k", "codestream('open.j2k', 0)",
    false },
  { "JPEG 2000 codestream without its end marker", "noend.j2k", "codestream('noend.j2k', 0, end=False)", true },
  { "JPEG 2000 tile-part longer than the codestream", "long.j2k", "codestream('long.j2k', 90)", true },
  { "DICOM with nested sequences and items of undefined length", "nested.dcm", R"(
inner = undefined(0x0008, 0x1115, b'SQ', item(element(0x0008, 0x1150, b'UI', b'1.2\0'), True) + SEQUENCE_END)
outer = undefined(0x0008, 0x1140, b'SQ', item(inner + element(0x0008, 0x1155, b'UI', b'1.3\0')) + item(b'') +
                  SEQUENCE_END)
dicom('nested.dcm', element(0x0008, 0x0016, b'UI', b'1.2\0') + outer + image(4, 3, element(0x7fe0, 0x10, b'OW', bytes(24))))
)",
    false },
  { "DICOM with an undefined-length UN sequence holding implicit elements", "un.dcm", R"(
un = undefined(0x0009, 0x1010, b'UN', item(implicit(0x0009, 0x1011, b'abcd') + implicit(0x0009, 0x1012, bytes(6))) +
               SEQUENCE_END)
dicom('un.dcm', element(0x0008, 0x0016, b'UI', b'1.2\0') + un + image(4, 3, element(0x7fe0, 0x10, b'OW', bytes(24))))
)",
    false },
  { "DICOM whose sequence never ends", "open.dcm", R"(
dicom('open.dcm', element(0x0008, 0x0016, b'UI', b'1.2\0') + undefined(0x0008, 0x1140, b'SQ', item(b'', True)))
)",
    true },
  { "encapsulated DICOM with a basic offset table and two fragments", "frames.dcm", R"(
pixels = undefined(0x7fe0, 0x10, b'OB', item(b'', True) + item(bytes(10), True) + item(bytes(6), True) + SEQUENCE_END)
dicom('frames.dcm', image(4, 3, pixels), b'1.2.840.10008.1.2.5\0')
)",
    false },
  { "DICOM whose pixel data element is shorter than its rows and columns", "few.dcm", R"(
dicom('few.dcm', image(4, 3, element(0x7fe0, 0x10, b'OW', bytes(20))))
)",
    true },
};

// Holds no state; every row of kCases runs the single test below once.
class DeclaredLengths : public ::testing::TestWithParam<LengthCase>
{};

// gtest finds this overload by argument-dependent lookup in the same namespace, so failures show
// the row's label rather than the struct's raw bytes.
void
PrintTo(const LengthCase & row, std::ostream * out)
{
  *out << row.what;
}
} // namespace

// Each row runs in its own temporary folder, so files written by one row never reach another.
TEST_P(DeclaredLengths, WholeHoldsWhatItDeclaresAndCutIsShort)
{
  const LengthCase & row = GetParam();
  TempDir dir;
  // The helpers come first so the row's script can call dicom, hdf5 or codestream; the final
  // newline ends its last statement.
  std::ofstream(dir / ".fixture.py") << kWriters << row.script << "\n";
  // Runs from inside the folder so the relative names the script writes land there; a non-zero
  // status fails the row and prints the script.
  ASSERT_EQ(std::system(("cd '" + dir.Path() + "' && /usr/bin/python3 .fixture.py").c_str()), 0) << row.script;
  const std::string path = dir / row.file;
  // The lengths come from the program's own header reader, not from the Python that wrote the
  // file.
  const formats::DeclaredLength whole = formats::DeclaredLengthOf(path);
  // Every row here uses a layout the reader must understand, so an unknown length is a failure,
  // not a skip.
  ASSERT_TRUE(whole.known) << path;
  // The message shows both counts, so a mismatch tells whether the reader over- or under-counted.
  EXPECT_EQ(whole.Short(), row.shortWhole) << whole.needed << " needed, " << whole.held << " held";
  // A file already short of what it declares shows nothing more when cut, so these rows end here.
  if (row.shortWhole)
  {
    return;
  }
  // Rows expected whole must hold exactly what they declare; for the HDF5 rows the helper pads the
  // file to the declared 300 bytes.
  EXPECT_EQ(whole.held, whole.needed);
  // One byte short of what it declares (padding after the data is no loss).
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(whole.offset + whole.needed - 1)), 0);
  // A fresh read of the cut file, not the earlier result, must now report it short.
  EXPECT_TRUE(formats::DeclaredLengthOf(path).Short());
}

// Each instance is named by RowName from its label, so two rows with the same label would give
// clashing test names.
INSTANTIATE_TEST_SUITE_P(PluginFormats, DeclaredLengths, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LengthCase> & info) { return RowName(info.param.what); });
