/*
 * Holds what the program and its helper share: the geometry check, the helper's path, and the wire
 * format they speak over a socket. Every transfer goes through WriteAll or ReadAll, which retry
 * after signals and fail once the other end is gone. Messages, requests and texts are built from
 * those calls in fixed field orders, and each Send function must stay in step with its Read
 * counterpart. Voxels cross as a memory file whose descriptor rides on a marker byte, or as plain
 * bytes after another marker. Headers cross as a record whose values Encode and Decode copy in the
 * machine's own layout.
 */
#include "files/HeaderRead.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "itkMetaDataObject.h"


const char * const kPluginFormats =
  "DICOM, MINC, HDF5, MRC, Bruker, BioRad, LSM, Stimulate, GE, Siemens Vision and JPEG 2000";

std::string
BesideExecutable(const char * file)
{
  char self[PATH_MAX];
  // readlink neither terminates nor reports truncation, so the returned length, not a terminator,
  // bounds the string; on failure the result is empty.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0)
  {
    return "";
  }
  const std::string path(self, static_cast<std::size_t>(length));
  // The kept prefix ends with its slash, so "/opt/v/voxelmere" and "voxelmere-probe" give
  // "/opt/v/voxelmere-probe".
  return path.substr(0, path.rfind('/') + 1) + file;
}

const char * const kChangedWhileRead =
  "it changed while it was read (another program wrote to it); load it again once it is written.";

const char * const kNonFiniteGeometry = "its spacing, origin or direction is not finite (NaN or infinite).";

bool
FiniteGeometry(itk::ImageIOBase * io)
{
  // Only the first three axes are checked, and only the top-left axes-by-axes block of the
  // direction.
  const unsigned int axes = std::min(io->GetNumberOfDimensions(), 3u);
  bool finite = true;
  for (unsigned int axis = 0; axis < axes; ++axis)
  {
    finite = finite && std::isfinite(io->GetSpacing(axis)) && std::isfinite(io->GetOrigin(axis));
    for (unsigned int other = 0; other < axes; ++other)
    {
      finite = finite && std::isfinite(io->GetDirection(axis)[other]);
    }
  }
  return finite;
}

namespace probe
{
namespace
{
// Moves size bytes through transfer (one send or read), going on after signals.
template <typename TByte, typename TTransfer>
bool
TransferAll(TByte * bytes, std::size_t size, TTransfer transfer)
{
  while (size > 0)
  {
    // A count of zero, meaning the peer closed or nothing moved, ends the loop as a failure
    // instead of spinning; an interrupted call moves nothing and is retried.
    const ssize_t done = transfer(bytes, size);
    if (done < 0 && errno == EINTR)
    {
      continue;
    }
    if (done <= 0)
    {
      return false;
    }
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}
} // namespace

bool
WriteAll(int fd, const void * data, std::size_t size)
{
  // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end the
  // program; ReadAll uses read so it also works on pipes.
  return TransferAll(static_cast<const char *>(data), size,
                     [fd](const char * bytes, std::size_t left) { return send(fd, bytes, left, MSG_NOSIGNAL); });
}

bool
ReadAll(int fd, void * data, std::size_t size)
{
  return TransferAll(static_cast<char *>(data), size,
                     [fd](char * bytes, std::size_t left) { return read(fd, bytes, left); });
}
bool
SendMessage(int fd, const Message & message)
{
  // The bytes are copied one by one rather than sending the struct, so its padding never reaches
  // the wire: verdict, then the four request bytes.
  char bytes[kMessageBytes] = { message.verdict };
  std::memcpy(bytes + 1, &message.request, sizeof(message.request));
  return WriteAll(fd, bytes, sizeof(bytes));
}

bool
ReadMessage(int fd, Message & message)
{
  char bytes[kMessageBytes];
  if (!ReadAll(fd, bytes, sizeof(bytes)))
  {
    return false;
  }
  message.verdict = bytes[0];
  std::memcpy(&message.request, bytes + 1, sizeof(message.request));
  return true;
}
bool
SendRequest(int fd, const Request & request)
{
  const std::uint32_t length = static_cast<std::uint32_t>(request.name.size());
  const char flags[3] = { request.kind, request.pixel, static_cast<char>(request.plugin) };
  // The field order here must match ReadRequest exactly; the record follows only for writes.
  return WriteAll(fd, &request.number, sizeof(request.number)) && WriteAll(fd, flags, sizeof(flags)) &&
         WriteAll(fd, &request.seconds, sizeof(request.seconds)) && WriteAll(fd, &length, sizeof(length)) &&
         WriteAll(fd, request.name.data(), request.name.size()) &&
         (request.kind != kWriteVoxels || SendText(fd, request.record));
}

bool
ReadRequest(int fd, Request & request)
{
  std::uint32_t length = 0;
  char flags[3];
  if (!ReadAll(fd, &request.number, sizeof(request.number)) || !ReadAll(fd, flags, sizeof(flags)) ||
      !ReadAll(fd, &request.seconds, sizeof(request.seconds)) || !ReadAll(fd, &length, sizeof(length)) ||
      length > kLongestName)
  {
    return false;
  }
  request.kind = flags[0];
  request.pixel = flags[1];
  // Any nonzero byte reads as true.
  request.plugin = flags[2] != 0;
  request.name.assign(length, '\0');
  return ReadAll(fd, &request.name[0], length) && (request.kind != kWriteVoxels || ReadText(fd, request.record));
}

bool
SendText(int fd, const std::string & text)
{
  // A longer text is cut to kLongestText bytes, so ReadText's own limit still accepts it.
  const std::uint32_t length = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), kLongestText));
  return WriteAll(fd, &length, sizeof(length)) && WriteAll(fd, text.data(), length);
}

bool
ReadText(int fd, std::string & text)
{
  std::uint32_t length = 0;
  if (!ReadAll(fd, &length, sizeof(length)) || length > kLongestText)
  {
    return false;
  }
  text.assign(length, '\0');
  // An empty text reads no bytes.
  return length == 0 || ReadAll(fd, &text[0], length);
}

namespace
{
constexpr char kMemoryFileMarker = 'M';
constexpr char kBytesMarker = 'S';

// bytes of data in a fresh memory file (close-on-exec); -1 when it cannot be made.
int
MemoryFile(const void * data, std::size_t bytes)
{
  // Close-on-exec keeps the descriptor out of any process started later; the receiver gets its own
  // copy through the socket.
  const int file = memfd_create("voxelmere-voxels", MFD_CLOEXEC);
  // ftruncate sizes the file first, and a file size limit can make it fail, which sends the bytes
  // on the socket instead.
  if (file < 0 || ftruncate(file, static_cast<off_t>(bytes)) != 0)
  {
    if (file >= 0)
    {
      close(file);
    }
    return -1;
  }
  const char * from = static_cast<const char *>(data);
  std::size_t done = 0;
  while (done < bytes)
  {
    const ssize_t wrote = pwrite(file, from + done, bytes - done, static_cast<off_t>(done));
    if (wrote <= 0)
    {
      close(file);
      return -1;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return file;
}
} // namespace

bool
SendMemoryFile(int fd, int descriptor)
{
  char byte = kMemoryFileMarker;
  iovec part = { &byte, 1 };
  // The control buffer is aligned for cmsghdr and sized for exactly one descriptor.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message = {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  cmsghdr * carried = CMSG_FIRSTHDR(&message);
  carried->cmsg_level = SOL_SOCKET;
  carried->cmsg_type = SCM_RIGHTS;
  carried->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(carried), &descriptor, sizeof(int));
  ssize_t sent;
  do
  {
    sent = sendmsg(fd, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // Only the single marker byte is the payload, so a whole send is one byte.
  return sent == 1;
}

bool
SendVoxels(int fd, const void * data, std::size_t bytes)
{
  const int file = MemoryFile(data, bytes);
  if (file >= 0)
  {
    const bool sent = SendMemoryFile(fd, file);
    // The receiver holds its own duplicate once sendmsg succeeds, so this end closes its copy
    // either way.
    close(file);
    return sent;
  }
  return WriteAll(fd, &kBytesMarker, 1) && WriteAll(fd, data, bytes);
}

int
ReceiveVoxels(int fd)
{
  char byte = 0;
  iovec part = { &byte, 1 };
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message = {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  ssize_t received;
  do
  {
    // The received descriptor is made close-on-exec as it arrives.
    received = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
  } while (received < 0 && errno == EINTR);
  if (received == 1 && byte == kBytesMarker)
  {
    // kVoxelsFollow (-2) differs from -1, so the caller knows to read the bytes from the socket
    // itself.
    return kVoxelsFollow;
  }
  cmsghdr * carried = received == 1 ? CMSG_FIRSTHDR(&message) : nullptr;
  // Anything but exactly one SOL_SOCKET descriptor is refused.
  if (carried == nullptr || carried->cmsg_level != SOL_SOCKET || carried->cmsg_type != SCM_RIGHTS ||
      carried->cmsg_len != CMSG_LEN(sizeof(int)))
  {
    return -1;
  }
  int descriptor = -1;
  std::memcpy(&descriptor, CMSG_DATA(carried), sizeof(int));
  return descriptor;
}

int
VoxelTimeLimitMilliseconds(double bytes, int headerLimit)
{
  // bytes / 1e3 adds one millisecond per kilobyte, a second per MB: 100 MB gives 60000 + 100000 =
  // 160000 ms. The limit is capped at 3.6e6 ms.
  return static_cast<int>(std::min(headerLimit + bytes / 1e3, 3.6e6));
}

namespace
{
template <typename T>
void
Put(std::string & text, const T & value)
{
  // Values go in as raw bytes, so Decode must take the same types in the same order.
  text.append(reinterpret_cast<const char *>(&value), sizeof(value));
}

void
PutText(std::string & text, const std::string & part)
{
  Put(text, static_cast<std::uint32_t>(part.size()));
  text += part;
}

// Takes values from the front of a record; false once it has run out.
struct Taker
{
  const std::string & text;
  std::size_t at = 0;

  template <typename T>
  bool Take(T & value)
  {
    // at never passes text.size(), because it only advances after this check, so the subtraction
    // cannot wrap.
    if (text.size() - at < sizeof(value))
    {
      return false;
    }
    std::memcpy(&value, text.data() + at, sizeof(value));
    at += sizeof(value);
    return true;
  }

  bool TakeText(std::string & part)
  {
    std::uint32_t length = 0;
    if (!Take(length) || text.size() - at < length)
    {
      return false;
    }
    part.assign(text, at, length);
    at += length;
    return true;
  }
};
} // namespace

bool
VoxelBytes(const Header & header, std::size_t pixelBytes, std::size_t & count, std::size_t & bytes)
{
  count = 1;
  // A record with fewer than three sizes is refused like an overflow; axes past the third are not
  // counted.
  bool overflow = header.size.size() < 3;
  for (std::size_t axis = 0; axis < 3 && !overflow; ++axis)
  {
    // 512 x 512 x 300 voxels of 4-byte floats give a count of 78,643,200 and 314,572,800 bytes.
    overflow = __builtin_mul_overflow(count, static_cast<std::size_t>(header.size[axis]), &count);
  }
  overflow = overflow || __builtin_mul_overflow(count, pixelBytes, &bytes) || bytes > PTRDIFF_MAX;
  if (overflow)
  {
    // Both outputs are zeroed so a failed check leaves no partial product.
    count = 0;
    bytes = 0;
  }
  return !overflow;
}

std::string
Encode(const Header & header)
{
  std::string text;
  PutText(text, header.io);
  Put(text, header.dimensions);
  Put(text, static_cast<std::uint32_t>(header.size.size()));
  for (const std::uint64_t size : header.size)
  {
    Put(text, size);
  }
  Put(text, header.spacing);
  Put(text, header.origin);
  Put(text, header.direction);
  Put(text, header.component);
  Put(text, header.pixel);
  Put(text, header.components);
  Put(text, static_cast<std::uint32_t>(header.strings.size()));
  for (const auto & entry : header.strings)
  {
    PutText(text, entry.first);
    PutText(text, entry.second);
  }
  return text;
}

bool
Decode(const std::string & text, Header & header)
{
  Taker taker{ text };
  std::uint32_t count = 0;
  // Capping the axis count at 64 keeps a damaged record from forcing a huge allocation; count is
  // then reused for the string entries.
  if (!taker.TakeText(header.io) || !taker.Take(header.dimensions) || !taker.Take(count) || count > 64)
  {
    return false;
  }
  header.size.assign(count, 0);
  for (std::uint64_t & size : header.size)
  {
    if (!taker.Take(size))
    {
      return false;
    }
  }
  if (!(taker.Take(header.spacing) && taker.Take(header.origin) && taker.Take(header.direction) &&
        taker.Take(header.component) && taker.Take(header.pixel) && taker.Take(header.components) &&
        taker.Take(count)))
  {
    return false;
  }
  header.strings.clear();
  // Each entry must consume bytes, so a false string count ends as soon as the record runs out.
  for (std::uint32_t k = 0; k < count; ++k)
  {
    std::pair<std::string, std::string> entry;
    if (!taker.TakeText(entry.first) || !taker.TakeText(entry.second))
    {
      return false;
    }
    header.strings.push_back(std::move(entry));
  }
  // Trailing bytes also make the record invalid.
  return taker.at == text.size();
}

Header
HeaderOf(itk::ImageIOBase * io)
{
  Header header;
  header.io = io->GetNameOfClass();
  header.dimensions = io->GetNumberOfDimensions();
  // One size per dimension: a 2-D image IO gives two sizes, which VoxelBytes then refuses.
  header.size.assign(header.dimensions, 1);
  for (unsigned int axis = 0; axis < header.dimensions; ++axis)
  {
    header.size[axis] = io->GetDimensions(axis);
  }
  const unsigned int axes = std::min(header.dimensions, 3u);
  for (unsigned int axis = 0; axis < axes; ++axis)
  {
    header.spacing[axis] = io->GetSpacing(axis);
    header.origin[axis] = io->GetOrigin(axis);
    for (unsigned int other = 0; other < 3; ++other)
    {
      if (other < axes)
      {
        // The record stores a row-major matrix whose columns are the axes' direction vectors,
        // matching how RecordGeometry and TakeGeometry index an image's direction. Entries beyond
        // the IO's axes keep the identity.
        header.direction[3 * axis + other] = io->GetDirection(other)[axis];
      }
    }
  }
  // The toolkit's enums cross as plain ints, so both ends need the same enum values.
  header.component = static_cast<int>(io->GetComponentType());
  header.pixel = static_cast<int>(io->GetPixelType());
  header.components = io->GetNumberOfComponents();
  // The MINC reader's axis order tells a time dimension from a voxel's components.
  std::string order;
  if (itk::ExposeMetaData(io->GetMetaDataDictionary(), "dimension_order", order))
  {
    header.strings.emplace_back("dimension_order", order);
  }
  return header;
}
} // namespace probe
