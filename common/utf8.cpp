/*
 * Checks and repairs UTF-8. is_valid_utf8 crosses ASCII runs in blocks and hands each other byte
 * to utf8_sequence_length, which decides what is well-formed. repair_utf8 copies valid text as it
 * is and lets GLib repair the rest.
 */
#include "common/utf8.h"

#include "common/glib_ref.h"

#include <glib.h>

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace common {

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII runs are the common case; skip them 64 bytes at a time where the
    // processor allows, else eight.
#if defined(__SSE2__)
    while (i + 64 <= text.size()) {
      const auto* at = reinterpret_cast<const __m128i*>(text.data() + i);
      const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(at), _mm_loadu_si128(at + 1)),
                                       _mm_or_si128(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3)));
      // Any byte with its top bit set among the 64 stops the block scan; the eight-byte loop and
      // the decoder then find it.
      if (_mm_movemask_epi8(any) != 0) break;
      i += 64;
    }
#endif
    while (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= text.size()) break;
    // Reached at a non-ASCII byte or in a short tail, where an ASCII byte gives length 1.
    std::size_t n = utf8_sequence_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string repair_utf8(std::string_view text) {
  if (g_utf8_validate_len(text.data(), text.size(), nullptr)) return std::string(text);
  // GChars frees GLib's repaired copy once it has been copied into the answer.
  GChars fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return std::string(fixed.get());
}

}  // namespace common
