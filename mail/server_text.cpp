#include "mail/server_text.h"

#include "common/glib_ref.h"
#include "common/utf8.h"

#include <glib.h>

namespace kestrix::mail {

namespace {

constexpr std::size_t kMaxServerText = 300;

}  // namespace

std::string lower(std::string_view text) {
  // Character by character with Unicode's own simple mapping: the whole-text
  // call follows the process locale, and under a Turkish one "INVOICE"
  // would become "ınvoıce" and stop matching.
  const std::string valid = common::repair_utf8(text);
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
  std::string out = common::repair_utf8(text);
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

}  // namespace kestrix::mail
