// Standard base64 (RFC 4648 alphabet, with padding), as the services spell
// file contents and binary bodies for the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace framework::detail {

std::string base64_encode(std::string_view bytes);
// Nothing for malformed input, including padding bits that are not zero, so
// each byte string has exactly one text.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace framework::detail
