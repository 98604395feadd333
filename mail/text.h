// Small text helpers shared by the mail module. Everything that ends up in an
// answer or an error text passes through here, because the dispatcher writes
// both as JSON and JSON needs valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kestrix::mail {

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string valid_utf8(std::string_view text);

// Unicode lower-casing of UTF-8 text (invalid sequences replaced first).
std::string lower(std::string_view text);

// A server's words made fit for an error text: control characters become
// spaces, long texts are cut at a character boundary, and the secret (when
// not empty) is masked wherever the server echoed it back.
std::string server_text(std::string_view text, std::string_view secret);

// The operating system's message for errno `code`, "TEXT (os error N)".
std::string os_error_text(int code);

}  // namespace kestrix::mail
