/*
 * Decodes percent escapes: hex_digit_value reads one digit, percent_escape_at reads a whole escape
 * at a position, and percent_decode calls it at each position, copying any byte that starts no
 * escape.
 */
#include "common/percent.h"

namespace common {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<unsigned char> percent_escape_at(std::string_view text, std::size_t at) {
  // Both digits must lie inside text, so a trailing "%4" is no escape and stays as it is.
  if (at + 2 >= text.size() || text[at] != '%') return std::nullopt;
  const int hi = hex_digit_value(text[at + 1]);
  const int lo = hex_digit_value(text[at + 2]);
  if (hi < 0 || lo < 0) return std::nullopt;
  // For "%2f", hi is 2 and lo is 15, giving byte 47.
  return static_cast<unsigned char>(hi * 16 + lo);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (auto byte = percent_escape_at(text, i)) {
      out.push_back(static_cast<char>(*byte));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace common
