#include "files/HeaderRead.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "files/ExtraFormats.h"
// Included for the image IO factories it registers, so that the helper reads what the program reads.
#include "itkImageFileReader.h"

const char * const kNonFiniteGeometry = "its spacing, origin or direction is not finite (NaN or infinite).";

bool
FiniteGeometry(itk::ImageIOBase * io)
{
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
char
ReadHeader(const std::string & name)
{
  try
  {
    // The image IO alone: a reader would start the toolkit's thread pool.
    itk::ImageIOBase::Pointer io = FindImageIO(name.c_str(), itk::ImageIOFactory::IOFileModeEnum::ReadMode);
    if (io.IsNotNull())
    {
      io->SetFileName(name);
      io->ReadImageInformation();
      // The reader would hand a NaN or infinite geometry to the toolkit's linear algebra.
      return FiniteGeometry(io) ? kFinished : kNotFinite;
    }
  }
  catch (...)
  {
  }
  return kRefused;
}

namespace
{
// Moves size bytes through transfer (one send or read), going on after signals.
template <typename TByte, typename TTransfer>
bool
TransferAll(TByte * bytes, std::size_t size, TTransfer transfer)
{
  while (size > 0)
  {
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
  return WriteAll(fd, &request.number, sizeof(request.number)) && WriteAll(fd, &length, sizeof(length)) &&
         WriteAll(fd, request.name.data(), request.name.size());
}

bool
ReadRequest(int fd, Request & request)
{
  std::uint32_t length = 0;
  if (!ReadAll(fd, &request.number, sizeof(request.number)) || !ReadAll(fd, &length, sizeof(length)) ||
      length > kLongestName)
  {
    return false;
  }
  request.name.assign(length, '\0');
  return ReadAll(fd, &request.name[0], length);
}
} // namespace probe
