#include "common/os_error.h"

#include "common/utf8.h"

#include <cstring>

namespace common {

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r: answers a pointer to the message (maybe a static one).
  const char* message = ::strerror_r(code, buffer, sizeof buffer);
  return repair_utf8(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace common
