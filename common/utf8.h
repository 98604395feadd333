// UTF-8 checks and repair. Every text that reaches the page travels as a JSON
// string, and JSON strings must be well-formed UTF-8: these are the only
// places that decide what "well-formed" means (overlong forms, surrogates and
// code points above U+10FFFF are not).
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// Length of the well-formed UTF-8 sequence starting at text[i] (1 for
// ASCII), 0 when the bytes there are not one. Inline: the JSON writers call
// it for every non-ASCII character of texts tens of megabytes long.
inline std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

bool is_valid_utf8(std::string_view text);

// The text with every byte that does not start a well-formed sequence
// replaced by U+FFFD (GLib's repair); the text itself when it is well-formed.
std::string repair_utf8(std::string_view text);

}  // namespace common
