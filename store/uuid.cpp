/*
 * Fills 16 bytes from getrandom, retrying on EINTR and short reads. It then sets the version and
 * variant bits and writes the bytes as 32 lower-case hex digits in 8-4-4-4-12 groups.
 */
#include "store/uuid.h"

#include "common/os_error.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kestrix::store {

common::Result<std::string> random_uuid() {
  std::uint8_t bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      return common::make_error("cannot read random bytes: " + common::os_error_text(code));
    }
    got += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // A dash before bytes 4, 6, 8 and 10 gives 32 digits plus 4 dashes, the 36 characters
    // reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace kestrix::store
