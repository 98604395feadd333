// The one JSON string writer, through each of its entry points, against
// nlohmann's own dump of the same string.
#include "common/json_text.h"
#include "common/utf8.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

namespace {

std::string reference(const std::string& text) { return nlohmann::json(text).dump(); }

// Every entry point that writes a whole JSON string, for one valid text.
std::vector<std::string> all_writers(const std::string& text) {
  std::vector<std::string> out;
  std::string appended = "x";
  common::append_json_string(appended, text);
  out.push_back(appended.substr(1));

  std::string checked = "y";
  EXPECT_TRUE(common::quote_json_string_checked(text, checked));
  out.push_back(checked.substr(1));

  std::string wrapped = text;
  common::wrap_json_string_in_place(wrapped, "", "");
  out.push_back(wrapped);

  auto growth = common::json_escape_growth(text);
  EXPECT_TRUE(growth.has_value());
  std::string counted = text;
  common::wrap_json_string_in_place(counted, "", "", growth.value_or(0));
  out.push_back(counted);

  std::string tail = "{\"body\":\"" + text;
  common::escape_json_in_place(tail, 9, growth.value_or(0));
  out.push_back(tail.substr(8) + "\"");
  return out;
}

TEST(JsonText, EveryWriterSpellsTheTable) {
  struct Case {
    std::string text;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain ascii text", R"("plain ascii text")"},
      {"\"quoted\"", R"("\"quoted\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"del \x7f stays", "\"del \x7f stays\""},
      {"发票 ¥1,000", "\"发票 ¥1,000\""},
      {"emoji 😀 and \"", "\"emoji 😀 and \\\"\""},
      {"12345678\"12345678\\", R"("12345678\"12345678\\")"},  // escapes at word edges
      {"slash / stays", R"("slash / stays")"},
  };
  for (const auto& c : cases) {
    for (const auto& written : all_writers(c.text)) EXPECT_EQ(written, c.json) << c.json;
    EXPECT_EQ(reference(c.text), c.json);
  }
}

TEST(JsonText, RandomTextsMatchTheReference) {
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           " ",
                                           "\"",
                                           "\\",
                                           "\n",
                                           "\t",
                                           std::string(1, '\0'),
                                           "\x1b",
                                           "\x7f",
                                           "发",
                                           "票",
                                           "😀",
                                           "é",
                                           "0123456789abcdef"};
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1), length(0, 40);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (std::size_t n = length(rng); n > 0; --n) text += pieces[pick(rng)];
    const std::string expected = reference(text);
    for (const auto& written : all_writers(text)) ASSERT_EQ(written, expected) << expected;
  }
}

TEST(JsonText, CheckedWriterRefusesMalformedUtf8) {
  const std::vector<std::string> malformed = {
      "\x80",              // continuation byte alone
      "\xC0\x80",          // overlong NUL
      "\xE0\x80\x80",      // overlong three-byte form
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF5\x80\x80\x80",  // lead byte out of range
      "ok \xE4\xB8",       // cut short at the end
      "\xE4\xB8 ok",       // cut short before more text
  };
  for (const auto& text : malformed) {
    std::string out;
    EXPECT_FALSE(common::quote_json_string_checked(text, out)) << testing::PrintToString(text);
    EXPECT_FALSE(common::json_escape_growth(text).has_value()) << testing::PrintToString(text);
  }
}

// The writers cross clean text in wide blocks: one character of each kind
// at every offset of texts longer than two blocks, so every lane of a block
// and each block's edges are met, against the reference.
TEST(JsonText, EveryOffsetOfLongTextsMatchesTheReference) {
  const std::vector<std::string> specials = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f", " ",
                                             "发", "é",  "😀"};
  for (std::size_t length : {15, 16, 17, 63, 64, 65, 130, 200}) {
    for (const auto& special : specials) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text(length, 'x');
        text.insert(at, special);
        const std::string expected = reference(text);
        for (const auto& written : all_writers(text)) ASSERT_EQ(written, expected) << expected;
      }
    }
  }
}

TEST(JsonText, MalformedUtf8IsFoundAtEveryOffset) {
  for (const std::string bad : {"\x80", "\xC0\x80", "\xED\xA0\x80", "\xE4\xB8"}) {
    for (std::size_t at = 0; at <= 130; ++at) {
      std::string text(130, 'x');
      text.insert(at, bad);
      std::string out;
      ASSERT_FALSE(common::quote_json_string_checked(text, out)) << at;
      ASSERT_FALSE(common::json_escape_growth(text).has_value()) << at;
      ASSERT_FALSE(common::is_valid_utf8(text)) << at;
    }
  }
}

// Counting in pieces, cut anywhere (inside a character too), answers what
// counting the whole text does.
TEST(JsonText, CountingInPiecesMatchesTheWholeText) {
  const std::vector<std::string> texts = {
      "",
      std::string(100, 'a') + "\"发票\"\n" + std::string(70, 'b') + "😀\\" + std::string(40, 'c') + "é",
      "发票发票发票发票发票发票发票发票发票发票发票发票发票发票发票发票发票发票发票发票发票发票",
      std::string(90, 'd') + "\xE4\xB8",         // cut short at the very end
      std::string(90, 'd') + "\xE4\xB8" + "ok",  // cut short inside
      std::string(70, 'e') + "\xF4\x90\x80\x80" + std::string(10, 'f'),
  };
  for (const auto& text : texts) {
    const auto whole = common::json_escape_growth(text);
    for (std::size_t first = 0; first <= text.size(); ++first) {
      for (std::size_t second = first; second <= text.size(); second += 7) {
        common::JsonEscapeCounter counter;
        counter.count(std::string_view(text).substr(0, first), false);
        counter.count(std::string_view(text).substr(0, second), false);
        counter.count(text, true);
        ASSERT_EQ(counter.growth(), whole) << first << " " << second;
      }
    }
  }
}

TEST(JsonText, InPlaceWriterKeepsItsFrame) {
  std::string buffer = "a\"b";
  common::wrap_json_string_in_place(buffer, "{\"body\":", ",\"status\":200}");
  EXPECT_EQ(buffer, R"({"body":"a\"b","status":200})");
}

}  // namespace
