#include "mail/encoded_words.h"

#include "common/glib_ref.h"

#include <glib.h>

#include <cstdint>
#include <vector>

namespace kestrix::mail {

namespace {

struct Word {
  std::size_t begin = 0;  // at "=?"
  std::size_t end = 0;    // after "?="
  std::string_view charset;
  char encoding = 'B';  // 'B' or 'Q'
  std::string_view payload;
};

bool is_token_char(char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  return std::string_view("()<>@,;:\"/[]?.=").find(c) == std::string_view::npos;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The encoded word starting at `at` (which holds "=?"), if one does.
std::optional<Word> word_at(std::string_view text, std::size_t at) {
  Word w;
  w.begin = at;
  std::size_t i = at + 2;
  const std::size_t charset_start = i;
  while (i < text.size() && is_token_char(text[i])) ++i;
  std::string_view label = text.substr(charset_start, i - charset_start);
  w.charset = label.substr(0, label.find('*'));  // RFC 2231 adds "*language"
  if (w.charset.empty() || i + 2 >= text.size() || text[i] != '?' || text[i + 2] != '?') return std::nullopt;
  const char e = text[i + 1];
  if (e != 'B' && e != 'b' && e != 'Q' && e != 'q') return std::nullopt;
  w.encoding = (e == 'B' || e == 'b') ? 'B' : 'Q';
  i += 3;
  const std::size_t payload_start = i;
  while (i < text.size() && text[i] > 0x20 && text[i] < 0x7F && text[i] != '?') ++i;
  if (i + 1 >= text.size() || text[i] != '?' || text[i + 1] != '=') return std::nullopt;
  w.payload = text.substr(payload_start, i - payload_start);
  w.end = i + 2;
  return w;
}

bool same_charset(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool only_blanks(std::string_view text) {
  for (char c : text)
    if (!is_blank(c)) return false;
  return true;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bits of a base64 quartet that a word left unfinished without padding.
struct Quartet {
  std::uint32_t bits = 0;
  int count = 0;
};

// As GMime decodes one B word: characters outside the alphabet are skipped,
// and "=" ends the word, giving the bytes of its unfinished quartet.
void decode_b(std::string_view payload, Quartet& open, std::string& out) {
  for (char c : payload) {
    if (c == '=') {
      if (open.count == 2) out.push_back(static_cast<char>(open.bits >> 4));
      if (open.count == 3) {
        out.push_back(static_cast<char>(open.bits >> 10));
        out.push_back(static_cast<char>(open.bits >> 2));
      }
      open = {};
      return;
    }
    const int v = base64_value(c);
    if (v < 0) continue;
    open.bits = (open.bits << 6) | static_cast<std::uint32_t>(v);
    if (++open.count == 4) {
      out.push_back(static_cast<char>(open.bits >> 16));
      out.push_back(static_cast<char>(open.bits >> 8));
      out.push_back(static_cast<char>(open.bits));
      open = {};
    }
  }
}

// As GMime decodes one Q word: "_" is a space, "=XX" a byte, any other "="
// stands for itself; an escape cut by the word's end waits in `open`.
void decode_q(std::string_view payload, std::string& open, std::string& out) {
  const std::string text = open + std::string(payload);
  open.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c != '=') {
      out.push_back(c);
    } else if (text.size() - i < 3) {
      open = text.substr(i);
      return;
    } else if (hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back('=');
    }
  }
}

// The bytes of a group of words of one charset; an unfinished quartet or
// escape goes on only into the next word of its own encoding.
std::string group_bytes(const std::vector<Word>& words, std::size_t first, std::size_t last) {
  std::string bytes;
  Quartet quartet;
  std::string escape;
  for (std::size_t k = first; k <= last; ++k) {
    if (words[k].encoding == 'B') {
      escape.clear();
      decode_b(words[k].payload, quartet, bytes);
    } else {
      quartet = {};
      decode_q(words[k].payload, escape, bytes);
    }
  }
  return bytes;
}

}  // namespace

std::optional<std::string> rejoin_encoded_words(std::string_view text) {
  std::vector<Word> words;
  for (std::size_t at = text.find("=?"); at != std::string_view::npos;) {
    if (auto w = word_at(text, at)) {
      words.push_back(*w);
      at = text.find("=?", w->end);
    } else {
      at = text.find("=?", at + 1);
    }
  }
  std::string out;
  std::size_t copied = 0;
  bool changed = false;
  for (std::size_t first = 0; first < words.size();) {
    std::size_t last = first;
    while (last + 1 < words.size() && same_charset(words[first].charset, words[last + 1].charset) &&
           only_blanks(text.substr(words[last].end, words[last + 1].begin - words[last].end)))
      ++last;
    if (last > first) {
      const std::string bytes = group_bytes(words, first, last);
      const common::GChars b64(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
      out.append(text.substr(copied, words[first].begin - copied));
      out.append("=?").append(words[first].charset).append("?B?").append(b64.get()).append("?=");
      copied = words[last].end;
      changed = true;
    }
    first = last + 1;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace kestrix::mail
