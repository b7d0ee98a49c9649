#ifndef VOXELMERE_HEADER_READ_H
#define VOXELMERE_HEADER_READ_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "itkImageIOBase.h"

// What the program and its helper (voxelmere-probe) share: the geometry check made on a
// header, the messages they exchange, and the header record that crosses between them.

// Whether io's spacing, origin and direction are all finite, and the refusal's text when not.
bool FiniteGeometry(itk::ImageIOBase * io);
extern const char * const kNonFiniteGeometry;

// Why a file that another program wrote while it was read is refused.
extern const char * const kChangedWhileRead;

// file beside the running executable.
std::string BesideExecutable(const char * file);

// The formats only the plugin voxelmere-formats.so reads and writes, as a user knows them.
extern const char * const kPluginFormats;

namespace probe
{
// The helper finds its end of the connection on this descriptor.
constexpr int kSocket = 3;

// A header read that takes longer than this is taken to spin. It guards against hangs, not
// slowness: an HDF5 write of a small volume took up to 24 s on a machine loaded five times over.
constexpr int kTimeLimitMilliseconds = 60000;

// The time a read or a write of the voxels may take: a header's limit and a second for
// every MB.
int VoxelTimeLimitMilliseconds(double bytes, int headerLimit = kTimeLimitMilliseconds);

// The helper is started with the program's build identifier as its argument. It says
// kReady once it has set up (kOtherBuild, and ends, when the identifiers differ), then
// answers each request with a verdict followed by the request's number; some verdicts
// carry more (below). After any verdict but kFinished, kPluginHeader, kVoxelsRead and
// kWritten the helper ends.
constexpr char kReady = 'R';
constexpr char kOtherBuild = 'B';
// Header reads: kFinished, a clean read by a linked image IO; kPluginHeader and a header
// record, a clean read by one of the plugin's or of a format whose voxels the helper reads
// (formats::VoxelsInHelper); kNotFinite; kRefused (the toolkit threw, or has no image IO for
// the file).
constexpr char kFinished = 'F';
constexpr char kPluginHeader = 'P';
constexpr char kNotFinite = 'N';
constexpr char kRefused = 'E';
// Voxel reads: kVoxelsRead, a header record and the voxels' memory file; writes: kWritten
// once the writer and its image IO are gone. kFailed and a text: the toolkit's reason.
constexpr char kVoxelsRead = 'D';
constexpr char kWritten = 'W';
constexpr char kFailed = 'X';
// Said while a request is being served: the plugin is about to be opened (kOpening), is open
// (kOpened), or was not used, with a text why (kPluginRefused); the request's own verdict follows.
constexpr char kOpening = 'O';
constexpr char kOpened = 'L';
constexpr char kPluginRefused = 'Q';

constexpr std::uint32_t kLongestName = 65536;
constexpr std::uint32_t kLongestText = 1u << 24;

// The helper's message: a verdict (or kReady) and the number of the request it answers,
// five bytes on the wire.
struct Message
{
  char verdict = 0;
  std::uint32_t request = 0;
};
constexpr std::size_t kMessageBytes = 1 + sizeof(std::uint32_t);

// Sends message whole; false when the other end is gone.
bool SendMessage(int fd, const Message & message);
// Reads one whole message; false when the other end is gone.
bool ReadMessage(int fd, Message & message);

// What a request asks.
constexpr char kReadHeader = 'H';
constexpr char kReadVoxels = 'V';
constexpr char kWriteVoxels = 'W';

// The program's request: its number, what it asks, the pixel type of a voxel read or write
// ('f' float, 's' unsigned short, 'c' unsigned char), the time it may take, whether the
// plugin may be opened, the file name (at most kLongestName bytes) and, for a write, the
// image's header record (the voxels' memory file follows it on the socket).
struct Request
{
  std::uint32_t number = 0;
  char kind = kReadHeader;
  char pixel = 'f';
  std::uint32_t seconds = kTimeLimitMilliseconds / 1000;
  bool plugin = true;
  std::string name;
  std::string record;
};
bool SendRequest(int fd, const Request & request);
// False when the other end is gone or the name is longer than kLongestName.
bool ReadRequest(int fd, Request & request);

// A length and the bytes (at most kLongestText).
bool SendText(int fd, const std::string & text);
bool ReadText(int fd, std::string & text);

// Voxels cross in a memory file whose descriptor a marker byte carries; where no memory file
// can be made (a file size limit holds memory files too) they follow another marker on the
// socket itself. ReceiveVoxels gives the memory file's descriptor, kVoxelsFollow when the
// bytes follow on the socket, -1 when neither came.
constexpr int kVoxelsFollow = -2;
bool SendVoxels(int fd, const void * data, std::size_t bytes);
bool SendMemoryFile(int fd, int descriptor);
int ReceiveVoxels(int fd);

// A header as the toolkit's image IO read it, or an image's own: what the program's checks
// and the image need, and the image's string metadata.
struct Header
{
  std::string io; // the image IO's class
  unsigned int dimensions = 3;
  std::vector<std::uint64_t> size = { 1, 1, 1 }; // every axis's (three for an image)
  double spacing[3] = { 1, 1, 1 };
  double origin[3] = {};
  double direction[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
  int component = 0;
  int pixel = 0;
  unsigned int components = 1;
  std::vector<std::pair<std::string, std::string>> strings;
};
// The voxel count and bytes of a record's three axes of voxels of pixelBytes; false when
// they overflow.
bool VoxelBytes(const Header & header, std::size_t pixelBytes, std::size_t & count, std::size_t & bytes);

std::string Encode(const Header & header);
// False when text is not a whole record.
bool Decode(const std::string & text, Header & header);

// The record of what io has read (the geometry of its first three axes).
Header HeaderOf(itk::ImageIOBase * io);

// A volume's size and geometry into its record; the record's image starts at index 0, so
// its origin is the place of the volume's first voxel.
template <typename TImage>
void
RecordGeometry(const TImage * image, Header & header)
{
  typename TImage::PointType first;
  image->TransformIndexToPhysicalPoint(image->GetBufferedRegion().GetIndex(), first);
  header.dimensions = 3;
  header.size.assign(3, 1);
  for (unsigned int axis = 0; axis < 3; ++axis)
  {
    header.size[axis] = image->GetBufferedRegion().GetSize(axis);
    header.spacing[axis] = image->GetSpacing()[axis];
    header.origin[axis] = first[axis];
    for (unsigned int other = 0; other < 3; ++other)
    {
      header.direction[3 * axis + other] = image->GetDirection()[axis][other];
    }
  }
}

// The record's size and geometry given to image, its region starting at index 0.
template <typename TImage>
void
TakeGeometry(const Header & header, TImage * image)
{
  typename TImage::SizeType size;
  typename TImage::SpacingType spacing;
  typename TImage::PointType origin;
  typename TImage::DirectionType direction;
  for (unsigned int axis = 0; axis < 3; ++axis)
  {
    size[axis] = header.size[axis];
    spacing[axis] = header.spacing[axis];
    origin[axis] = header.origin[axis];
    for (unsigned int other = 0; other < 3; ++other)
    {
      direction[axis][other] = header.direction[3 * axis + other];
    }
  }
  image->SetRegions(size);
  image->SetSpacing(spacing);
  image->SetOrigin(origin);
  image->SetDirection(direction);
}

// A whole send on a socket and a whole read from a socket or pipe, going on after signals;
// false when the other end is gone.
bool WriteAll(int fd, const void * data, std::size_t size);
bool ReadAll(int fd, void * data, std::size_t size);

} // namespace probe

#endif
