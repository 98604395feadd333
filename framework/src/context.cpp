/*
 * Parses version strings of the form major.minor.patch, with optional -pre and +build suffixes,
 * into a SemVer.
 */
#include "framework/context.h"

#include <charconv>

namespace framework {

namespace {

bool parse_number(std::string_view text, std::uint64_t& out) {
  // Empty text and leading zeros such as '01' are rejected, while '0' is allowed. from_chars
  // refuses signs and overflow, and any unparsed remainder fails.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

common::Result<SemVer> parse_semver(const std::string& text) {
  SemVer v;
  std::string_view rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
  }
  auto d1 = rest.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : rest.find('.', d1 + 1);
  if (d2 == std::string_view::npos || !parse_number(rest.substr(0, d1), v.major) ||
      !parse_number(rest.substr(d1 + 1, d2 - d1 - 1), v.minor) || !parse_number(rest.substr(d2 + 1), v.patch))
    return common::make_error("invalid version: " + text);
  return v;
}

}  // namespace framework
