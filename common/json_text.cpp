#include "common/json_text.h"

#include "common/utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace common {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Whether any of the eight bytes of w needs an escape in a JSON string: a
// control character, '"' or '\\'. May flag a clean word (the caller then
// looks at its bytes one by one) but never misses one.
inline bool word_needs_escape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto has_zero = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
  std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return (below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) != 0;
}

inline bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

#if defined(__SSE2__)
// Bit k set when byte k of v needs an escape, or, with kStopOnNonAscii, is
// not ASCII. A signed compare below 0x20 flags the controls and every byte
// from 0x80 at once; the unsigned form takes the minimum against 0x1f.
template <bool kStopOnNonAscii>
inline __m128i special_bytes(__m128i v) {
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  __m128i low;
  if constexpr (kStopOnNonAscii) {
    low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  } else {
    low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v);
  }
  return _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
}
#endif

// The first index from i on whose byte needs an escape (or, with
// kStopOnNonAscii, is not ASCII); n when there is none. Texts are mostly
// long clean runs, so they are crossed 64 bytes at a time where the
// processor allows, else eight.
template <bool kStopOnNonAscii>
inline std::size_t skip_plain(const char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  while (i + 64 <= n) {
    const __m128i a = special_bytes<kStopOnNonAscii>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    const __m128i b = special_bytes<kStopOnNonAscii>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16)));
    const __m128i c = special_bytes<kStopOnNonAscii>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32)));
    const __m128i d = special_bytes<kStopOnNonAscii>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48)));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) {
      i += 64;
      continue;
    }
    const std::uint64_t mask = static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(a))) |
                               static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(b))) << 16 |
                               static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(c))) << 32 |
                               static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(d))) << 48;
    return i + static_cast<std::size_t>(__builtin_ctzll(mask));
  }
  while (i + 16 <= n) {
    const unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(special_bytes<kStopOnNonAscii>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)))));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (word_needs_escape(w) || (kStopOnNonAscii && (w & 0x8080808080808080ull))) break;
    i += 8;
  }
  for (; i < n; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    if (needs_escape(c) || (kStopOnNonAscii && c >= 0x80)) break;
  }
  return i;
}

// The same backwards: the largest k <= end (and >= from) such that
// [k, end) holds nothing to escape.
inline std::size_t skip_plain_back(const char* p, std::size_t from, std::size_t end) {
  std::size_t k = end;
#if defined(__SSE2__)
  while (k - from >= 16) {
    const unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(special_bytes<false>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k - 16)))));
    if (mask != 0) return k - 16 + (31 - static_cast<std::size_t>(__builtin_clz(mask))) + 1;
    k -= 16;
  }
#endif
  while (k - from >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p + k - 8, 8);
    if (word_needs_escape(w)) break;
    k -= 8;
  }
  while (k > from && !needs_escape(static_cast<unsigned char>(p[k - 1]))) --k;
  return k;
}

inline std::size_t escaped_length(unsigned char c) {
  switch (c) {
    case '"':
    case '\\':
    case '\n':
    case '\r':
    case '\t':
    case '\b':
    case '\f':
      return 2;
    default:
      return c < 0x20 ? 6 : 1;
  }
}

// Writes the escape of c into dst (escaped_length(c) bytes).
inline void write_escape(char* dst, unsigned char c) {
  dst[0] = '\\';
  switch (c) {
    case '"':
      dst[1] = '"';
      return;
    case '\\':
      dst[1] = '\\';
      return;
    case '\n':
      dst[1] = 'n';
      return;
    case '\r':
      dst[1] = 'r';
      return;
    case '\t':
      dst[1] = 't';
      return;
    case '\b':
      dst[1] = 'b';
      return;
    case '\f':
      dst[1] = 'f';
      return;
    default:
      dst[1] = 'u';
      dst[2] = '0';
      dst[3] = '0';
      dst[4] = kHex[c >> 4];
      dst[5] = kHex[c & 15];
  }
}

inline void append_escape(std::string& out, unsigned char c) {
  char esc[6];
  write_escape(esc, c);
  out.append(esc, escaped_length(c));
}

// The one loop behind both whole-string writers. Clean eight-byte words go
// by whole; kCheck also decodes every non-ASCII character in the same pass.
template <bool kCheck>
bool append_quoted(std::string& out, std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  out.push_back('"');
  std::size_t run = 0, i = 0;
  for (;;) {
    i = skip_plain<kCheck>(p, i, n);
    if (i == n) break;
    auto c = static_cast<unsigned char>(p[i]);
    if (kCheck && c >= 0x80) {
      std::size_t len = utf8_sequence_length(text, i);
      if (len == 0) return false;
      i += len;
      continue;
    }
    out.append(p + run, i - run);
    append_escape(out, c);
    run = ++i;
  }
  out.append(p + run, n - run);
  out.push_back('"');
  return true;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  append_quoted<false>(out, text);
}

bool quote_json_string_checked(std::string_view text, std::string& out) { return append_quoted<true>(out, text); }

void JsonEscapeCounter::count(std::string_view text, bool last) {
  if (malformed_) return;
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = done_;
  for (;;) {
    i = skip_plain<true>(p, i, n);
    if (i == n) break;
    auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x80) {
      growth_ += escaped_length(c) - 1;
      ++i;
      continue;
    }
    // A character cut by the end of this piece is judged with the next.
    if (!last && n - i < 4) break;
    std::size_t len = utf8_sequence_length(text, i);
    if (len == 0) {
      malformed_ = true;
      return;
    }
    i += len;
  }
  done_ = i;
}

std::optional<std::size_t> json_escape_growth(std::string_view s) {
  JsonEscapeCounter counter;
  counter.count(s, true);
  return counter.growth();
}

void wrap_json_string_in_place(std::string& buf, std::string_view prefix, std::string_view suffix) {
  const char* p = buf.data();
  const std::size_t n = buf.size();
  std::size_t extra = 0, i = 0;
  while ((i = skip_plain<false>(p, i, n)) < n) extra += escaped_length(static_cast<unsigned char>(p[i++])) - 1;
  wrap_json_string_in_place(buf, prefix, suffix, extra);
}

void escape_json_in_place(std::string& buf, std::size_t from, std::size_t extra) {
  const std::size_t end = buf.size();
  if (extra == 0) return;
  buf.resize(end + extra);
  char* p = buf.data();
  // From the back: the text only ever moves right, so no byte is overwritten
  // before it has been read.
  std::size_t src = end, dst = end + extra;
  while (src > from) {
    std::size_t k = skip_plain_back(p, from, src);
    std::size_t run = src - k;
    dst -= run;
    if (dst != k) std::memmove(p + dst, p + k, run);
    src = k;
    if (src == from) break;
    auto c = static_cast<unsigned char>(p[--src]);
    dst -= escaped_length(c);
    write_escape(p + dst, c);
  }
}

void wrap_json_string_in_place(std::string& buf, std::string_view prefix, std::string_view suffix, std::size_t extra) {
  // The prefix and the opening quote go in front (one move of the text),
  // then the text is escaped where it lies.
  const std::size_t n = buf.size();
  const std::size_t head = prefix.size() + 1;
  buf.resize(n + head);
  std::memmove(buf.data() + head, buf.data(), n);
  std::memcpy(buf.data(), prefix.data(), prefix.size());
  buf[prefix.size()] = '"';
  escape_json_in_place(buf, head, extra);
  buf.push_back('"');
  buf.append(suffix);
}

}  // namespace common
