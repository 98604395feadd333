#include "mail/text.h"

#include <glib.h>

#include <cstring>
#include <memory>

namespace kestrix::mail {

namespace {

constexpr std::size_t kMaxServerText = 300;

struct GFree {
  void operator()(char* p) const { g_free(p); }
};

}  // namespace

std::string valid_utf8(std::string_view text) {
  if (g_utf8_validate_len(text.data(), text.size(), nullptr)) return std::string(text);
  std::unique_ptr<char, GFree> fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return std::string(fixed.get());
}

std::string lower(std::string_view text) {
  // Character by character with Unicode's own simple mapping: the whole-text
  // call follows the process locale, and under a Turkish one "INVOICE"
  // would become "ınvoıce" and stop matching.
  const std::string valid = valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (const char* p = valid.c_str(); *p; p = g_utf8_next_char(p)) {
    char buf[6];
    const gint n = g_unichar_to_utf8(g_unichar_tolower(g_utf8_get_char(p)), buf);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string server_text(std::string_view text, std::string_view secret) {
  std::string out = valid_utf8(text);
  if (!secret.empty()) {
    for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3))
      out.replace(at, secret.size(), "***");
  }
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (out.size() > kMaxServerText) {
    std::size_t cut = kMaxServerText;
    // Step back over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += "...";
  }
  return out;
}

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r answers a pointer that may or may not be buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return valid_utf8(msg) + " (os error " + std::to_string(code) + ")";
}

}  // namespace kestrix::mail
