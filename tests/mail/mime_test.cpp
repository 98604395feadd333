// Parsing and listing real-looking mails: the fixtures, then hostile ones.
#include "mail/attachment_store.h"
#include "mail/listing.h"
#include "mail/mime_mail.h"
#include "tests/mail/support/mails.h"
#include "tests/support/child.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace kestrix::mail {
namespace {

using mailtest::Attachment;
using mailtest::fixture;
using mailtest::make_mail;

const std::vector<std::string> kDefaults = keyword_list(std::nullopt);

std::optional<EmailInfo> examine(const std::string& raw, std::uint32_t uid = 1) {
  return examine_mail(uid, raw, kDefaults);
}

TEST(Fixtures, InlinePdfCountedAfterItsContainers) {
  auto info = examine(fixture("01_inline_pdf.eml"), 42);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->uid, 42u);
  EXPECT_EQ(info->subject, "开票通知");
  EXPECT_EQ(info->from, "notice@tax.example.cn");
  EXPECT_EQ(info->date, "2026-03-05T09:30:00+08:00");
  ASSERT_EQ(info->attachments.size(), 1u);
  // mixed, alternative, text/plain, related, text/html, then the PDF.
  EXPECT_EQ(info->attachments[0].index, 5u);
  EXPECT_EQ(info->attachments[0].filename, "电子发票.pdf");
  EXPECT_EQ(info->attachments[0].content_type, "application/pdf");
  EXPECT_EQ(info->attachments[0].size, 45u);
}

TEST(Fixtures, TypesAndNames) {
  // The subject holds no keyword; the names do.
  auto info = examine(fixture("02_types.eml"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->date, "2026-03-06T18:05:09Z");
  ASSERT_EQ(info->attachments.size(), 2u);
  EXPECT_EQ(info->attachments[0].index, 2u);
  EXPECT_EQ(info->attachments[0].filename, "logo.gif");
  EXPECT_EQ(info->attachments[0].content_type, "image/gif");
  EXPECT_EQ(info->attachments[0].size, 14u);
  EXPECT_EQ(info->attachments[1].index, 3u);
  EXPECT_EQ(info->attachments[1].filename, "INVOICE.PDF");
  EXPECT_EQ(info->attachments[1].content_type, "application/octet-stream");
  // invoice.zip (part 4) and notes.txt (part 5) do not qualify.
}

TEST(Fixtures, NoSubjectKeptByItsFileName) {
  auto info = examine(fixture("03_no_subject.eml"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->subject, "(无主题)");
  EXPECT_EQ(info->from, "zhang@example.com");
  ASSERT_EQ(info->attachments.size(), 1u);
  EXPECT_EQ(info->attachments[0].filename, "fapiao_2024.pdf");
}

TEST(Fixtures, NoKeywordDropped) {
  EXPECT_FALSE(examine(fixture("04_statement.eml")));
  // ... unless the caller adds one that matches "monthly statement scan.pdf".
  auto with_extra = examine_mail(1, fixture("04_statement.eml"), keyword_list(std::vector<std::string>{"STATEMENT"}));
  ASSERT_TRUE(with_extra);
  EXPECT_EQ(with_extra->attachments[0].filename, "scan.pdf");
}

TEST(Fixtures, Rfc2231AndRfc2047Names) {
  auto info = examine(fixture("05_rfc2231.eml"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->subject, "电子发票");
  EXPECT_EQ(info->date, "2026-03-09T07:15:30-03:30");
  ASSERT_EQ(info->attachments.size(), 2u);
  EXPECT_EQ(info->attachments[0].filename, "发票.pdf");
  EXPECT_EQ(info->attachments[1].filename, "收据.png");
  EXPECT_EQ(info->attachments[1].content_type, "image/png");
}

TEST(Fixtures, RawGb18030Headers) {
  auto info = examine(fixture("06_gb18030_raw.eml"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->subject, "增值税电子普通发票");
  ASSERT_EQ(info->attachments.size(), 1u);
  EXPECT_EQ(info->attachments[0].filename, "发票2024.pdf");
  EXPECT_EQ(info->from, "kp@example.cn");
}

TEST(Fixtures, HeaderOnlyMailHasNothingToList) {
  auto mail = MimeMail::parse(fixture("07_header_only.eml"));
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->part_count(), 1u);
  EXPECT_EQ(mail->part(0).content_type, "");
  EXPECT_FALSE(examine(fixture("07_header_only.eml")));
}

TEST(Fixtures, UndecodableNamesStayValidText) {
  auto info = examine(fixture("08_undecodable.eml"));
  ASSERT_TRUE(info);  // application/pdf qualifies; "invoice" is in the subject
  ASSERT_EQ(info->attachments.size(), 1u);
  // Whatever GMime makes of the names, the answer must stay writable JSON.
  EXPECT_NO_THROW((void)to_json(*info).dump());
}

TEST(Fixtures, AttachedMailIsOnePart) {
  auto info = examine(fixture("09_attached_message.eml"));
  ASSERT_TRUE(info);
  ASSERT_EQ(info->attachments.size(), 1u);
  // mixed, text/plain, message/rfc822 (inner.pdf not counted), receipt.pdf.
  EXPECT_EQ(info->attachments[0].index, 3u);
  EXPECT_EQ(info->attachments[0].filename, "receipt.pdf");
  auto mail = MimeMail::parse(fixture("09_attached_message.eml"));
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->part_count(), 4u);
  EXPECT_EQ(mail->part(2).content_type, "message/rfc822");
}

TEST(Fixtures, GroupSenderGivesItsFirstMember) {
  auto info = examine(fixture("10_group_from.eml"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->from, "first@example.com");
  EXPECT_EQ(info->date, "2026-03-13T23:59:59Z");
  EXPECT_EQ(info->attachments[0].content_type, "image/jpeg");
}

TEST(Fixtures, TruncatedMailStillListed) {
  auto info = examine(fixture("12_truncated.eml"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->attachments[0].filename, "cut.pdf");
}

TEST(Fixtures, EncodedWordGroupsReadWhole) {
  // Subject and file name each come in two base64 words, the first padded.
  auto info = examine(fixture("13_encoded_word_groups.eml"));
  ASSERT_TRUE(info);  // by its name alone: no keyword in the subject
  EXPECT_EQ(info->subject, "深圳a增值");
  EXPECT_EQ(info->from, "fp@example.cn");
  ASSERT_EQ(info->attachments.size(), 1u);
  EXPECT_EQ(info->attachments[0].index, 2u);
  EXPECT_EQ(info->attachments[0].filename, "深圳a发票.pdf");
  EXPECT_EQ(info->attachments[0].content_type, "application/octet-stream");
  EXPECT_EQ(info->attachments[0].size, 45u);
  // The download takes the same part under the same name.
  auto mail = MimeMail::parse(fixture("13_encoded_word_groups.eml"));
  ASSERT_TRUE(mail);
  EXPECT_EQ(safe_file_name(mail->part(2).filename, 2), "深圳a发票.pdf");
  EXPECT_EQ(mail->decoded_size(2), 45u);
}

TEST(Fixtures, SizeIsWhatDownloadWrites) {
  for (const std::string& name : mailtest::fixture_names()) {
    auto mail = MimeMail::parse(fixture(name));
    ASSERT_TRUE(mail) << name;
    for (std::size_t i = 0; i < mail->part_count(); ++i)
      EXPECT_EQ(mail->decoded_size(i), mail->decoded_content(i).size()) << name << " part " << i;
  }
}

TEST(Fixtures, EveryReadingPinned) {
  // What each fixture reads as, field by field and part by part, so that a
  // change to header decoding shows every reading it moves.
  struct Part {
    const char* content_type;
    std::optional<std::string> filename;
    std::uint64_t size;
  };
  struct Case {
    const char* name;
    const char* subject;
    const char* from;
    const char* date;
    std::vector<Part> parts;
  } cases[] = {
      {"01_inline_pdf.eml",
       "开票通知",
       "notice@tax.example.cn",
       "2026-03-05T09:30:00+08:00",
       {{"multipart/mixed", std::nullopt, 499},
        {"multipart/alternative", std::nullopt, 422},
        {"text/plain", std::nullopt, 26},
        {"multipart/related", std::nullopt, 275},
        {"text/html", std::nullopt, 33},
        {"application/pdf", "电子发票.pdf", 45}}},
      {"02_types.eml",
       "Your order documents",
       "billing@shop.example",
       "2026-03-06T18:05:09Z",
       {{"multipart/mixed", std::nullopt, 699},
        {"text/plain", std::nullopt, 20},
        {"image/gif", "logo.gif", 14},
        {"application/octet-stream", "INVOICE.PDF", 45},
        {"application/zip", "invoice.zip", 22},
        {"text/plain", "notes.txt", 14}}},
      {"03_no_subject.eml",
       "(无主题)",
       "zhang@example.com",
       "2026-03-07T08:00:00+08:00",
       {{"multipart/mixed", std::nullopt, 238},
        {"text/plain", std::nullopt, 0},
        {"application/pdf", "fapiao_2024.pdf", 45}}},
      {"04_statement.eml",
       "Monthly statement",
       "bank@example.com",
       "2026-03-08T10:00:00+08:00",
       {{"multipart/mixed", std::nullopt, 246}, {"text/plain", std::nullopt, 15}, {"application/pdf", "scan.pdf", 45}}},
      {"05_rfc2231.eml",
       "电子发票",
       "m@example.org",
       "2026-03-09T07:15:30-03:30",
       {{"multipart/mixed", std::nullopt, 350}, {"application/pdf", "发票.pdf", 45}, {"image/png", "收据.png", 8}}},
      {"06_gb18030_raw.eml",
       "增值税电子普通发票",
       "kp@example.cn",
       "2026-03-16T09:00:00+08:00",
       {{"multipart/mixed", std::nullopt, 163}, {"application/pdf", "发票2024.pdf", 45}}},
      {"07_header_only.eml",
       "invoice without anything",
       "a@example.com",
       "2026-03-10T12:00:00+08:00",
       {{"", std::nullopt, 0}}},
      {"08_undecodable.eml",
       "??? invoice",
       "weird@example.com",
       "2026-03-11T12:00:00+08:00",
       {{"multipart/mixed", std::nullopt, 211}, {"application/pdf", "��", 9}}},
      {"09_attached_message.eml",
       "Fwd: receipt",
       "forwarder@example.com",
       "2026-03-12T12:00:00+08:00",
       {{"multipart/mixed", std::nullopt, 384},
        {"text/plain", std::nullopt, 16},
        {"message/rfc822", std::nullopt, 179},
        {"application/pdf", "receipt.pdf", 15}}},
      {"10_group_from.eml",
       "tax papers",
       "first@example.com",
       "2026-03-13T23:59:59Z",
       {{"multipart/mixed", std::nullopt, 111}, {"image/jpeg", "photo.jpg", 12}}},
      {"11_names.eml",
       "invoice files",
       "sender@example.com",
       "2026-03-14T09:00:00+08:00",
       {{"multipart/mixed", std::nullopt, 436},
        {"text/plain", std::nullopt, 25},
        {"application/pdf", "../../x.pdf", 5},
        {"application/pdf", "C:\\temp\\x.pdf", 6},
        {"application/pdf", "..", 5},
        {"application/pdf", "D:report.pdf", 6}}},
      {"12_truncated.eml",
       "invoice (truncated)",
       "broken@example.com",
       "2026-03-15T09:00:00+08:00",
       {{"multipart/mixed", std::nullopt, 113}, {"application/pdf", "cut.pdf", 15}}},
      {"13_encoded_word_groups.eml",
       "深圳a增值",
       "fp@example.cn",
       "2026-03-17T10:00:00+08:00",
       {{"multipart/mixed", std::nullopt, 385},
        {"text/plain", std::nullopt, 19},
        {"application/octet-stream", "深圳a发票.pdf", 45}}},
      // A broken start, then words; a file name in words of the GBK
      // converter's spellings, after a sender name in GBK capitals.
      {"14_encoded_word_starts.eml",
       "=?utf-8?B?5rex 深圳a增值 x",
       "kp@example.cn",
       "2026-03-18T10:00:00+08:00",
       {{"multipart/mixed", std::nullopt, 298},
        {"text/plain", std::nullopt, 19},
        {"application/octet-stream", "发票号a.pdf", 45}}},
  };
  ASSERT_EQ(std::size(cases), mailtest::fixture_names().size());
  for (const auto& c : cases) {
    auto mail = MimeMail::parse(fixture(c.name));
    ASSERT_TRUE(mail) << c.name;
    EXPECT_EQ(mail->subject(), c.subject) << c.name;
    EXPECT_EQ(mail->from(), c.from) << c.name;
    EXPECT_EQ(mail->date(), c.date) << c.name;
    ASSERT_EQ(mail->part_count(), c.parts.size()) << c.name;
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      EXPECT_EQ(mail->part(i).content_type, c.parts[i].content_type) << c.name << " part " << i;
      EXPECT_EQ(mail->part(i).filename, c.parts[i].filename) << c.name << " part " << i;
      EXPECT_EQ(mail->decoded_size(i), c.parts[i].size) << c.name << " part " << i;
    }
  }
}

TEST(Fixtures, AllAnswersAreValidJson) {
  for (const std::string& name : mailtest::fixture_names()) {
    auto info = examine(fixture(name));
    if (info) {
      EXPECT_NO_THROW((void)to_json(*info).dump()) << name;
    }
  }
}

TEST(Mails, DecodedContentIsExact) {
  const std::string bytes = mailtest::filler(10'000, 7);
  auto mail = MimeMail::parse(make_mail(std::string("invoice"), {{"application/pdf", std::string("a.pdf"), bytes}}));
  ASSERT_TRUE(mail);
  ASSERT_EQ(mail->part_count(), 3u);
  EXPECT_EQ(mail->decoded_content(2), bytes);
  EXPECT_EQ(mail->decoded_size(2), bytes.size());
}

TEST(Mails, DateForms) {
  struct Case {
    const char* header;
    const char* expected;
  } cases[] = {
      {"Thu, 05 Mar 2026 09:30:00 +0800", "2026-03-05T09:30:00+08:00"},
      {"Thu, 05 Mar 2026 09:30:00 +0000", "2026-03-05T09:30:00Z"},
      {"Thu, 05 Mar 2026 09:30:00 GMT", "2026-03-05T09:30:00Z"},
      {"Thu, 5 Mar 2026 01:02:03 -0930", "2026-03-05T01:02:03-09:30"},
      {"Thu, 05 Mar 2026 09:30:00 +0545", "2026-03-05T09:30:00+05:45"},
      {"not a date at all", ""},
  };
  for (const auto& c : cases) {
    auto info = examine(make_mail(std::string("invoice"), {{"application/pdf", std::string("a.pdf"), "x"}}, c.header));
    ASSERT_TRUE(info) << c.header;
    EXPECT_EQ(info->date, c.expected) << c.header;
  }
  std::string no_date = "From: a@b.c\r\nSubject: invoice\r\nContent-Type: application/pdf; name=a.pdf\r\n\r\nx\r\n";
  auto info = examine(no_date);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->date, "");
}

TEST(Mails, FromForms) {
  struct Case {
    const char* header;
    const char* expected;
  } cases[] = {
      {"\"Display, Name\" <dn@example.com>", "dn@example.com"},
      {"plain@example.com", "plain@example.com"},
      {"=?UTF-8?B?5byg5LiJ?= <zs@example.cn>, other@example.com", "zs@example.cn"},
      {"undisclosed-recipients:;", ""},
  };
  for (const auto& c : cases) {
    auto info = examine(make_mail(std::string("invoice"), {{"application/pdf", std::string("a.pdf"), "x"}},
                                  "Thu, 05 Mar 2026 09:30:00 +0800", c.header));
    ASSERT_TRUE(info) << c.header;
    EXPECT_EQ(info->from, c.expected) << c.header;
  }
  std::string no_from = "Subject: invoice\r\nContent-Type: application/pdf; name=a.pdf\r\n\r\nx\r\n";
  auto info = examine(no_from);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->from, "");
}

TEST(Mails, MatchTextUsesSubjectAndQualifyingNamesOnly) {
  struct Case {
    std::optional<std::string> subject;
    std::vector<Attachment> parts;
    bool kept;
  } cases[] = {
      {std::string("Your TAX papers"), {{"application/pdf", std::string("a.pdf"), "x"}}, true},
      {std::string("增值税专用发票"), {{"image/png", std::string("scan.png"), "x"}}, true},
      {std::string("发 票"), {{"image/png", std::string("scan.png"), "x"}}, true},
      {std::string("hello"), {{"application/pdf", std::string("Receipt-42.pdf"), "x"}}, true},
      // A keyword only in the name of a part that does not qualify.
      {std::string("hello"),
       {{"application/pdf", std::string("scan.pdf"), "x"}, {"text/plain", std::string("invoice.txt"), "x"}},
       false},
      // A keyword but no qualifying part.
      {std::string("invoice"), {{"application/zip", std::string("invoice.zip"), "x"}}, false},
      {std::string("invoice"), {}, false},
  };
  for (const auto& c : cases) {
    auto info = examine(make_mail(c.subject, c.parts));
    EXPECT_EQ(info.has_value(), c.kept) << c.subject.value_or("(none)");
  }
}

// A mail that carries `text` as written in its subject, in the quoted name
// of part 1 and in the quoted filename of part 2.
std::string mail_with_header_text(const std::string& text) {
  return "From: a@example.com\r\nSubject: " + text +
         "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: application/octet-stream; name=\"" +
         text +
         "\"\r\n\r\nx\r\n"
         "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"" +
         text + "\"\r\n\r\ny\r\n--b--\r\n";
}

// Headers written with encoded words, each as RFC 2047 reads it.
struct HeaderCase {
  const char* text;
  const char* expected;
};
const HeaderCase kHeaderCases[] = {
    // Padding in a word before the last.
    {"=?utf-8?B?5rex5ZyzYQ==?= =?utf-8?B?5aKe5YC8?=", "深圳a增值"},
    {"=?gbk?B?sbG+qdT21rU=?= =?gbk?B?y7C3osaxzajWqg==?=", "北京增值税发票通知"},
    {"=?utf-8?B?5rex5ZyzYQ==?= =?utf-8?B?5Y+R56WoLnBkZg==?=", "深圳a发票.pdf"},
    {"=?utf-8?B?5rexYQ==?= =?utf-8?B?5Zyz?= =?utf-8?B?YQ==?= =?utf-8?B?5aKe?=", "深a圳a增"},
    {"=?UTF-8?B?5rex5ZyzYQ==?=\r\n =?utf-8?B?5aKe5YC8?=", "深圳a增值"},  // folded; charset case
    {"=?utf-8?B?5rex5ZyzYQ==?= =?utf-8*zh?B?5aKe5YC8?=", "深圳a增值"},   // RFC 2231 language
    {"=?utf-8?B?5rex5ZyzYQ==?==?utf-8?B?5aKe5YC8?=", "深圳a增值"},       // no space between
    // A UTF-8 character split across two words, without and with padding.
    {"=?utf-8?B?Yea3?= =?utf-8?B?sWJj?=", "a深bc"},
    {"=?utf-8?B?5rex5Q==?= =?utf-8?B?nLM=?=", "深圳"},
    // Q beside B: their bytes join too.
    {"=?utf-8?Q?=E6=B7=B1?= =?utf-8?B?5ZyzYQ==?=", "深圳a"},
    {"=?utf-8?Q?a=E6=B7?= =?utf-8?B?sWJj?=", "a深bc"},
    {"=?utf-8?Q?a_b?= =?utf-8?Q?=E5=9C=B3?=", "a b圳"},
    // Different charsets: each converted on its own, the space dropped.
    {"=?gbk?B?sbG+qQ==?= =?utf-8?B?5aKe5YC8?=", "北京增值"},
    {"=?utf-8?B?5rexYQ==?= =?gbk?B?sbG+qQ==?= =?utf-8?B?5Zyz?=", "深a北京圳"},
    // Plain text between encoded words stays, with its spaces.
    {"=?utf-8?B?5rex5ZyzYQ==?= and =?utf-8?B?5aKe5YC8?=", "深圳a and 增值"},
    {"=?utf-8?B?5rex5ZyzYQ==?=_=?utf-8?B?5Y+R56WoLnBkZg==?=", "深圳a_发票.pdf"},
    {"\xd4\xf6\xd6\xb5 =?utf-8?B?5rex5ZyzYQ==?= =?utf-8?B?5aKe5YC8?=", "增值 深圳a增值"},  // raw GB18030
    // The charsets as GMime reads them: GB2312 as GBK, unknown ones like
    // raw 8-bit text, bytes that do not convert as "?".
    {"=?gb2312?B?6UY=?= =?gb2312?B?0rXO8Q==?=", "镕业务"},
    {"=?x-unknown?B?5rex5ZyzYQ==?= =?x-unknown?B?5aKe5YC8?=", "深圳a增值"},
    {"=?utf-8?B?5rex?= =?utf-8?B?/w==?=", "深?"},
    // Broken encoders GMime reads right: a quartet or an escape cut
    // across two words.
    {"=?utf-8?B?5rex5Z?= =?utf-8?B?yz?=", "深圳"},
    {"=?utf-8?Q?a=3?= =?utf-8?Q?Db?=", "a=b"},
    // What is not an encoded word stays text.
    {"=?utf-8?B?5rexYQ==?= =?utf-8?B?5Zyz?= =?utf-8?X?5Zyz?=", "深a圳 =?utf-8?X?5Zyz?="},
    // Labels GMime converts with one converter are one group, whatever
    // their spelling and whatever the process read before.
    {"=?utf-8?Q?=E5=8F=91=E7=A5=A8?= =?utf-8?Q?=E5=8F=B7=E7=A0=81=61?= =?utf8?Q?=E9=80=9A?= =?utf8?Q?=E7=9F=A5?=",
     "发票号码a通知"},
    {"=?gb2312?Q?=B7=A2=C6=B1?= =?gb2312?Q?=BA=C5=61?= =?gbk?B?zajWqg==?=", "发票号a通知"},
    {"=?gb2312?Q?=B7=A2=C6=B1?= =?gb2312?Q?=BA=C5=61?= =?gbk?B?LnBkZg==?=", "发票号a.pdf"},
    {"=?utf-8?B?5rex5ZyzYQ==?= =?utf8?B?5aKe5YC8?=", "深圳a增值"},
    {"=?gb2312?B?t6LGsbrFYQ==?= =?gbk?B?zajWqg==?=", "发票号a通知"},
    {"=?gb2312?B?t6LGsbrFYQ==?= =?GBK?B?zajWqg==?=", "发票号a通知"},
    {"=?GBK?B?t6LGsbrFYQ==?= =?euc-cn?B?zajWqg==?=", "发票号a通知"},
    // A start that is not a word stays text, with the white space beside
    // it, and the words after it read as words.
    {"=?utf-8?B?5rex =?gbk?B?ye7b2mE=?= =?gbk?B?1PbWtQ==?= x", "=?utf-8?B?5rex 深圳a增值 x"},
    {"=?utf-8?B?5rex?= =?a?B?x =?b?Q? =?utf-8?B?5Zyz?=", "深 =?a?B?x =?b?Q? 圳"},
    {"=?utf-8?B?abc =?utf-8?B?5rex?= =?utf-8?B?abc", "=?utf-8?B?abc 深 =?utf-8?B?abc"},
    {"x=?utf-8?B?abc?y =?utf-8?B?5rex?=", "x=?utf-8?B?abc?y 深"},
    {"\xd4\xf6=?a?B?x =?utf-8?B?5rex?=", "增=?a?B?x 深"},  // raw GB18030 before it
    // A start GMime closes before the next word is a word RFC 2047 does not
    // allow (a space in it) but GMime reads: left to GMime.
    {"=?utf-8?B?5rex 5Zyz?= =?gbk?B?1PbWtQ==?= =?gbk?B?1PbWtQ==?=", "深圳增值增值"},
    // A Q "=" not followed by two hex digits stands for itself.
    {"=?utf-8?B?5rex?= =?utf-8?Q?=g?=", "深=g"},
    {"=?utf-8?Q?a=?= =?utf-8?Q?=?=", "a=="},
    {"=?utf-8?Q?a=3?= =?utf-8?B?5rex?=", "a=3深"},
};

// Checks one row in the subject, a quoted `name` and a quoted `filename`.
void expect_reads(const HeaderCase& c, const std::string& when) {
  auto mail = MimeMail::parse(mail_with_header_text(c.text));
  ASSERT_TRUE(mail) << c.text;
  EXPECT_EQ(mail->subject(), c.expected) << when << c.text;
  EXPECT_EQ(mail->part(1).filename, std::optional<std::string>(c.expected)) << when << "name " << c.text;
  EXPECT_EQ(mail->part(2).filename, std::optional<std::string>(c.expected)) << when << "filename " << c.text;
}

TEST(Mails, EncodedWordsInHeaders) {
  // GMime's names for converters change with the labels a process meets, so
  // each row is also read in a fresh process of this program (the same test,
  // told the row): once first, then after a mail with each spelling that
  // changes them.
  if (const char* row = std::getenv("KESTRIX_MAIL_HEADER_ROW")) {
    const HeaderCase& c = kHeaderCases[std::stoul(row)];
    expect_reads(c, "first: ");
    for (const char* other : {"=?gb2312?B?zajWqg==?=", "=?GBK?B?zajWqg==?=", "=?utf8?B?5aKe5YC8?="}) {
      auto primer = MimeMail::parse(mail_with_header_text(other));
      ASSERT_TRUE(primer);
      (void)primer->subject();
      expect_reads(c, std::string("after ") + other + ": ");
    }
    return;
  }
  for (const auto& c : kHeaderCases) expect_reads(c, "");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (std::size_t i = 0; i < std::size(kHeaderCases); ++i) {
    test_support::Child child({self, "--gtest_filter=Mails.EncodedWordsInHeaders"},
                              {"KESTRIX_MAIL_HEADER_ROW=" + std::to_string(i)});
    std::string out, err;
    EXPECT_EQ(child.finish(&out, &err), 0) << kHeaderCases[i].text << "\n" << out << err;
  }
}

TEST(Mails, Rfc2231NamesDecodeOnce) {
  // The same values beside a parameter in two padded words, which takes
  // the header through the mended decoding.
  const std::string group = "; x=\"=?utf-8?B?YQ==?= =?utf-8?B?Yg==?=\"";
  struct Case {
    const char* params;
    const char* expected;
  } cases[] = {
      {"filename*=utf-8''%E6%B7%B1%E5%9C%B3.pdf", "深圳.pdf"},
      {"filename*0*=gbk''%B1%B1%BE%A9; filename*1*=%B7%A2%C6%B1.pdf", "北京发票.pdf"},
      // Percent-encoded, the text of an encoded word is a name like any other.
      {"filename*=utf-8''%3D%3Futf-8%3FB%3F5rex%3F%3D.pdf", "=?utf-8?B?5rex?=.pdf"},
  };
  for (const auto& c : cases)
    for (const std::string& tail : {std::string(), group}) {
      const std::string raw =
          "From: a@example.com\r\nSubject: invoice\r\nContent-Type: application/pdf\r\n"
          "Content-Disposition: attachment; " +
          std::string(c.params) + tail + "\r\n\r\nx\r\n";
      auto mail = MimeMail::parse(raw);
      ASSERT_TRUE(mail) << raw;
      EXPECT_EQ(mail->part(0).filename, std::optional<std::string>(c.expected)) << raw;
    }
}

TEST(Mails, UnparseableTextsAreSkipped) {
  for (std::string raw : {std::string(), std::string("no headers here"), std::string("\x01\x02\x03\xff", 4)})
    EXPECT_FALSE(examine(raw));
}

TEST(Hostile, MimeBombParsesWithinBounds) {
  for (std::size_t depth : {10u, 1000u, 5000u}) {
    auto mail = MimeMail::parse(mailtest::mime_bomb(depth));
    ASSERT_TRUE(mail) << depth;
    EXPECT_LE(mail->part_count(), 1100u) << depth;
    // Nothing may crash, whatever the listing makes of it.
    (void)examine(mailtest::mime_bomb(depth));
  }
  auto shallow = examine(mailtest::mime_bomb(10));
  ASSERT_TRUE(shallow);
  EXPECT_EQ(shallow->attachments[0].index, 10u);
}

TEST(Hostile, HeadersOfUnclosedStartsListed) {
  // Without a bound GMime's decoder took minutes over the first, seconds
  // over the others (bench/mail times them against plain headers).
  struct Case {
    mailtest::LongHeader where;
    std::size_t size;
  } cases[] = {
      {mailtest::LongHeader::kContentType, 1u << 20},
      // GMime decodes parameters a second time, from the decoded header.
      {mailtest::LongHeader::kEncodedParameter, 640u << 10},
      {mailtest::LongHeader::kSubject, 280u << 10},
  };
  for (const auto& c : cases) {
    const std::string raw = mailtest::long_header_mail(c.where, c.size);
    auto info = examine(raw);
    ASSERT_TRUE(info) << c.size;
    ASSERT_EQ(info->attachments.size(), 1u) << c.size;
    EXPECT_EQ(info->attachments[0].filename, "a.pdf") << c.size;
    EXPECT_EQ(info->attachments[0].content_type, "application/pdf") << c.size;
    EXPECT_EQ(info->attachments[0].size, 8u) << c.size;
    // The starts read as the text they are (GMime drops the trailing blank).
    if (c.where == mailtest::LongHeader::kSubject) {
      std::string text = raw.substr(raw.find("Subject: ") + 9, 8 + c.size);
      while (text.back() == ' ') text.pop_back();
      EXPECT_EQ(info->subject, text);
    }
  }
}

TEST(Hostile, ManyPartsAndLongNames) {
  std::vector<Attachment> parts;
  for (int i = 0; i < 2000; ++i) parts.push_back({"application/pdf", "invoice-" + std::to_string(i) + ".pdf", "x"});
  parts.push_back({"application/pdf", std::string(100'000, 'n') + ".pdf", "y"});
  auto info = examine(make_mail(std::string("invoice"), parts));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->attachments.size(), 2001u);
  EXPECT_EQ(info->attachments.back().index, 2002u);
}

TEST(Hostile, FiftyMegabyteAttachment) {
  const std::string bytes = mailtest::filler(50u << 20, 3);
  auto info = examine(make_mail(std::string("invoice"), {{"application/pdf", std::string("big.pdf"), bytes}}));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->attachments[0].size, bytes.size());
}

TEST(KeepMails, CapAndOrder) {
  std::vector<FetchedMail> mails;
  for (std::uint32_t i = 1; i <= 80; ++i)
    mails.push_back(
        {1000 - i, make_mail("invoice " + std::to_string(i), {{"application/pdf", std::string("a.pdf"), "x"}})});
  // An unparseable mail and one without text among them still count as examined.
  mails.insert(mails.begin() + 3, FetchedMail{7, std::nullopt});
  mails.insert(mails.begin() + 4, FetchedMail{8, std::string("garbage")});
  auto kept = keep_mails(mails, kDefaults);
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept.front().uid, 999u);
  EXPECT_EQ(kept.front().subject, "invoice 1");
  EXPECT_EQ(kept.back().subject, "invoice 50");
  EXPECT_EQ(kept.back().uid, 950u);
}

}  // namespace
}  // namespace kestrix::mail
