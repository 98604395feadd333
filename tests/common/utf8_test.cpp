#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Utf8, SequenceLengthsAndValidity) {
  struct Case {
    std::string text;
    std::size_t first;  // utf8_sequence_length(text, 0)
    bool valid;
  };
  const std::vector<Case> cases = {
      {"a", 1, true},
      {"é", 2, true},
      {"发", 3, true},
      {"😀", 4, true},
      {"\xEF\xBF\xBF", 3, true},      // U+FFFF
      {"\xF4\x8F\xBF\xBF", 4, true},  // U+10FFFF
      {"\x80", 0, false},
      {"\xC1\xBF", 0, false},  // overlong
      {"\xE0\x9F\xBF", 0, false},
      {"\xED\xBF\xBF", 0, false},  // surrogate
      {"\xF0\x8F\xBF\xBF", 0, false},
      {"\xF4\x90\x80\x80", 0, false},
      {"\xE4\xB8", 0, false},  // cut short
      {"\xFF", 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::utf8_sequence_length(c.text, 0), c.first) << testing::PrintToString(c.text);
    EXPECT_EQ(common::is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
    // Behind a run of ASCII longer than a word, the check sees the same.
    EXPECT_EQ(common::is_valid_utf8("0123456789" + c.text), c.valid) << testing::PrintToString(c.text);
  }
}

TEST(Utf8, RepairReplacesOnlyWhatIsBroken) {
  EXPECT_EQ(common::repair_utf8("发票 ok"), "发票 ok");
  EXPECT_EQ(common::repair_utf8("a\xFF"
                                "b"),
            "a\xEF\xBF\xBD"
            "b");
  // GLib counts a NUL byte as broken too: a text for a message never holds one.
  EXPECT_EQ(common::repair_utf8(std::string("nul\0cut", 7)),
            "nul\xEF\xBF\xBD"
            "cut");
  EXPECT_TRUE(common::is_valid_utf8(common::repair_utf8("\xC0\x80\xED\xA0\x80")));
}

}  // namespace
