#include "mail/encoded_words.h"

#include <gmime/gmime.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kestrix::mail {

namespace {

constexpr std::size_t npos = std::string_view::npos;

struct Word {
  std::size_t begin = 0;  // at "=?"
  std::size_t end = 0;    // after "?="
  std::string_view charset;
  char encoding = 'B';  // 'B' or 'Q'
  std::string_view payload;
};

// RFC 2047 token characters: printable ASCII but for its especials.
constexpr auto kTokenChar = [] {
  std::array<bool, 256> t{};
  for (int c = 0x21; c < 0x7F; ++c) t[c] = std::string_view("()<>@,;:\"/[]?.=").find(static_cast<char>(c)) == npos;
  return t;
}();
bool is_token_char(char c) { return kTokenChar[static_cast<unsigned char>(c)]; }

// White space as GMime's decoder splits on it.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What a byte is to the scans below, looked up once per byte: long headers
// are read in one pass each.
enum ByteClass : unsigned char { kPlain, kBlank, kEquals, kEightBit };
constexpr auto kByteClass = [] {
  std::array<ByteClass, 256> t{};
  for (int c = 0x80; c < 0x100; ++c) t[c] = kEightBit;
  for (unsigned char c : {' ', '\t', '\r', '\n'}) t[c] = kBlank;
  t['='] = kEquals;
  return t;
}();
ByteClass class_of(char c) { return kByteClass[static_cast<unsigned char>(c)]; }

// Bytes a Q word can carry as they are: printable ASCII but for "=", "?"
// and "_", so that nothing in it reads as an escape, a space or its end.
constexpr auto kQLiteral = [] {
  std::array<bool, 256> t{};
  for (int c = 0x21; c < 0x7F; ++c) t[c] = c != '=' && c != '?' && c != '_';
  return t;
}();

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

// The first "=?" at or after `from`, found by its "?": mail holds few,
// where quoted-printable bodies hold an "=" every few characters, and every
// mail is searched (see unclosed_start_lookahead).
std::size_t find_start(std::string_view text, std::size_t from) {
  for (std::size_t i = from + 1; i < text.size();) {
    const void* hit = std::memchr(text.data() + i, '?', text.size() - i);
    if (!hit) return npos;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (text[at - 1] == '=') return at - 1;
    i = at + 1;
  }
  return npos;
}

// The first "?=" at or after `from`. A plain loop: it runs on from a start
// (a few characters in real mail, once over a header of starts that never
// close), where "?" and "=" may both come every few characters.
std::size_t find_close(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i + 1 < text.size(); ++i)
    if (text[i] == '?' && text[i + 1] == '=') return i;
  return npos;
}

// Where GMime's lenient decoder, meeting "=?" at `at`, starts looking for
// the "?=" that ends the word: after anything but "?" and white space, then
// "?", B or Q, "?" and one more character. npos when it takes "=?" for text.
std::size_t lenient_payload_at(std::string_view text, std::size_t at) {
  std::size_t i = at + 2;
  while (i < text.size() && text[i] != '?' && !is_blank(text[i])) ++i;
  if (text.size() - i < 4 || text[i] != '?' || text[i + 2] != '?') return npos;
  const char e = text[i + 1];
  return (e == 'B' || e == 'b' || e == 'Q' || e == 'q') ? i + 3 : npos;
}

// The next "?=" at or after a position, remembered so that asking for
// positions in increasing order scans the text once.
class NextClose {
 public:
  explicit NextClose(std::string_view text) : text_(text) {}
  std::size_t at_or_after(std::size_t p) {
    if (p < from_ || (found_ != npos && found_ < p)) {
      from_ = p;
      found_ = find_close(text_, p);
    }
    return found_;
  }

 private:
  std::string_view text_;
  std::size_t from_ = npos;
  std::size_t found_ = npos;
};

// The end of the header field holding a position: a line break that no
// white space follows, or the end. Remembered like NextClose.
class FieldEnd {
 public:
  explicit FieldEnd(std::string_view text) : text_(text) {}
  std::size_t of(std::size_t p) {
    if (p < from_ || end_ < p) {
      from_ = p;
      std::size_t i = text_.find('\n', p);
      while (i != npos && i + 1 < text_.size() && (text_[i + 1] == ' ' || text_[i + 1] == '\t'))
        i = text_.find('\n', i + 1);
      end_ = i == npos ? text_.size() : i;
    }
    return end_;
  }

 private:
  std::string_view text_;
  std::size_t from_ = npos;
  std::size_t end_ = 0;
};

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
  std::string joined;
  std::string_view text = payload;
  if (!open.empty()) {
    joined = open + std::string(payload);
    text = joined;
    open.clear();
  }
  out.reserve(out.size() + text.size());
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

struct GroupBytes {
  std::string bytes;
  bool escape_left_open = false;  // a Q "=" at the end stood for itself
};

// The bytes of a group of words; an unfinished quartet or escape goes on
// only into the next word of its own encoding, and an escape that nothing
// finishes stands for itself.
GroupBytes group_bytes(const std::vector<Word>& words, std::size_t first, std::size_t last) {
  GroupBytes g;
  Quartet quartet;
  std::string escape;
  const auto flush_escape = [&] {
    if (escape.empty()) return;
    g.bytes += escape;
    escape.clear();
    g.escape_left_open = true;
  };
  for (std::size_t k = first; k <= last; ++k) {
    if (words[k].encoding == 'B') {
      flush_escape();
      decode_b(words[k].payload, quartet, g.bytes);
    } else {
      quartet = {};
      decode_q(words[k].payload, escape, g.bytes);
    }
  }
  flush_escape();
  return g;
}

// GMime's converter for a label. Its names depend on the spelling the
// process met first, but only in letter case, so compared without case
// they group the same in every process state.
const char* converter_of(std::string_view charset) { return g_mime_charset_iconv_name(std::string(charset).c_str()); }

struct Piece {
  enum Kind {
    kText,     // raw, as it stands
    kLenient,  // raw: a start GMime closes on its own, left to it
    kStart,    // raw: ASCII text and white space holding a "=?" that is text
    kGroup,    // `bytes` of encoded words in `charset`
  } kind;
  std::string_view raw;
  std::string bytes;
  std::string_view charset;
};

// The pieces of the text between two encoded words, [begin, end). A "=?"
// that is text goes into one piece with the ASCII text and white space
// around it, up to the next word or 8-bit text: GMime drops white space
// between two words where RFC 2047 keeps it beside text, and one word for
// the whole run keeps GMime's work in proportion to it. Text with 8-bit
// bytes stays as it is, for GMime's fallback charsets. True when a piece
// holds a "=?" that is text.
bool split_gap(std::string_view text, std::size_t begin, std::size_t end, NextClose& closes, std::vector<Piece>& out) {
  bool starts = false;
  std::size_t run = begin;  // the run of ASCII text and white space so far
  bool run_starts = false;
  std::size_t token = begin;  // the text between white space and starts
  bool token_8bit = false;
  const auto end_run = [&](std::size_t at) {
    if (at > run) out.push_back({run_starts ? Piece::kStart : Piece::kText, text.substr(run, at - run), {}, {}});
    run = at;
    run_starts = false;
  };
  const auto end_token = [&](std::size_t at) {
    if (token_8bit) {
      end_run(token);
      out.push_back({Piece::kText, text.substr(token, at - token), {}, {}});
      run = at;
    }
    token_8bit = false;
  };
  for (std::size_t i = begin; i < end;) {
    while (i < end && class_of(text[i]) == kPlain) ++i;
    if (i == end) break;
    const ByteClass k = class_of(text[i]);
    if (k == kBlank) {
      end_token(i);
      token = ++i;
      continue;
    }
    const std::size_t payload = k == kEquals && i + 1 < end && text[i + 1] == '?' ? lenient_payload_at(text, i) : npos;
    if (payload == npos) {
      token_8bit = token_8bit || k == kEightBit;
      ++i;
      continue;
    }
    end_token(i);
    const std::size_t close = closes.at_or_after(payload);
    if (close != npos && close + 2 <= end) {
      end_run(i);
      out.push_back({Piece::kLenient, text.substr(i, close + 2 - i), {}, {}});
      run = close + 2;
      i = token = close + 2;
    } else {
      run_starts = starts = true;
      i = token = i + 2;
    }
  }
  end_token(end);
  end_run(end);
  return starts;
}

// A Q word of `bytes`, every byte that is not a literal as "=XX".
void append_q_word(std::string& out, std::string_view charset, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.append("=?").append(charset).append("?Q?");
  std::size_t size = 0;
  for (char c : bytes) size += kQLiteral[static_cast<unsigned char>(c)] ? 1 : 3;
  const std::size_t at = out.size();
  out.resize(at + size);
  char* p = out.data() + at;
  for (char c : bytes) {
    if (kQLiteral[static_cast<unsigned char>(c)]) {
      *p++ = c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      *p++ = '=';
      *p++ = kHex[b >> 4];
      *p++ = kHex[b & 15];
    }
  }
  out.append("?=");
}

std::uint64_t lookahead(std::string_view text, std::uint64_t tail, bool into_payloads) {
  NextClose closes(text);
  FieldEnd fields(text);
  std::uint64_t sum = 0;
  for (std::size_t at = find_start(text, 0); at != npos;) {
    const std::size_t payload = lenient_payload_at(text, at);
    if (payload == npos) {
      at = find_start(text, at + 2);
      continue;
    }
    const std::size_t field_end = fields.of(at);
    const std::size_t close = closes.at_or_after(payload);
    if (close == npos || close + 2 > field_end) {
      sum += field_end - at + tail;
      at = find_start(text, at + 2);
      continue;
    }
    if (into_payloads) {
      std::string bytes;
      if (text[payload - 2] == 'B' || text[payload - 2] == 'b') {
        Quartet quartet;
        decode_b(text.substr(payload, close - payload), quartet, bytes);
      } else {
        std::string escape;
        decode_q(text.substr(payload, close - payload), escape, bytes);
      }
      sum += lookahead(bytes, field_end - (close + 2), false);
    }
    at = find_start(text, close + 2);
  }
  return sum;
}

}  // namespace

std::optional<std::string> mend_encoded_words(std::string_view text) {
  std::vector<Word> words;
  for (std::size_t at = 0; at + 1 < text.size();) {
    if (text[at] != '=' || text[at + 1] != '?') {
      ++at;
    } else if (auto w = word_at(text, at)) {
      words.push_back(*w);
      at = w->end;
    } else {
      ++at;
    }
  }
  std::vector<const char*> converters;
  converters.reserve(words.size());
  for (const Word& w : words) converters.push_back(converter_of(w.charset));

  std::vector<Piece> pieces;
  NextClose closes(text);
  bool changed = false;
  std::size_t copied = 0;
  for (std::size_t first = 0; first < words.size();) {
    std::size_t last = first;
    while (last + 1 < words.size() && g_ascii_strcasecmp(converters[first], converters[last + 1]) == 0) {
      const std::string_view between = text.substr(words[last].end, words[last + 1].begin - words[last].end);
      bool blanks = true;
      for (char c : between) blanks = blanks && is_blank(c);
      if (!blanks) break;
      ++last;
    }
    changed |= split_gap(text, copied, words[first].begin, closes, pieces);
    GroupBytes g = group_bytes(words, first, last);
    changed |= last > first || g.escape_left_open;
    pieces.push_back({Piece::kGroup, {}, std::move(g.bytes), words[first].charset});
    copied = words[last].end;
    first = last + 1;
  }
  changed |= split_gap(text, copied, text.size(), closes, pieces);
  if (!changed) return std::nullopt;

  std::string out;
  out.reserve(2 * text.size());
  for (const Piece& p : pieces) {
    if (p.kind == Piece::kGroup)
      append_q_word(out, p.charset, p.bytes);
    else if (p.kind == Piece::kStart)
      append_q_word(out, "utf-8", p.raw);
    else
      out.append(p.raw);
  }
  return out;
}

std::uint64_t unclosed_start_lookahead(std::string_view raw) { return lookahead(raw, 0, true); }

}  // namespace kestrix::mail
