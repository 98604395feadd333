/*
 * Tests kestrix::Args, which reads typed values by key from a command's JSON arguments. Each
 * reader returns an empty optional on failure, and error() then holds text naming the key, the
 * command and the cause. The table-driven test reads the single key "path" through a reader chosen
 * by name. The other tests check that only the first failure is named, that values come through
 * unchanged and that unread keys raise no error.
 */
#include "core/args.h"

#include <gtest/gtest.h>

namespace {

using kestrix::Args;
using nlohmann::json;

// One row of the table: a reader applied to args under the key "path", and the exact error text
// expected, or none.
struct Case {
  const char* what;
  const char* reader;  // text, u16, u32, u64, opt_text, opt_list
  json args;
  const char* error;  // nullptr: the read succeeds
};

// Maps a reader name to its Args method and reduces the result to whether a value came back; an
// unknown name fails the test, so a misspelt reader in the table cannot pass unnoticed.
bool read(Args& a, const std::string& reader, const char* key) {
  if (reader == "text") return a.text(key).has_value();
  if (reader == "u16") return a.u16(key).has_value();
  if (reader == "u32") return a.u32(key).has_value();
  if (reader == "u64") return a.u64(key).has_value();
  // For the optional readers, an absent key or a null value still counts as success, as the cases
  // below show.
  if (reader == "opt_text") return a.optional_text(key).has_value();
  if (reader == "opt_list") return a.optional_text_list(key).has_value();
  ADD_FAILURE() << reader;
  return false;
}

TEST(Args, ReadsOrNamesTheCause) {
  // The rows sit on each integer boundary: 65535 and 4294967295 pass, one more fails as an invalid
  // value, and 18446744073709551616 (one past the u64 maximum) is parsed by json::parse as a
  // double, so it fails as an invalid type shown as 1.8446744073709552e+19.
  const Case cases[] = {
      {"text", "text", {{"path", "/a"}}, nullptr},
      {"absent text", "text", json::object(),
       "invalid args `path` for command `cmd`: command cmd missing required key path"},
      {"number for text",
       "text",
       {{"path", 5}},
       "invalid args `path` for command `cmd`: invalid type: integer `5`, expected a string"},
      {"null for text",
       "text",
       {{"path", nullptr}},
       "invalid args `path` for command `cmd`: invalid type: null, expected a string"},
      {"bool for text",
       "text",
       {{"path", true}},
       "invalid args `path` for command `cmd`: invalid type: boolean `true`, expected a string"},
      {"list for text",
       "text",
       {{"path", json::array()}},
       "invalid args `path` for command `cmd`: invalid type: sequence, expected a string"},
      {"object for text",
       "text",
       {{"path", json::object()}},
       "invalid args `path` for command `cmd`: invalid type: map, expected a string"},
      {"u16 max", "u16", {{"path", 65535}}, nullptr},
      {"u16 over",
       "u16",
       {{"path", 70000}},
       "invalid args `path` for command `cmd`: invalid value: integer `70000`, expected u16"},
      {"u16 negative",
       "u16",
       {{"path", -1}},
       "invalid args `path` for command `cmd`: invalid value: integer `-1`, expected u16"},
      {"u16 fraction",
       "u16",
       {{"path", 993.5}},
       "invalid args `path` for command `cmd`: invalid type: floating point `993.5`, expected u16"},
      {"u16 string",
       "u16",
       {{"path", "993"}},
       "invalid args `path` for command `cmd`: invalid type: string \"993\", expected u16"},
      {"u32 max", "u32", {{"path", 4294967295u}}, nullptr},
      {"u32 over",
       "u32",
       {{"path", 4294967296ull}},
       "invalid args `path` for command `cmd`: invalid value: integer `4294967296`, expected u32"},
      {"u64 max", "u64", {{"path", 18446744073709551615ull}}, nullptr},
      {"u64 beyond", "u64", json::parse(R"({"path": 18446744073709551616})"),
       "invalid args `path` for command `cmd`: invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"optional absent", "opt_text", json::object(), nullptr},
      {"optional null", "opt_text", {{"path", nullptr}}, nullptr},
      {"optional number",
       "opt_text",
       {{"path", 1}},
       "invalid args `path` for command `cmd`: invalid type: integer `1`, expected a string"},
      {"list absent", "opt_list", json::object(), nullptr},
      {"list of text", "opt_list", {{"path", {"a", "b"}}}, nullptr},
      {"list with a number",
       "opt_list",
       {{"path", {"a", 2}}},
       "invalid args `path` for command `cmd`: invalid type: integer `2`, expected a string"},
      {"text for list",
       "opt_list",
       {{"path", "a"}},
       "invalid args `path` for command `cmd`: invalid type: string \"a\", expected a sequence"},
      {"keys are case-sensitive",
       "text",
       {{"Path", "/a"}},
       "invalid args `path` for command `cmd`: command cmd missing required key path"},
  };
  for (const Case& c : cases) {
    // A fresh Args for each case, so an error recorded by one case cannot carry into the next
    // one's error().
    Args a("cmd", c.args);
    bool ok = read(a, c.reader, "path");
    if (c.error) {
      EXPECT_FALSE(ok) << c.what;
      EXPECT_EQ(a.error(), c.error) << c.what;
    } else {
      // On an unexpected failure, error() is printed to show its cause.
      EXPECT_TRUE(ok) << c.what << ": " << a.error();
    }
  }
}

TEST(Args, TheFirstFailingKeyIsTheOneNamed) {
  const json empty = json::object();
  Args a("db_update_invoice_file_status", empty);
  // Both keys are missing, yet error() names id, so a later failure does not overwrite the first
  // one recorded.
  EXPECT_FALSE(a.text("id").has_value());
  EXPECT_FALSE(a.text("status").has_value());
  EXPECT_EQ(a.error(),
            "invalid args `id` for command `db_update_invoice_file_status`: command db_update_invoice_file_status "
            "missing required key id");
}

TEST(Args, ValuesComeThroughAndExtraKeysAreIgnored) {
  // "extra" is never read and holds a list where no reader could accept it, so an error here could
  // only come from keys that are actually read.
  json args = {{"host", "imap.example.test"}, {"port", 993}, {"extra", {1, 2}}, {"extraKeywords", {"a"}}};
  Args a("imap_fetch_emails", args);
  EXPECT_EQ(a.text("host"), "imap.example.test");
  EXPECT_EQ(a.u16("port"), 993);
  auto list = a.optional_text_list("extraKeywords");
  // The outer optional means the read succeeded and the inner one means the key was present; both
  // must hold before the double dereference.
  ASSERT_TRUE(list && *list);
  EXPECT_EQ(**list, std::vector<std::string>{"a"});
  // Nothing failed across three reads of different types, so no error state was set.
  EXPECT_FALSE(a.failed());
}

}  // namespace
