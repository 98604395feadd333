/*
 * Builds mail texts for the tests. These include fixtures read from MAIL_FIXTURES_DIR,
 * multipart/mixed messages whose attachments are base64-encoded here, deeply nested MIME,
 * oversized header values and reproducible filler bytes. long_header_mail builds its messages
 * through make_mail.
 */
#include "tests/mail/support/mails.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace mailtest {

namespace {

std::string base64(const std::string& in) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t groups = (in.size() + 2) / 3;
  // Each output line holds 19 groups (76 characters) plus CR LF. For example, 100 bytes make 34
  // groups and 2 lines, in a 140-character buffer. Empty input encodes to an empty string.
  const std::size_t lines = (groups + 18) / 19;
  std::string out(groups * 4 + lines * 2, '\0');
  const auto* src = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  char* dst = out.data();
  // Plain pointer arithmetic: the tests build without optimisation, and a
  // 50 MB attachment must not take seconds to encode.
  for (std::size_t i = 0, g = 0; i < n; i += 3, ++g) {
    const unsigned b0 = src[i];
    const unsigned b1 = i + 1 < n ? src[i + 1] : 0;
    const unsigned b2 = i + 2 < n ? src[i + 2] : 0;
    *dst++ = table[b0 >> 2];
    *dst++ = table[((b0 & 3) << 4) | (b1 >> 4)];
    *dst++ = i + 1 < n ? table[((b1 & 15) << 2) | (b2 >> 6)] : '=';
    *dst++ = i + 2 < n ? table[b2 & 63] : '=';
    // A line break follows every 19th group and the last group, so the encoded part ends in CR LF
    // before the next boundary.
    if (g % 19 == 18 || i + 3 >= n) {
      *dst++ = '\r';
      *dst++ = '\n';
    }
  }
  out.resize(static_cast<std::size_t>(dst - out.data()));
  return out;
}

}  // namespace

std::string fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(MAIL_FIXTURES_DIR) / name, std::ios::binary);
  if (!in) throw std::runtime_error("no fixture " + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> fixture_names() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(MAIL_FIXTURES_DIR))
    if (e.path().extension() == ".eml") names.push_back(e.path().filename().string());
  // Sorted by name, giving a fixed order whatever order the directory lists them in.
  std::sort(names.begin(), names.end());
  return names;
}

std::string make_mail(const std::optional<std::string>& subject, const std::vector<Attachment>& attachments,
                      const std::string& date, const std::string& from) {
  std::string m = "From: " + from + "\r\n";
  if (subject) m += "Subject: " + *subject + "\r\n";
  // All parts share the boundary "=_kx". A text/plain body always comes first, then one base64
  // part per attachment, with Content-Disposition only when a filename is given.
  m += "Date: " + date + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"=_kx\"\r\n\r\n";
  m += "--=_kx\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nPlease find the attachment.\r\n";
  for (const auto& a : attachments) {
    m += "--=_kx\r\nContent-Type: " + a.content_type + "\r\n";
    if (a.filename) m += "Content-Disposition: attachment; filename=\"" + *a.filename + "\"\r\n";
    m += "Content-Transfer-Encoding: base64\r\n\r\n";
    m += base64(a.bytes);
  }
  m += "--=_kx--\r\n";
  return m;
}

std::string mime_bomb(std::size_t depth) {
  std::string m = "From: bomb@example.com\r\nSubject: invoice bomb\r\nMIME-Version: 1.0\r\n";
  // Each level opens boundary b<i> and starts its only part at once, so depth 2 nests b1 inside b0
  // around one PDF part. Depth 0 leaves a single-part PDF mail.
  for (std::size_t i = 0; i < depth; ++i)
    m += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" + std::to_string(i) +
         "\r\n";
  m += "Content-Type: application/pdf; name=\"deep.pdf\"\r\n\r\n%PDF-1.4\r\n";
  // Closes boundaries innermost first: for depth 2, b1 and then b0.
  for (std::size_t i = depth; i-- > 0;) m += "--b" + std::to_string(i) + "--\r\n";
  return m;
}

std::string long_header_mail(LongHeader where, std::size_t size, const std::string& unit) {
  std::string text;
  while (text.size() < size) text += unit;
  // Repeats unit and cuts to exactly size bytes: size 5 with unit "ab" gives "ababa".
  text.resize(size);
  if (where == LongHeader::kSubject)
    return make_mail("invoice " + text, {{"application/pdf", std::string("a.pdf"), "%PDF-1.4"}});
  if (where == LongHeader::kEncodedParameter) {
    std::string q = "=?utf-8?Q?";
    // Q-encodes every non-alphanumeric byte as =XX, so "a b" becomes "=?utf-8?Q?a=20b?=". The
    // value grows past size whenever such bytes occur.
    for (char c : text) {
      if (std::isalnum(static_cast<unsigned char>(c))) {
        q += c;
      } else {
        char escape[4];
        std::snprintf(escape, sizeof escape, "=%02X", static_cast<unsigned char>(c));
        q += escape;
      }
    }
    text = q + "?=";
  }
  // Any other position puts text in an extra x parameter of the attachment's Content-Type, with no
  // filename.
  return make_mail(std::string("invoice"),
                   {{"application/pdf; name=\"a.pdf\"; x=\"" + text + "\"", std::nullopt, "%PDF-1.4"}});
}

std::string filler(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  // The same size and seed always give the same bytes. Each step multiplies and adds to the state
  // and keeps bits 16 to 23 as the next byte.
  unsigned x = seed * 2654435761u + 1;
  char* p = out.data();
  char* end = p + size;
  while (p != end) {
    x = x * 1103515245u + 12345u;
    *p++ = static_cast<char>(x >> 16);
  }
  return out;
}

}  // namespace mailtest
