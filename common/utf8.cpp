#include "common/utf8.h"

#include "common/glib_ref.h"

#include <glib.h>

#include <cstdint>
#include <cstring>

namespace common {

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII runs are the common case; skip them eight at a time.
    while (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= text.size()) break;
    std::size_t n = utf8_sequence_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string repair_utf8(std::string_view text) {
  if (g_utf8_validate_len(text.data(), text.size(), nullptr)) return std::string(text);
  GChars fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return std::string(fixed.get());
}

}  // namespace common
