// Writing text as a JSON string: the one writer of the program. Answers can
// be tens of megabytes (a whole list as JSON text, a file in base64), so
// every entry point copies the long runs that need no escape whole instead
// of one byte at a time; the output is the same as nlohmann's compact dump
// of the string ('"', '\\', \b \f \n \r \t as short escapes, other controls
// as \u00XX, everything else, DEL and non-ASCII included, as it is).
//
// Thread-safety: pure functions over the caller's buffers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// Appends text as a JSON string (quotes included). The text must be valid
// UTF-8 already: nothing is checked.
void append_json_string(std::string& out, std::string_view text);

// The checked entry point: appends text as a JSON string, checking UTF-8 in
// the same pass (measurably faster than checking first and writing after).
// Answers false, with out unspecified, on malformed UTF-8.
bool quote_json_string_checked(std::string_view text, std::string& out);

// Rewrites buffer, which holds valid UTF-8 text, into prefix + the text as
// a JSON string + suffix, in place: no second buffer of the text's size is
// allocated (with large answers, fresh pages cost more than the escaping).
void wrap_json_string_in_place(std::string& buffer, std::string_view prefix, std::string_view suffix);

// One pass over text: nothing when it is not valid UTF-8, else how many
// bytes its JSON escapes add (what the in-place writers need to know).
std::optional<std::size_t> json_escape_growth(std::string_view text);
void wrap_json_string_in_place(std::string& buffer, std::string_view prefix, std::string_view suffix,
                               std::size_t growth);

// json_escape_growth for a text that arrives in pieces (an answer's body as
// it is received): each piece is counted while it is still in the cache,
// instead of the whole text once more at the end.
class JsonEscapeCounter {
 public:
  // Counts text from where the last call stopped; text is everything
  // received so far. Unless last, a character that may go on in the next
  // piece is left for the next call.
  void count(std::string_view text, bool last);
  // After the last piece: as json_escape_growth of the whole text.
  std::optional<std::size_t> growth() const { return malformed_ ? std::nullopt : std::optional<std::size_t>(growth_); }

 private:
  std::size_t done_ = 0;
  std::size_t growth_ = 0;
  bool malformed_ = false;
};

// Escapes buffer[from, end) in place, growing it by growth bytes (quotes not
// added).
void escape_json_in_place(std::string& buffer, std::size_t from, std::size_t growth);

}  // namespace common
