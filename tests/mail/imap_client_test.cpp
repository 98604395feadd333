// The IMAP texts the client writes and reads, without any server.
#include "mail/imap_client.h"

#include <gtest/gtest.h>

namespace kestrix::mail {
namespace {

// Plain text is wrapped in double quotes, and each backslash or quote gets a backslash before it,
// so back\slash comes out as "back\\slash". Spaces and non-ASCII text pass unchanged.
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
    auto q = quote_string(c.in);
    ASSERT_TRUE(q.has_value()) << c.in;
    EXPECT_EQ(*q, c.out) << c.in;
  }
}

TEST(QuoteString, RefusesLineBreaksAndNul) {
  // CR, LF and NUL cannot travel in a quoted string, so any of them gives no value. The length 3
  // keeps the NUL inside the string.
  for (std::string bad : {std::string("a\nb"), std::string("a\rb"), std::string("end\r\n"), std::string("a\0b", 3)})
    EXPECT_FALSE(quote_string(bad).has_value());
}

// Each piece is the line text up to a literal plus that literal's bytes, or nullopt when no
// literal follows.
UntaggedAnswer answer(std::vector<AnswerPiece> pieces) { return pieces; }

// Items may come in any order and in either case. A missing UID reads as 0, RFC822 NIL or no
// RFC822 gives no text, and other items' literals and RFC822.SIZE are skipped.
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

TEST(FetchAnswer, OtherAnswersAreNotFetches) {
  // Untagged lines that are not FETCH answers parse without error and yield no value.
  for (std::string line : {"* 3 EXISTS", "* SEARCH 1 2", "* OK [UIDNEXT 4] ready", "* BYE", "*"}) {
    auto a = answer({{line, std::nullopt}});
    auto r = parse_fetch_answer(a);
    ASSERT_TRUE(r.ok()) << line;
    EXPECT_FALSE(r.value().has_value()) << line;
  }
}

TEST(FetchAnswer, MalformedAnswersFail) {
  // Each line breaks one rule: no parenthesis, a non-numeric UID, an unclosed list or quote, a UID
  // above the 32-bit range, unbalanced nesting, or a list that opens and ends.
  for (std::string line : {"* 1 FETCH UID 3", "* 1 FETCH (UID x)", "* 1 FETCH (UID 3", "* 1 FETCH (RFC822 \"open",
                           "* 1 FETCH (UID 99999999999)", "* 1 FETCH (X (((((((", "* 1 FETCH ("}) {
    auto a = answer({{line, std::nullopt}});
    EXPECT_FALSE(parse_fetch_answer(a).ok()) << line;
  }
  // Two hundred unclosed parentheses must fail as well.
  std::string deep = "* 1 FETCH (X " + std::string(200, '(');
  auto a = answer({{deep, std::nullopt}});
  EXPECT_FALSE(parse_fetch_answer(a).ok());
}

}  // namespace
}  // namespace kestrix::mail
