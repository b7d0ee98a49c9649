#include "formats/DeclaredLength.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace formats
{
namespace
{
// A declared length beyond any file: products of header fields saturate here.
constexpr Bytes kBeyondAnyFile = std::numeric_limits<Bytes>::max() / 4;

Bytes
Product(std::initializer_list<Bytes> factors)
{
  long double product = 1.0L;
  for (const Bytes factor : factors)
  {
    product *= static_cast<long double>(std::max<Bytes>(factor, 0));
  }
  return product >= static_cast<long double>(kBeyondAnyFile) ? kBeyondAnyFile : static_cast<Bytes>(product);
}

// A file read on demand: nothing is read, or trusted, beyond its end.
class Source
{
public:
  explicit Source(const std::string & path)
    : m_In(path, std::ios::binary)
    , m_Size(std::max<Bytes>(FileBytes(path), 0))
  {}
  Bytes Size() const { return m_Size; }
  bool Holds(Bytes at, Bytes count) const { return at >= 0 && count >= 0 && at <= m_Size && count <= m_Size - at; }
  // count bytes at `at`; false when they are not all in the file.
  bool Read(Bytes at, void * into, Bytes count)
  {
    if (!Holds(at, count))
    {
      return false;
    }
    m_In.clear();
    m_In.seekg(at);
    m_In.read(static_cast<char *>(into), count);
    return m_In.gcount() == count;
  }
  // An unsigned number of bytes (at most 8) at `at`.
  bool Number(Bytes at, int bytes, bool big, std::uint64_t & value)
  {
    unsigned char raw[8];
    if (!Read(at, raw, bytes))
    {
      return false;
    }
    value = 0;
    for (int i = 0; i < bytes; ++i)
    {
      value = (value << 8) | raw[big ? i : bytes - 1 - i];
    }
    return true;
  }
  std::string Text(Bytes at, Bytes count)
  {
    std::string text(static_cast<std::size_t>(std::max<Bytes>(std::min(count, m_Size - at), 0)), '\0');
    return Read(at, &text[0], static_cast<Bytes>(text.size())) ? text : std::string();
  }

private:
  std::ifstream m_In;
  Bytes m_Size;
};

DeclaredLength
Declared(Source & source, Bytes offset, Bytes needed)
{
  DeclaredLength length;
  length.known = true;
  length.offset = offset;
  length.needed = needed;
  length.held = std::max<Bytes>(std::min(source.Size() - offset, needed), 0);
  return length;
}

DeclaredLength
HeaderCut(Source & source)
{
  DeclaredLength length;
  length.known = true;
  length.headerCut = true;
  length.held = source.Size();
  return length;
}

// ---- DICOM ----

constexpr std::uint32_t kUndefinedLength = 0xffffffff;
constexpr int kDeepestNesting = 32;
constexpr Bytes kPreamble = 128;

constexpr std::uint32_t
Tag(std::uint32_t group, std::uint32_t element)
{
  return (group << 16) | element;
}
constexpr std::uint32_t kItem = Tag(0xfffe, 0xe000);
constexpr std::uint32_t kItemEnd = Tag(0xfffe, 0xe00d);
constexpr std::uint32_t kSequenceEnd = Tag(0xfffe, 0xe0dd);
constexpr std::uint32_t kTransferSyntax = Tag(0x0002, 0x0010);
constexpr std::uint32_t kSamples = Tag(0x0028, 0x0002);
constexpr std::uint32_t kPhotometric = Tag(0x0028, 0x0004);
constexpr std::uint32_t kFrames = Tag(0x0028, 0x0008);
constexpr std::uint32_t kRows = Tag(0x0028, 0x0010);
constexpr std::uint32_t kColumns = Tag(0x0028, 0x0011);
constexpr std::uint32_t kBitsAllocated = Tag(0x0028, 0x0100);
constexpr std::uint32_t kPixelData = Tag(0x7fe0, 0x0010);
constexpr std::uint32_t kFloatPixelData = Tag(0x7fe0, 0x0008);
constexpr std::uint32_t kDoublePixelData = Tag(0x7fe0, 0x0009);

// The value representations of an explicit data set; those of the first row have a 4-byte length.
const char * const kLongVrs[] = { "OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV" };
const char * const kShortVrs[] = { "AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO",
                                   "LT", "PN", "SH", "SL", "SS", "ST", "TM", "UI", "UL", "US" };

bool
OneOf(const char * vr, const char * const * first, const char * const * last)
{
  return std::any_of(first, last, [vr](const char * known) { return std::strncmp(vr, known, 2) == 0; });
}

bool
LongVr(const char * vr)
{
  return OneOf(vr, std::begin(kLongVrs), std::end(kLongVrs));
}

bool
KnownVr(const char * vr)
{
  return LongVr(vr) || OneOf(vr, std::begin(kShortVrs), std::end(kShortVrs));
}

struct Syntax
{
  bool explicitVr = true;
  bool big = false;
};

struct Element
{
  std::uint32_t tag = 0;
  char vr[3] = {};
  std::uint32_t length = 0;
  Bytes value = 0; // where its value begins
};

enum class Walked
{
  End,       // the end of the range, at an element's end
  Delimiter, // an item's or a sequence's delimiter
  Pixels,    // the top-level pixel data element
  Cut,       // the file ends inside an element
  Unknown    // something the walk does not follow: left to the reader
};

class DicomWalk
{
public:
  explicit DicomWalk(Source & source)
    : m_Source(source)
  {}

  // The element at pos; false when its header is not all in the file.
  bool ElementAt(Bytes pos, const Syntax & syntax, Element & element)
  {
    std::uint64_t group = 0;
    std::uint64_t number = 0;
    if (!m_Source.Number(pos, 2, syntax.big, group) || !m_Source.Number(pos + 2, 2, syntax.big, number))
    {
      return false;
    }
    element.tag = Tag(static_cast<std::uint32_t>(group), static_cast<std::uint32_t>(number));
    std::uint64_t length = 0;
    element.vr[0] = element.vr[1] = '\0';
    if (group == 0xfffe || !syntax.explicitVr)
    {
      element.value = pos + 8;
      if (!m_Source.Number(pos + 4, 4, syntax.big, length))
      {
        return false;
      }
    }
    else
    {
      if (!m_Source.Read(pos + 4, element.vr, 2))
      {
        return false;
      }
      const bool longVr = LongVr(element.vr);
      element.value = pos + (longVr ? 12 : 8);
      if (!m_Source.Number(pos + (longVr ? 8 : 6), longVr ? 4 : 2, syntax.big, length))
      {
        return false;
      }
    }
    element.length = static_cast<std::uint32_t>(length);
    return true;
  }

  // The elements from pos up to end (or to a delimiter, for an item of undefined length).
  Walked DataSet(Bytes & pos, Bytes end, Syntax syntax, int depth)
  {
    if (depth > kDeepestNesting)
    {
      return Walked::Unknown;
    }
    while (pos < end)
    {
      Element element;
      if (!ElementAt(pos, syntax, element))
      {
        return Walked::Cut;
      }
      if (element.tag == kItemEnd || element.tag == kSequenceEnd)
      {
        pos = element.value;
        return Walked::Delimiter;
      }
      if (element.tag == kItem || (syntax.explicitVr && (element.tag >> 16) != 0xfffe && !KnownVr(element.vr)))
      {
        return Walked::Unknown;
      }
      if (depth == 0 && (element.tag == kPixelData || element.tag == kFloatPixelData || element.tag == kDoublePixelData))
      {
        m_Pixels = element;
        return Walked::Pixels;
      }
      if (element.length == kUndefinedLength)
      {
        // A sequence; one of unknown content (UN) holds an implicit little-endian data set.
        const Syntax inside = std::strncmp(element.vr, "UN", 2) == 0 ? Syntax{ false, false } : syntax;
        pos = element.value;
        const Walked walked = element.tag == kPixelData ? Fragments(pos) : Sequence(pos, inside, depth + 1);
        if (walked != Walked::End)
        {
          return walked;
        }
        continue;
      }
      if (!m_Source.Holds(element.value, element.length))
      {
        return Walked::Cut;
      }
      if (depth == 0)
      {
        Remember(element, syntax);
      }
      pos = element.value + element.length;
    }
    return Walked::End;
  }

  // The items of a sequence of undefined length, up to its delimiter.
  Walked Sequence(Bytes & pos, const Syntax & syntax, int depth)
  {
    for (;;)
    {
      Element item;
      if (!ElementAt(pos, syntax, item))
      {
        return Walked::Cut;
      }
      pos = item.value;
      if (item.tag == kSequenceEnd)
      {
        return Walked::End;
      }
      if (item.tag != kItem)
      {
        return Walked::Unknown;
      }
      if (item.length != kUndefinedLength)
      {
        if (!m_Source.Holds(pos, item.length))
        {
          return Walked::Cut;
        }
        pos += item.length;
        continue;
      }
      const Walked walked = DataSet(pos, m_Source.Size(), syntax, depth);
      if (walked != Walked::Delimiter)
      {
        return walked == Walked::End ? Walked::Cut : walked;
      }
    }
  }

  // The fragments of encapsulated pixel data, up to its sequence delimiter; pos is left where
  // the data ends, or where the file would have to hold the next fragment.
  Walked Fragments(Bytes & pos)
  {
    const Syntax little;
    for (;;)
    {
      Element fragment;
      if (!ElementAt(pos, little, fragment))
      {
        pos += 8;
        return Walked::Cut;
      }
      if (fragment.tag == kSequenceEnd)
      {
        pos = fragment.value;
        return Walked::End;
      }
      if (fragment.tag != kItem || fragment.length == kUndefinedLength)
      {
        return Walked::Unknown;
      }
      pos = fragment.value + fragment.length;
      if (!m_Source.Holds(fragment.value, fragment.length))
      {
        return Walked::Cut;
      }
    }
  }

  void Remember(const Element & element, const Syntax & syntax)
  {
    std::uint64_t value = 0;
    const bool number = element.length == 2 && m_Source.Number(element.value, 2, syntax.big, value);
    switch (element.tag)
    {
      case kSamples:
        m_Samples = number ? static_cast<Bytes>(value) : m_Samples;
        break;
      case kRows:
        m_Rows = number ? static_cast<Bytes>(value) : m_Rows;
        break;
      case kColumns:
        m_Columns = number ? static_cast<Bytes>(value) : m_Columns;
        break;
      case kBitsAllocated:
        m_Bits = number ? static_cast<Bytes>(value) : m_Bits;
        break;
      case kFrames:
        m_Frames = std::max(1L, std::atol(m_Source.Text(element.value, std::min<Bytes>(element.length, 32)).c_str()));
        break;
      case kPhotometric:
        m_Photometric = m_Source.Text(element.value, std::min<Bytes>(element.length, 32));
        break;
      case kTransferSyntax:
        m_TransferSyntax = m_Source.Text(element.value, std::min<Bytes>(element.length, 64));
        m_TransferSyntax.erase(m_TransferSyntax.find_last_not_of(std::string(" \0", 2)) + 1);
        break;
      default:
        break;
    }
  }

  // The bytes of uncompressed pixel data that the image attributes declare; 0 when unknown.
  Bytes DeclaredPixelBytes() const
  {
    if (m_Rows <= 0 || m_Columns <= 0 || m_Bits <= 0 || m_Photometric.find("42") != std::string::npos)
    {
      return 0;
    }
    const Bytes bits = Product({ m_Rows, m_Columns, m_Frames, m_Samples, m_Bits });
    return bits / 8 + (bits % 8 != 0 ? 1 : 0);
  }

  Source & m_Source;
  Element m_Pixels;
  std::string m_TransferSyntax;
  std::string m_Photometric;
  Bytes m_Rows = 0;
  Bytes m_Columns = 0;
  Bytes m_Frames = 1;
  Bytes m_Samples = 1;
  Bytes m_Bits = 0;
};

// Whether the file starts as a bare DICOM data set in syntax does: two elements of the file
// meta or identification groups in ascending order, each of a known representation (or a
// short implicit length) and wholly in the file.
bool
BareDataSet(DicomWalk & walk, const Syntax & syntax)
{
  Bytes pos = 0;
  std::uint32_t last = 0;
  for (int i = 0; i < 2; ++i)
  {
    Element element;
    if (!walk.ElementAt(pos, syntax, element) || element.tag <= last ||
        !walk.m_Source.Holds(element.value, element.length))
    {
      return false;
    }
    const std::uint32_t group = element.tag >> 16;
    if ((group != 0x0002 && group != 0x0008) || (syntax.explicitVr ? !KnownVr(element.vr) : element.length > 1024))
    {
      return false;
    }
    last = element.tag;
    pos = element.value + element.length;
  }
  return true;
}

DeclaredLength
DicomDeclared(Source & source, bool bareAllowed)
{
  DicomWalk walk(source);
  Bytes pos = 0;
  const bool preamble = source.Text(kPreamble, 4) == "DICM";
  Syntax syntax;
  if (preamble)
  {
    pos = kPreamble + 4;
  }
  else if (!bareAllowed)
  {
    return DeclaredLength();
  }
  else
  {
    // A bare data set, little endian as the reader takes it: its syntax from its first elements.
    const Syntax candidates[] = { { true, false }, { false, false } };
    const Syntax * found = std::find_if(std::begin(candidates), std::end(candidates),
                                        [&](const Syntax & candidate) { return BareDataSet(walk, candidate); });
    if (found == std::end(candidates))
    {
      return DeclaredLength();
    }
    syntax = *found;
  }
  // The file meta group, explicit little endian, names the data set's transfer syntax.
  Element element;
  const Syntax meta;
  while (walk.ElementAt(pos, meta, element) && (element.tag >> 16) == 0x0002)
  {
    if (element.length == kUndefinedLength || !source.Holds(element.value, element.length))
    {
      return HeaderCut(source);
    }
    walk.Remember(element, meta);
    pos = element.value + element.length;
  }
  const std::string & transfer = walk.m_TransferSyntax;
  if (transfer == "1.2.840.10008.1.2.1.99")
  {
    return DeclaredLength(); // deflated: its length is the inflater's
  }
  const bool encapsulated = !transfer.empty() && transfer != "1.2.840.10008.1.2" && transfer != "1.2.840.10008.1.2.1" &&
                            transfer != "1.2.840.10008.1.2.2";
  if (preamble)
  {
    syntax.big = transfer == "1.2.840.10008.1.2.2";
    // Some writers name one syntax and write the other: the first element tells.
    Element first;
    syntax.explicitVr = !walk.ElementAt(pos, { true, syntax.big }, first) || KnownVr(first.vr);
  }
  const Walked walked = walk.DataSet(pos, source.Size(), syntax, 0);
  if (walked == Walked::Cut)
  {
    return HeaderCut(source);
  }
  if (walked == Walked::End && walk.m_Rows > 0 && walk.m_Columns > 0)
  {
    // Whole elements up to the end, and no pixel data among them.
    DeclaredLength length = HeaderCut(source);
    length.noPixels = true;
    return length;
  }
  if (walked != Walked::Pixels)
  {
    return DeclaredLength();
  }
  const Element & pixels = walk.m_Pixels;
  if (pixels.length != kUndefinedLength)
  {
    const Bytes declared = encapsulated || pixels.tag != kPixelData ? 0 : walk.DeclaredPixelBytes();
    DeclaredLength length = Declared(source, pixels.value, std::max<Bytes>(pixels.length, declared));
    // The element itself may say it holds less than its image.
    length.held = std::min<Bytes>(length.held, pixels.length);
    return length;
  }
  Bytes end = pixels.value;
  const Walked fragments = walk.Fragments(end);
  if (fragments == Walked::Unknown)
  {
    return DeclaredLength();
  }
  return Declared(source, pixels.value, end - pixels.value);
}

// ---- netCDF (MINC1) ----

constexpr std::uint64_t kNcDimension = 10;
constexpr std::uint64_t kNcVariable = 11;
constexpr std::uint64_t kNcAttribute = 12;
constexpr std::uint64_t kNcStreaming = 0xffffffff;

Bytes
NcTypeBytes(std::uint64_t type)
{
  switch (type)
  {
    case 1: // byte
    case 2: // char
      return 1;
    case 3: // short
      return 2;
    case 4: // int
    case 5: // float
      return 4;
    case 6: // double
      return 8;
    default:
      return 0;
  }
}

Bytes
Padded(Bytes count)
{
  return (count + 3) / 4 * 4;
}

class NetCdf
{
public:
  NetCdf(Source & source, bool offsets64)
    : m_Source(source)
    , m_Offsets64(offsets64)
  {}

  bool Number(std::uint64_t & value, int bytes = 4)
  {
    const bool read = m_Source.Number(m_Pos, bytes, true, value);
    m_Pos += bytes;
    return read;
  }
  bool Skip(Bytes count)
  {
    m_Pos += count;
    return m_Source.Holds(0, m_Pos);
  }
  bool Name()
  {
    std::uint64_t length = 0;
    return Number(length) && Skip(Padded(static_cast<Bytes>(length)));
  }
  // A list's tag and count; an absent list is two zeros.
  bool List(std::uint64_t tag, std::uint64_t & count)
  {
    std::uint64_t found = 0;
    return Number(found) && Number(count) && (found == tag || (found == 0 && count == 0));
  }
  bool Attributes()
  {
    std::uint64_t count = 0;
    if (!List(kNcAttribute, count))
    {
      return false;
    }
    for (std::uint64_t i = 0; i < count; ++i)
    {
      std::uint64_t type = 0;
      std::uint64_t values = 0;
      if (!Name() || !Number(type) || !Number(values) || NcTypeBytes(type) == 0 ||
          !Skip(Padded(Product({ static_cast<Bytes>(values), NcTypeBytes(type) }))))
      {
        return false;
      }
    }
    return true;
  }

  Source & m_Source;
  bool m_Offsets64;
  Bytes m_Pos = 8;
};

struct NcVariable
{
  bool record = false;
  Bytes bytes = 0; // of one record, or of the whole variable
  Bytes begin = 0;
};

DeclaredLength
NetCdfDeclared(Source & source, bool offsets64)
{
  NetCdf header(source, offsets64);
  std::uint64_t records = 0;
  std::uint64_t count = 0;
  header.m_Pos = 4;
  if (!header.Number(records) || !header.List(kNcDimension, count))
  {
    return HeaderCut(source);
  }
  std::vector<Bytes> dimensions;
  for (std::uint64_t i = 0; i < count; ++i)
  {
    std::uint64_t size = 0;
    if (!header.Name() || !header.Number(size))
    {
      return HeaderCut(source);
    }
    dimensions.push_back(static_cast<Bytes>(size));
  }
  if (!header.Attributes() || !header.List(kNcVariable, count))
  {
    return HeaderCut(source);
  }
  std::vector<NcVariable> variables;
  for (std::uint64_t i = 0; i < count; ++i)
  {
    std::uint64_t axes = 0;
    if (!header.Name() || !header.Number(axes))
    {
      return HeaderCut(source);
    }
    NcVariable variable;
    variable.bytes = 1;
    for (std::uint64_t axis = 0; axis < axes; ++axis)
    {
      std::uint64_t id = 0;
      if (!header.Number(id))
      {
        return HeaderCut(source);
      }
      if (id >= dimensions.size())
      {
        return DeclaredLength();
      }
      const bool recordAxis = axis == 0 && dimensions[id] == 0;
      variable.record = variable.record || recordAxis;
      variable.bytes = recordAxis ? variable.bytes : Product({ variable.bytes, dimensions[id] });
    }
    std::uint64_t type = 0;
    std::uint64_t vsize = 0; // padded, and clipped for large variables: the sizes tell
    std::uint64_t begin = 0;
    if (!header.Attributes() || !header.Number(type) || !header.Number(vsize) ||
        !header.Number(begin, offsets64 ? 8 : 4))
    {
      return HeaderCut(source);
    }
    if (NcTypeBytes(type) == 0)
    {
      return DeclaredLength();
    }
    variable.bytes = Product({ variable.bytes, NcTypeBytes(type) });
    variable.begin = static_cast<Bytes>(begin);
    variables.push_back(variable);
  }
  // One record holds each record variable's part, padded, or the only one's unpadded.
  const Bytes recordVariables =
    std::count_if(variables.begin(), variables.end(), [](const NcVariable & v) { return v.record; });
  Bytes recordBytes = 0;
  for (const NcVariable & variable : variables)
  {
    recordBytes += variable.record ? (recordVariables == 1 ? variable.bytes : Padded(variable.bytes)) : 0;
  }
  // The file must reach the end of the furthest variable.
  Bytes furthest = 0;
  for (const NcVariable & variable : variables)
  {
    Bytes extent = variable.bytes;
    if (variable.record)
    {
      if (records == kNcStreaming || records == 0)
      {
        continue;
      }
      extent = Product({ static_cast<Bytes>(records) - 1, recordBytes }) + variable.bytes;
    }
    furthest = std::max(furthest, std::min(variable.begin + extent, kBeyondAnyFile));
  }
  DeclaredLength length = Declared(source, 0, furthest);
  length.wholeFile = true;
  return length;
}

// ---- HDF5 ----

const char kHdf5Signature[] = "\x89HDF\r\n\x1a\n";
constexpr Bytes kHdf5SignatureBytes = 8;
constexpr Bytes kHdf5FirstBlock = 512;

// Where the superblock begins: at 0, 512, 1024, 2048 ...; -1 when the signature is nowhere.
Bytes
Hdf5Superblock(Source & source)
{
  for (Bytes at = 0; source.Holds(at, kHdf5SignatureBytes); at = at == 0 ? kHdf5FirstBlock : 2 * at)
  {
    if (source.Text(at, kHdf5SignatureBytes) == std::string(kHdf5Signature, kHdf5SignatureBytes))
    {
      return at;
    }
  }
  return -1;
}

DeclaredLength
Hdf5Declared(Source & source, Bytes superblock)
{
  std::uint64_t version = 0;
  if (!source.Number(superblock + 8, 1, false, version))
  {
    return HeaderCut(source);
  }
  // Versions 0 and 1: the addresses follow 16 (20) bytes of versions, sizes and tree ranks;
  // 2 and 3: four bytes. The end-of-file address is the third.
  const Bytes sizesAt = superblock + (version < 2 ? 13 : 9);
  const Bytes addressesAt = superblock + (version == 0 ? 24 : version == 1 ? 28 : 12);
  std::uint64_t offsetBytes = 0;
  if (version > 3)
  {
    return DeclaredLength();
  }
  if (!source.Number(sizesAt, 1, false, offsetBytes))
  {
    return HeaderCut(source);
  }
  if (offsetBytes != 2 && offsetBytes != 4 && offsetBytes != 8)
  {
    return DeclaredLength();
  }
  const int width = static_cast<int>(offsetBytes);
  std::uint64_t end = 0;
  if (!source.Number(addressesAt + 2 * width, width, false, end))
  {
    return HeaderCut(source);
  }
  if (end == std::numeric_limits<std::uint64_t>::max() >> (64 - 8 * width))
  {
    return DeclaredLength(); // undefined
  }
  DeclaredLength length = Declared(source, 0, static_cast<Bytes>(std::min<std::uint64_t>(end, kBeyondAnyFile)));
  length.wholeFile = true;
  return length;
}

// ---- MRC ----

constexpr Bytes kMrcHeaderBytes = 1024;
constexpr Bytes kMrcExtendedAt = 92;
constexpr Bytes kMrcMapAt = 208;

// The bytes of a voxel of an MRC mode; 0 for a mode the check does not know.
Bytes
MrcModeBytes(std::int64_t mode)
{
  switch (mode)
  {
    case 0:
      return 1;
    case 1:
    case 6:
      return 2;
    case 2:
    case 3:
      return 4;
    case 4:
      return 8;
    case 16:
      return 3;
    default:
      return 0;
  }
}

DeclaredLength
MrcDeclared(Source & source)
{
  if (source.Size() < kMrcHeaderBytes)
  {
    return HeaderCut(source);
  }
  // In either byte order: the one whose sizes and mode make sense.
  for (const bool big : { false, true })
  {
    std::uint64_t raw[4] = {};
    std::uint64_t extended = 0;
    for (int i = 0; i < 4; ++i)
    {
      source.Number(4 * i, 4, big, raw[i]);
    }
    source.Number(kMrcExtendedAt, 4, big, extended);
    const auto value = [](std::uint64_t number) { return static_cast<std::int64_t>(static_cast<std::int32_t>(number)); };
    const Bytes voxel = MrcModeBytes(value(raw[3]));
    if (voxel == 0 || value(raw[0]) < 1 || value(raw[1]) < 1 || value(raw[2]) < 1 || value(extended) < 0)
    {
      continue;
    }
    return Declared(source, kMrcHeaderBytes + value(extended),
                    Product({ value(raw[0]), value(raw[1]), value(raw[2]), voxel }));
  }
  return DeclaredLength();
}

// ---- BioRad ----

constexpr Bytes kBioRadHeaderBytes = 76;
constexpr Bytes kBioRadFileIdAt = 54;
constexpr std::uint64_t kBioRadFileId = 12345;

DeclaredLength
BioRadDeclared(Source & source)
{
  std::uint64_t id = 0;
  if (!source.Number(kBioRadFileIdAt, 2, false, id) || id != kBioRadFileId)
  {
    return source.Size() < kBioRadHeaderBytes ? HeaderCut(source) : DeclaredLength();
  }
  if (source.Size() < kBioRadHeaderBytes)
  {
    return HeaderCut(source);
  }
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  std::uint64_t npic = 0;
  std::uint64_t byteFormat = 0;
  source.Number(0, 2, false, nx);
  source.Number(2, 2, false, ny);
  source.Number(4, 2, false, npic);
  source.Number(14, 2, false, byteFormat);
  return Declared(source, kBioRadHeaderBytes,
                  Product({ static_cast<Bytes>(nx), static_cast<Bytes>(ny), static_cast<Bytes>(npic),
                            byteFormat == 1 ? 1 : 2 }));
}

// ---- Stimulate ----

Bytes
StimulateTypeBytes(const std::string & type)
{
  const std::pair<const char *, Bytes> types[] = { { "BYTE", 1 }, { "WORD", 2 }, { "LWORD", 4 }, { "REAL", 4 },
                                                   { "COMPLEX", 8 } };
  for (const auto & known : types)
  {
    if (type == known.first)
    {
      return known.second;
    }
  }
  return 0;
}

DeclaredLength
StimulateDeclared(const std::string & name)
{
  const bool header = HasSuffix(name, ".spr");
  const std::string spr = header ? name : CompanionOf(name);
  const std::string sdt = header ? CompanionOf(name) : name;
  const std::string head = ReadHead(spr);
  std::string dims;
  std::string type;
  if (!HeaderValue(head, "dim", dims) || !HeaderValue(head, "dataType", type) || StimulateTypeBytes(type) == 0)
  {
    return DeclaredLength();
  }
  std::istringstream sizes(dims);
  Bytes needed = StimulateTypeBytes(type);
  Bytes size = 0;
  while (sizes >> size)
  {
    needed = Product({ needed, size });
  }
  Source data(sdt);
  DeclaredLength length = Declared(data, 0, needed);
  length.dataFile = sdt;
  length.held = FileBytes(sdt) < 0 ? -1 : length.held;
  return length;
}

// ---- JPEG 2000 ----

const unsigned char kJp2Signature[12] = { 0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0d, 0x0a, 0x87, 0x0a };
constexpr std::uint64_t kCodestreamBox = 0x6a703263; // "jp2c"
constexpr std::uint64_t kSoc = 0xff4f;
constexpr std::uint64_t kSiz = 0xff51;
constexpr std::uint64_t kSot = 0xff90;
constexpr std::uint64_t kEoc = 0xffd9;

// A codestream from start up to at most end: its main header's marker segments, then its
// tile-parts by their lengths, up to the end-of-codestream marker.
DeclaredLength
CodestreamDeclared(Source & source, Bytes start, Bytes end)
{
  Bytes pos = start + 2;
  std::uint64_t marker = 0;
  std::uint64_t length = 0;
  // The main header, up to the first tile-part.
  for (;;)
  {
    if (!source.Number(pos, 2, true, marker) || !source.Number(pos + 2, 2, true, length) || pos + 4 > end)
    {
      return HeaderCut(source);
    }
    if (marker == kSot)
    {
      break;
    }
    if ((marker >> 8) != 0xff || length < 2)
    {
      return DeclaredLength();
    }
    pos += 2 + static_cast<Bytes>(length);
  }
  for (;;)
  {
    if (pos + 2 > end)
    {
      return Declared(source, start, pos + 2 - start); // no end marker
    }
    source.Number(pos, 2, true, marker);
    if (marker == kEoc)
    {
      return Declared(source, start, pos + 2 - start);
    }
    std::uint64_t tilePart = 0;
    if (marker != kSot)
    {
      return DeclaredLength();
    }
    if (!source.Number(pos + 6, 4, true, tilePart) || pos + 10 > end)
    {
      return Declared(source, start, pos + 12 - start);
    }
    if (tilePart == 0)
    {
      // The last tile-part runs to the end marker at the end of the codestream.
      source.Number(end - 2, 2, true, marker);
      return Declared(source, start, marker == kEoc ? end - start : end - start + 2);
    }
    if (tilePart < 12)
    {
      return DeclaredLength();
    }
    pos += static_cast<Bytes>(tilePart);
    if (pos > end)
    {
      DeclaredLength cut = Declared(source, start, pos + 2 - start);
      cut.held = std::min(cut.held, end - start);
      return cut;
    }
  }
}

DeclaredLength
Jp2Declared(Source & source)
{
  Bytes pos = 0;
  while (pos < source.Size())
  {
    std::uint64_t box = 0;
    std::uint64_t type = 0;
    if (!source.Number(pos, 4, true, box) || !source.Number(pos + 4, 4, true, type))
    {
      return HeaderCut(source);
    }
    Bytes headerBytes = 8;
    if (box == 1)
    {
      if (!source.Number(pos + 8, 8, true, box))
      {
        return HeaderCut(source);
      }
      headerBytes = 16;
    }
    const Bytes boxEnd = box == 0 ? source.Size() : pos + std::min<Bytes>(static_cast<Bytes>(box), kBeyondAnyFile);
    if (box != 0 && static_cast<Bytes>(box) < headerBytes)
    {
      return DeclaredLength();
    }
    if (boxEnd > source.Size())
    {
      return type == kCodestreamBox ? Declared(source, pos, boxEnd - pos) : HeaderCut(source);
    }
    if (type == kCodestreamBox)
    {
      return CodestreamDeclared(source, pos + headerBytes, boxEnd);
    }
    pos = boxEnd;
  }
  return HeaderCut(source); // no codestream
}
} // namespace

DeclaredLength
DeclaredLengthOf(const std::string & name)
{
  Source source(name);
  const Format * format = FormatOf(name);
  const Layout layout = format == nullptr ? Layout::None : format->layout;
  DeclaredLength length;
  // A linked format's name: none of the plugin's readers takes the file.
  if (format != nullptr && layout < Layout::Dicom)
  {
    return length;
  }
  const std::string head = source.Text(0, 12);
  std::uint64_t start = 0;
  source.Number(0, 4, true, start);
  if (layout == Layout::Stimulate)
  {
    return StimulateDeclared(name);
  }
  // The MRC reader takes a file of another name by its "MAP " stamp (where a DICOM file has none).
  if (layout == Layout::Mrc ||
      (format == nullptr && source.Text(kMrcMapAt, 4) == "MAP " && source.Text(kPreamble, 4) != "DICM"))
  {
    length = MrcDeclared(source);
  }
  else if (layout == Layout::BioRad)
  {
    length = BioRadDeclared(source);
  }
  else if (head.compare(0, 4, std::string("CDF\x01", 4)) == 0 || head.compare(0, 4, std::string("CDF\x02", 4)) == 0)
  {
    length = NetCdfDeclared(source, head[3] == 2);
  }
  else if (Hdf5Superblock(source) >= 0)
  {
    length = Hdf5Declared(source, Hdf5Superblock(source));
  }
  else if (head.size() == 12 && std::memcmp(head.data(), kJp2Signature, 12) == 0)
  {
    length = Jp2Declared(source);
  }
  else if (start == ((kSoc << 16) | kSiz))
  {
    length = CodestreamDeclared(source, 0, source.Size());
  }
  else
  {
    // A bare data set is taken by the DICOM reader whatever its name, but none of the linked formats'.
    length = DicomDeclared(source, format == nullptr || layout == Layout::Dicom);
  }
  if (length.known && length.dataFile.empty())
  {
    length.dataFile = name;
  }
  return length;
}
} // namespace formats
