// Percent escapes ("%41" for "A"), read one way wherever an address or a
// request path is decoded or compared.
//
// Thread-safety: plain functions of their arguments.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// The value of one hexadecimal digit, in either case; -1 for anything else.
int hex_digit_value(char c);

// The byte the escape at text[at] stands for: "%" and two hexadecimal
// digits. None when no whole escape starts there.
std::optional<unsigned char> percent_escape_at(std::string_view text, std::size_t at);

// Every escape replaced by its byte, once ("%2541" gives "%41"); a "%" that
// starts no escape stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace common
