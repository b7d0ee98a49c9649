/*
 * Checks a classic TIFF file before it is read. It walks the chain of page directories from the
 * header's first offset, collecting each page's strip or tile offsets and byte counts and the
 * first value of five shape tags. Any directory, offset table or strip that ends past the file's
 * size raises a Failure through Refuse. With pagesAlike, a page whose shape differs from page 1
 * raises one too. Files that do not begin like a classic TIFF header return without a check.
 */
#include "formats/TiffCheck.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/Failure.h"
#include "formats/Formats.h"

using formats::Bytes;
using formats::FileBytes;

namespace
{
// Never returns: every refusal becomes a Failure whose text quotes the file name.
[[noreturn]] void
Refuse(const std::string & name, const std::string & why)
{
  throw Failure("Could not read \"" + name + "\": " + why);
}

// TIFF tags the checks read.
enum TiffTag : std::uint32_t
{
  kImageWidth = 256,
  kImageLength = 257,
  kBitsPerSample = 258,
  kStripOffsets = 273,
  kSamplesPerPixel = 277,
  kStripByteCounts = 279,
  kTileOffsets = 324,
  kTileByteCounts = 325,
  kSampleFormat = 339
};
// TIFF field types: SHORT and LONG.
constexpr std::uint32_t kTiffShort = 3;
constexpr std::uint32_t kTiffLong = 4;
constexpr std::uint32_t kTiffMagic = 42;
constexpr int kTiffEntryBytes = 12;

// Reads bytes bytes (at most 4) as an unsigned number; big takes raw[0] as most significant. For
// 2A 00 with big false, i=0 puts raw[1]=0 high and i=1 puts 0x2A low, giving 42; 00 2A with big
// true also gives 42.
std::uint32_t
TiffNumber(const unsigned char * raw, int bytes, bool big)
{
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i)
  {
    value |= static_cast<std::uint32_t>(raw[big ? i : bytes - 1 - i]) << (8 * (bytes - 1 - i));
  }
  return value;
}

// A page's shape: width, length, bits per sample, samples per pixel, sample format.
struct TiffShape
{
  // Slots follow ShapeSlot. A tag missing from a page leaves 0 for width, length and bits, and 1
  // for samples and format, so two pages lacking the same tag still compare equal.
  std::uint32_t values[5] = { 0, 0, 0, 1, 1 };
  bool operator!=(const TiffShape & other) const { return !std::equal(values, values + 5, other.values); }
};

int
ShapeSlot(std::uint32_t tag)
{
  switch (tag)
  {
    case kImageWidth:
      return 0;
    case kImageLength:
      return 1;
    case kBitsPerSample:
      return 2;
    case kSamplesPerPixel:
      return 3;
    case kSampleFormat:
      return 4;
    default:
      return -1;
  }
}

// TIFF: every strip or tile of every page lies within the file, and every page has the
// first page's size and pixel type (the pages are read as the slices of one volume).
} // namespace

void
CheckTiffPages(const std::string & name, bool pagesAlike)
{
  std::ifstream in(name, std::ios::binary);
  const Bytes size = FileBytes(name);
  unsigned char head[8];
  if (!in.read(reinterpret_cast<char *>(head), 8) || (head[0] != 'I' && head[0] != 'M'))
  {
    return;
  }
  const bool big = head[0] == 'M';
  if (TiffNumber(head + 2, 2, big) != kTiffMagic)
  {
    return; // BigTIFF or not TIFF: left to the reader
  }
  Bytes directory = TiffNumber(head + 4, 4, big);
  TiffShape first;
  // A next-directory offset of 0 ends the walk; the page cap stops it after 100000 pages even if
  // the offsets keep leading on, as in a chain that points back to an earlier directory.
  for (int page = 0; directory != 0 && page < 100000; ++page)
  {
    if (directory + 2 > size)
    {
      Refuse(name, "a page directory lies beyond the end of the file.");
    }
    in.seekg(directory);
    unsigned char countRaw[2];
    in.read(reinterpret_cast<char *>(countRaw), 2);
    const std::uint32_t entries = TiffNumber(countRaw, 2, big);
    // Each entry is 12 bytes, and the 4 bytes after the last entry hold the next directory's
    // offset, read at the end of the page.
    std::vector<unsigned char> table(entries * kTiffEntryBytes + 4);
    if (!in.read(reinterpret_cast<char *>(table.data()), static_cast<std::streamsize>(table.size())))
    {
      Refuse(name, "a page directory runs past the end of the file.");
    }
    std::vector<Bytes> offsets;
    std::vector<Bytes> counts;
    TiffShape shape;
    for (std::uint32_t e = 0; e < entries; ++e)
    {
      const unsigned char * entry = table.data() + kTiffEntryBytes * e;
      const std::uint32_t tag = TiffNumber(entry, 2, big);
      const std::uint32_t type = TiffNumber(entry + 2, 2, big);
      const std::uint32_t n = TiffNumber(entry + 4, 4, big);
      // Only SHORT and LONG entries with 1 to 2^24 values are used, which also bounds the value
      // list allocated below.
      if ((type != kTiffShort && type != kTiffLong) || n > (1u << 24) || n == 0)
      {
        continue;
      }
      const int width = type == kTiffShort ? 2 : 4;
      const bool located = tag == kStripOffsets || tag == kTileOffsets || tag == kStripByteCounts || tag == kTileByteCounts;
      if (ShapeSlot(tag) >= 0)
      {
        // The first value, where it is held in the entry itself.
        if (static_cast<std::size_t>(n) * width <= 4)
        {
          shape.values[ShapeSlot(tag)] = TiffNumber(entry + 8, width, big);
        }
        // A shape value stored elsewhere in the file, such as three 2-byte bits-per-sample values
        // (6 bytes), is not read, so its slot keeps the default.
        continue;
      }
      if (!located)
      {
        continue;
      }
      std::vector<unsigned char> values(static_cast<std::size_t>(n) * width);
      // Values of up to 4 bytes sit in the entry's last four bytes; longer lists sit at the offset
      // held there, which must end within the file.
      if (values.size() <= 4)
      {
        std::copy(entry + 8, entry + 8 + values.size(), values.begin());
      }
      else
      {
        const Bytes at = TiffNumber(entry + 8, 4, big);
        if (at + static_cast<Bytes>(values.size()) > size)
        {
          Refuse(name, "its strip table lies beyond the end of the file.");
        }
        std::ifstream list(name, std::ios::binary);
        list.seekg(at);
        list.read(reinterpret_cast<char *>(values.data()), static_cast<std::streamsize>(values.size()));
      }
      // Strip and tile tags of a page feed the same two lists, and the lists pair by index up to
      // the shorter one.
      std::vector<Bytes> & into = (tag == kStripOffsets || tag == kTileOffsets) ? offsets : counts;
      for (std::uint32_t i = 0; i < n; ++i)
      {
        into.push_back(TiffNumber(values.data() + i * width, width, big));
      }
    }
    for (std::size_t i = 0; i < offsets.size() && i < counts.size(); ++i)
    {
      if (offsets[i] + counts[i] > size)
      {
        std::ostringstream text;
        text << "page " << page + 1 << " claims image data up to byte " << offsets[i] + counts[i]
             << ", but the file holds only " << size << " bytes.";
        Refuse(name, text.str());
      }
    }
    // Page 1 sets the reference shape; each later page is compared with it, not with the page
    // before.
    if (page == 0)
    {
      first = shape;
    }
    else if (pagesAlike && shape != first)
    {
      std::ostringstream text;
      text << "its pages differ: page 1 is " << first.values[0] << " x " << first.values[1] << " of "
           << first.values[3] << " x " << first.values[2] << " bits, page " << page + 1 << " is " << shape.values[0]
           << " x " << shape.values[1] << " of " << shape.values[3] << " x " << shape.values[2]
           << " bits; the pages of a volume must all be alike.";
      Refuse(name, text.str());
    }
    directory = TiffNumber(table.data() + kTiffEntryBytes * entries, 4, big);
  }
}
