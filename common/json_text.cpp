#include "common/json_text.h"

#include "common/utf8.h"

#include <cstdint>
#include <cstring>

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
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (!word_needs_escape(w) && (!kCheck || !(w & 0x8080808080808080ull))) {
        i += 8;
        continue;
      }
    }
    auto c = static_cast<unsigned char>(p[i]);
    if (kCheck && c >= 0x80) {
      std::size_t len = utf8_sequence_length(text, i);
      if (len == 0) return false;
      i += len;
      continue;
    }
    if (!needs_escape(c)) {
      ++i;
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

std::optional<std::size_t> json_escape_growth(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t extra = 0, i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, b + i, 8);
      // Plain ASCII without anything to escape: the common case by far.
      if (!(w & 0x8080808080808080ull) && !word_needs_escape(w)) {
        i += 8;
        continue;
      }
    }
    if (b[i] < 0x80) {
      extra += escaped_length(b[i]) - 1;
      ++i;
      continue;
    }
    std::size_t len = utf8_sequence_length(s, i);
    if (len == 0) return std::nullopt;
    i += len;
  }
  return extra;
}

void wrap_json_string_in_place(std::string& buf, std::string_view prefix, std::string_view suffix) {
  std::size_t extra = 0;
  for (unsigned char c : buf) extra += escaped_length(c) - 1;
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
    std::size_t k = src;
    while (k > from) {
      if (k - from >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p + k - 8, 8);
        if (!word_needs_escape(w)) {
          k -= 8;
          continue;
        }
      }
      if (needs_escape(static_cast<unsigned char>(p[k - 1]))) break;
      --k;
    }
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
