// The listing's rules and the IMAP texts, without any server.
#include "mail/attachment_store.h"
#include "mail/imap_client.h"
#include "mail/listing.h"
#include "mail/records.h"
#include "mail/server_text.h"
#include "tests/support/env.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace kestrix::mail {
namespace {

std::time_t utc(int year, int month, int day, int hour = 12, int minute = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return timegm(&tm);
}

// Each case pairs an input with the exact quoted form: the text is wrapped in double quotes, and
// only backslashes and double quotes get a backslash in front. The empty string becomes two bare
// quotes, and non-ASCII bytes and spaces pass through unchanged.
TEST(QuoteString, EscapesBackslashesAndQuotes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"user@example.com", "\"user@example.com\""},
      {"", "\"\""},
      {"we\"ird", "\"we\\\"ird\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"\\\"", "\"\\\\\\\"\""},
      {"密码 with space", "\"密码 with space\""},
  };
  for (const auto& c : cases) {
    // A present value means the text was accepted; nullopt means it was refused, which the next
    // test covers.
    auto q = quote_string(c.in);
    ASSERT_TRUE(q.has_value()) << c.in;
    EXPECT_EQ(*q, c.out) << c.in;
  }
}

// The NUL case needs the length argument, because the plain char-pointer constructor would stop at
// the NUL and leave only "a".
TEST(QuoteString, RefusesLineBreaksAndNul) {
  for (std::string bad : {std::string("a\nb"), std::string("a\rb"), std::string("end\r\n"), std::string("a\0b", 3)})
    EXPECT_FALSE(quote_string(bad).has_value());
}

// search_date takes the calendar day `days` before `now`, writes it as two-digit day, English
// month abbreviation and four-digit year, and covers every month name once. Zero means today, even
// at midnight; a 15-day step back crosses into the previous year, and a leap year yields the 29th.
TEST(SearchDate, EnglishMonthsAndPaddedDays) {
  struct Case {
    std::time_t now;
    std::uint32_t days;
    const char* expected;
  } cases[] = {
      {utc(2026, 3, 10), 5, "05-Mar-2026"},
      {utc(2026, 3, 10), 0, "10-Mar-2026"},
      {utc(2026, 3, 10, 0, 0), 0, "10-Mar-2026"},
      {utc(2026, 1, 15), 15, "31-Dec-2025"},
      {utc(2024, 3, 1), 1, "29-Feb-2024"},
      {utc(2026, 2, 3), 0, "03-Feb-2026"},
      {utc(2026, 4, 9), 0, "09-Apr-2026"},
      {utc(2026, 5, 9), 0, "09-May-2026"},
      {utc(2026, 6, 9), 0, "09-Jun-2026"},
      {utc(2026, 7, 9), 0, "09-Jul-2026"},
      {utc(2026, 8, 9), 0, "09-Aug-2026"},
      {utc(2026, 9, 9), 0, "09-Sep-2026"},
      {utc(2026, 10, 9), 0, "09-Oct-2026"},
      {utc(2026, 11, 9), 0, "09-Nov-2026"},
      {utc(2026, 12, 9), 30, "09-Nov-2026"},
      {utc(2026, 3, 10), 365, "10-Mar-2025"},
      // Far beyond any writable date: today.
      {utc(2026, 3, 10), 4'294'967'295u, "10-Mar-2026"},
      {utc(2026, 3, 10), 800'000u, "10-Mar-2026"},
  };
  // Streaming the day count labels which row failed.
  for (const auto& c : cases) EXPECT_EQ(search_date(c.now, c.days), c.expected) << c.days;
}

// Querying with nullptr returns the current LC_TIME name; it is copied into a std::string because
// the next setlocale call may overwrite the buffer it points to, and "C" stands in if the query
// gives null.
TEST(SearchDate, IgnoresTheLocale) {
  const char* old = std::setlocale(LC_TIME, nullptr);
  std::string saved = old ? old : "C";
  // Whether or not the locale exists here, the text must stay English.
  std::setlocale(LC_TIME, "zh_CN.UTF-8");
  EXPECT_EQ(search_date(utc(2026, 3, 10), 0), "10-Mar-2026");
  // Restores the saved LC_TIME so later tests see the locale they started with.
  std::setlocale(LC_TIME, saved.c_str());
}

// The lambda bounds the ScopedEnv, so TZ is back to its old value as soon as the date has been
// taken; tzset is called after each change so the C library rereads TZ.
TEST(SearchDate, UsesTheLocalZone) {
  // 2026-03-09 20:00 UTC is already the 10th in Shanghai.
  const std::string shanghai = [] {
    test_support::ScopedEnv tz("TZ", "Asia/Shanghai");
    ::tzset();
    return search_date(utc(2026, 3, 9, 20), 0);
  }();
  ::tzset();
  EXPECT_EQ(shanghai, "10-Mar-2026");
  // With TZ restored and reread, the same instant is formatted again in the process's own zone.
  EXPECT_EQ(search_date(utc(2026, 3, 9, 20), 0), "09-Mar-2026");
}

// Both an absent list and an empty list give exactly the ten built-in keywords, in this fixed
// order.
TEST(KeywordList, DefaultsInOrder) {
  const std::vector<std::string> expected = {"发票",    "invoice", "电子发票", "增值税", "票据",
                                             "billing", "receipt", "tax",      "fapiao", "发 票"};
  EXPECT_EQ(keyword_list(std::nullopt), expected);
  EXPECT_EQ(keyword_list(std::vector<std::string>{}), expected);
}

// Extras follow the ten defaults, lower-cased; "invoice" is already a default and "RECHNUNG" and
// "été" repeat after lowering, so only three are added: 10 + 3 = 13. The empty string is kept as
// an entry of its own.
TEST(KeywordList, ExtrasLowerCasedAndDeduplicated) {
  auto list = keyword_list(std::vector<std::string>{"Invoice", "invoice", "Rechnung", "RECHNUNG", "", "ÉTÉ", "été"});
  ASSERT_EQ(list.size(), 13u);
  EXPECT_EQ(list[10], "rechnung");
  EXPECT_EQ(list[11], "");
  EXPECT_EQ(list[12], "été");
}

// A part qualifies through a PDF or image type, or through a .pdf, .jpg, .jpeg or .png name in any
// case; only the last extension counts, so "x.pdf.exe" fails, and an empty type still passes on a
// PDF name.
TEST(Qualifies, ByTypeOrName) {
  struct Case {
    const char* type;
    const char* name;
    bool expected;
  } cases[] = {
      {"application/pdf", "a.bin", true},
      {"application/x-pdf", "", true},
      {"image/gif", "logo.gif", true},
      {"image/", "x", true},
      {"application/octet-stream", "INVOICE.PDF", true},
      {"application/octet-stream", "photo.JPG", true},
      {"application/octet-stream", "photo.jpeg", true},
      {"application/octet-stream", "scan.png", true},
      {"application/zip", "invoice.zip", false},
      {"text/plain", "notes.txt", false},
      {"", "", false},
      {"", "x.pdf", true},
      // The type is not case-folded; only the name is.
      {"Application/PDF", "x.bin", false},
      {"IMAGE/PNG", "x.bin", false},
      {"text/plain", "x.pdf.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qualifies(c.type, c.name), c.expected) << c.type << " " << c.name;
}

// Only the text after the last slash or backslash is kept, and a leading letter-plus-colon drive
// prefix is dropped; "1:" is not a drive, so it stays. No name, an empty name, ".", "..", a
// trailing slash, a bare drive and "x/.." all fall back to attachment_ plus the index.
TEST(SafeFileName, KeepsOnlyTheLastComponent) {
  struct Case {
    std::optional<std::string> in;
    std::uint64_t index;
    const char* out;
  } cases[] = {
      {std::string("发票.pdf"), 3, "发票.pdf"},
      {std::string("../../x.pdf"), 1, "x.pdf"},
      {std::string("C:\\temp\\x.pdf"), 1, "x.pdf"},
      {std::string("C:x.pdf"), 1, "x.pdf"},
      {std::string("d:report.pdf"), 1, "report.pdf"},
      {std::string("/etc/passwd"), 1, "passwd"},
      {std::string("a/b\\c/Invoice Final.PDF"), 1, "Invoice Final.PDF"},
      {std::string("1:x.pdf"), 1, "1:x.pdf"},
      {std::nullopt, 2, "attachment_2"},
      {std::string(""), 4, "attachment_4"},
      {std::string("."), 5, "attachment_5"},
      {std::string(".."), 6, "attachment_6"},
      {std::string("dir/"), 7, "attachment_7"},
      {std::string("C:"), 8, "attachment_8"},
      {std::string("x/.."), 9, "attachment_9"},
  };
  // value_or gives the failure message a label for the nullopt row.
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.in, c.index), c.out) << c.in.value_or("(none)");
}

// The " (n)" goes before the last dot only, so a double extension keeps its first part. A name
// with no dot, or whose only dot comes first, gets the suffix at the end.
TEST(NumberedName, BeforeTheExtension) {
  EXPECT_EQ(numbered_name("invoice.pdf", 2), "invoice (2).pdf");
  EXPECT_EQ(numbered_name("archive.tar.gz", 3), "archive.tar (3).gz");
  EXPECT_EQ(numbered_name("attachment_3", 2), "attachment_3 (2)");
  EXPECT_EQ(numbered_name(".hidden", 2), ".hidden (2)");
}

// Turns a list of pieces into an UntaggedAnswer; each piece is a line of text plus the literal
// that followed it, if one did.
UntaggedAnswer answer(std::vector<AnswerPiece> pieces) { return pieces; }

// UID and RFC822 may come in any order, with FLAGS, MODSEQ, RFC822.SIZE and BODY[...] items
// skipped. Keywords match in lower case, and a quoted string is unescaped. A missing UID reads as
// 0, while NIL or no RFC822 at all leaves the text empty.
TEST(FetchAnswer, ItemsInAnyOrder) {
  struct Case {
    UntaggedAnswer in;
    std::uint32_t uid;
    std::optional<std::string> text;
  } cases[] = {
      {answer({{"* 1 FETCH (UID 7 RFC822 ", std::string("mail")}, {")", std::nullopt}}), 7, std::string("mail")},
      {answer({{"* 1 FETCH (UID 7 FLAGS (\\Seen) RFC822 ", std::string("m")}, {")", std::nullopt}}), 7,
       std::string("m")},
      {answer({{"* 2 FETCH (RFC822 ", std::string("m2")}, {" UID 9)", std::nullopt}}), 9, std::string("m2")},
      {answer({{"* 3 FETCH (RFC822 ", std::string("no uid")}, {")", std::nullopt}}), 0, std::string("no uid")},
      {answer({{"* 4 fetch (uid 12 rfc822 \"quoted \\\"text\\\"\")", std::nullopt}}), 12,
       std::string("quoted \"text\"")},
      {answer({{"* 5 FETCH (UID 13 RFC822 NIL)", std::nullopt}}), 13, std::nullopt},
      {answer({{"* 6 FETCH (FLAGS (\\Seen \\Answered) UID 14)", std::nullopt}}), 14, std::nullopt},
      {answer({{"* 7 FETCH (UID 15 BODY[HEADER.FIELDS (SUBJECT)] ", std::string("Subject: x")},
               {" RFC822 ", std::string("full")},
               {")", std::nullopt}}),
       15, std::string("full")},
      {answer({{"* 8 FETCH (MODSEQ (12345) UID 16 RFC822.SIZE 4 RFC822 ", std::string("abcd")}, {")", std::nullopt}}),
       16, std::string("abcd")},
  };
  for (auto& c : cases) {
    auto r = parse_fetch_answer(c.in);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r.value().has_value());
    EXPECT_EQ(r.value()->uid, c.uid);
    EXPECT_EQ(r.value()->text, c.text);
  }
}

// Untagged answers other than FETCH, down to a lone "*", parse successfully but yield no record.
TEST(FetchAnswer, OtherAnswersAreNotFetches) {
  for (std::string line : {"* 3 EXISTS", "* SEARCH 1 2", "* OK [UIDNEXT 4] ready", "* BYE", "*"}) {
    auto a = answer({{line, std::nullopt}});
    auto r = parse_fetch_answer(a);
    ASSERT_TRUE(r.ok()) << line;
    EXPECT_FALSE(r.value().has_value()) << line;
  }
}

TEST(FetchAnswer, MalformedAnswersFail) {
  // Rejected cases: no parenthesised list, a non-numeric UID, an unclosed list or quoted string, a
  // UID too large for 32 bits, unclosed nested lists, and a list that is opened and never filled.
  for (std::string line : {"* 1 FETCH UID 3", "* 1 FETCH (UID x)", "* 1 FETCH (UID 3", "* 1 FETCH (RFC822 \"open",
                           "* 1 FETCH (UID 99999999999)", "* 1 FETCH (X (((((((", "* 1 FETCH ("}) {
    auto a = answer({{line, std::nullopt}});
    EXPECT_FALSE(parse_fetch_answer(a).ok()) << line;
  }
  // Two hundred opening parentheses in a row must still come back as an error.
  std::string deep = "* 1 FETCH (X " + std::string(200, '(');
  auto a = answer({{deep, std::nullopt}});
  EXPECT_FALSE(parse_fetch_answer(a).ok());
}

// The secret is replaced by ***, control characters including tab become spaces, long text is cut
// to at most 310 bytes, and each invalid byte becomes its own three-byte replacement sequence.
TEST(ServerText, MasksTheSecretAndControls) {
  EXPECT_EQ(server_text("NO bad password hunter2 given", "hunter2"), "NO bad password *** given");
  EXPECT_EQ(server_text("a\x01"
                        "b\tc",
                        ""),
            "a b c");
  std::string longer(1000, 'x');
  EXPECT_LE(server_text(longer, "").size(), 310u);
  EXPECT_EQ(server_text("\xff\xfe ok", ""), "\xEF\xBF\xBD\xEF\xBF\xBD ok");
}

// The listing's records keep their keys in declaration order in the answer.
TEST(ListingText, KeysInDeclarationOrder) {
  EmailInfo info;
  info.uid = 7;
  info.subject = "发票";
  info.from = "a@b.cn";
  info.date = "2026-03-05T09:30:00+08:00";
  // The attachment initializer lists index, filename, content type and size, which is the key
  // order the expected text shows.
  info.attachments = {{3, "x.pdf", "application/pdf", 10}};
  // The text is compact, with no spaces, and keys appear in declaration order: uid, subject, from,
  // date, attachments. An empty array gives "[]".
  EXPECT_EQ(listing_json_text(nlohmann::json::array({to_json(info)})),
            R"([{"uid":7,"subject":"发票","from":"a@b.cn","date":"2026-03-05T09:30:00+08:00",)"
            R"("attachments":[{"index":3,"filename":"x.pdf","content_type":"application/pdf","size":10}]}])");
  EXPECT_EQ(listing_json_text(nlohmann::json::array()), "[]");
}

// Latin capitals, including accented ones, are lowered, CJK text is unchanged, and an invalid byte
// becomes the replacement sequence.
TEST(Lower, Unicode) {
  EXPECT_EQ(lower("INVOICE 发票 ÉTÉ"), "invoice 发票 été");
  EXPECT_EQ(lower("\xff"
                  "A"),
            "\xEF\xBF\xBD"
            "a");
}

// Under a Turkish locale the locale's own lower case of "I" is the dotless
// "ı": keyword matching must not follow the process locale (the window sets
// it from the environment).
TEST(Lower, IndependentOfTheProcessLocale) {
  test_support::TempDir dir("locale");
  // localedef compiles a Turkish UTF-8 locale into the temporary folder, and LOCPATH makes
  // setlocale look there. The test stops unless the tool exits with 0.
  ASSERT_EQ(test_support::run({"localedef", "-i", "tr_TR", "-f", "UTF-8", dir.file("tr_TR.UTF-8")}), 0);
  test_support::ScopedEnv locpath("LOCPATH", dir.path().string());
  ASSERT_NE(std::setlocale(LC_ALL, "tr_TR.UTF-8"), nullptr);
  EXPECT_EQ(lower("INVOICE"), "invoice");
  EXPECT_EQ(lower("FATURA İSTANBUL"), "fatura istanbul");
  // Resets to "C" so later tests in the same process do not run under the Turkish locale.
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace kestrix::mail
