// What the mail module does to texts from a server before they are compared
// or shown: Unicode lower-casing, and cleaning a server's words for an error
// text. Both answer well-formed UTF-8 (common::repair_utf8 first), because
// the dispatcher writes answers and error texts as JSON.
#pragma once

#include <string>
#include <string_view>

namespace kestrix::mail {

// Unicode lower-casing of UTF-8 text (invalid sequences replaced first).
std::string lower(std::string_view text);

// A server's words made fit for an error text: control characters become
// spaces, long texts are cut at a character boundary, and the secret (when
// not empty) is masked wherever the server echoed it back.
std::string server_text(std::string_view text, std::string_view secret);

}  // namespace kestrix::mail
