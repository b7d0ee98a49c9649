#ifndef VOXELMERE_HEADER_READ_H
#define VOXELMERE_HEADER_READ_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "itkImageIOBase.h"

// What the program and its header-probe helper (voxelmere-probe) share: the toolkit's read
// of a header alone, the geometry check made on it, and the messages they exchange.

// Whether io's spacing, origin and direction are all finite, and the refusal's text when not.
bool FiniteGeometry(itk::ImageIOBase * io);
extern const char * const kNonFiniteGeometry;

namespace probe
{
// The helper finds its end of the connection on this descriptor.
constexpr int kSocket = 3;

// A header read that takes longer than this is taken to spin.
constexpr int kTimeLimitMilliseconds = 5000;

// A request (Request) is its number, the name's length and the name. The helper says kReady once,
// when it has set up, and answers each request with a verdict followed by the request's
// number: kFinished after a clean read; kNotFinite or kRefused (the toolkit threw, or has
// no image IO for the file) after a read that was not clean, upon which the helper ends.
constexpr char kReady = 'R';
constexpr char kFinished = 'F';
constexpr char kNotFinite = 'N';
constexpr char kRefused = 'E';
constexpr std::uint32_t kLongestName = 65536;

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

// The program's request: its number and the file name (at most kLongestName bytes), sent
// as the number, the name's length and the name.
struct Request
{
  std::uint32_t number = 0;
  std::string name;
};
bool SendRequest(int fd, const Request & request);
// False when the other end is gone or the name is longer than kLongestName.
bool ReadRequest(int fd, Request & request);

// Reads name's image information with the toolkit's image IO (not the voxels) and gives
// the verdict.
char ReadHeader(const std::string & name);

// A whole send on a socket and a whole read from a socket or pipe, going on after signals;
// false when the other end is gone.
bool WriteAll(int fd, const void * data, std::size_t size);
bool ReadAll(int fd, void * data, std::size_t size);

} // namespace probe

#endif
