/*
 * Tests percent decoding. percent_decode turns each valid %XX escape into its byte in a single
 * pass and keeps any malformed or cut-short escape as it is. percent_escape_at reads only the
 * escape that starts at a given index, and hex_digit_value maps one hex digit to its value or to
 * -1.
 */
#include "common/percent.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(PercentDecode, DecodesOnceAndLeavesMalformedEscapesAsTheyAre) {
  // "%2541" gives "%41" and not "A", because the byte an escape yields is never decoded again.
  const std::pair<std::string, std::string> cases[] = {
      {"a%2Fb", "a/b"},
      {"%e4%b8%ad", "\xe4\xb8\xad"},
      {"100%", "100%"},
      {"%zz%4", "%zz%4"},
      {"%2541", "%41"},
      {"%41%", "A%"},
      {"%4", "%4"},
      {"", ""},
      {"%00x", std::string("\0x", 2)},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(common::percent_decode(text), decoded) << text;
}

TEST(PercentDecode, ReadsOneEscapeWhereItStarts) {
  struct Case {
    std::string text;
    std::size_t at;
    std::optional<unsigned char> byte;
  } cases[] = {
      {"%2e", 0, 0x2e},          {"%2E", 0, 0x2e},         {"x%ff", 1, 0xff},
      {"x%ff", 0, std::nullopt}, {"%g0", 0, std::nullopt}, {"%0", 0, std::nullopt},
      {"%", 0, std::nullopt},    {"a%41", 1, 'A'},         {"%41", 5, std::nullopt},
  };
  // A position that holds no percent sign, a non-hex digit, or too few characters left (as in
  // "%0", or index 5 in a three-character text) each gives nullopt.
  for (const auto& c : cases) EXPECT_EQ(common::percent_escape_at(c.text, c.at), c.byte) << c.text << " at " << c.at;
  EXPECT_EQ(common::hex_digit_value('7'), 7);
  EXPECT_EQ(common::hex_digit_value('b'), 11);
  EXPECT_EQ(common::hex_digit_value('F'), 15);
  EXPECT_EQ(common::hex_digit_value('g'), -1);
}

}  // namespace
