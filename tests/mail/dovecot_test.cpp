// Both commands against a real Dovecot over TLS on loopback.
#include "tests/mail/support/dovecot.h"
#include "framework/app_handle.h"
#include "mail/mail.h"
#include "tests/mail/support/mails.h"
#include "tests/mail/support/pki.h"
#include "tests/support/env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace kestrix::mail {
namespace {

using mailtest::Dovecot;
using mailtest::fixture;
using mailtest::MailUser;
using mailtest::make_mail;
using mailtest::SeedMail;

// Seconds in one day, used to date the seeded mails back from now.
constexpr std::time_t kDay = 86'400;
// A quote, backslashes and a space, so the login has to quote and escape both values.
const std::string kQuotedUser = "we\"ird\\user";
const std::string kQuotedPassword = "p\"w\\x y";

// A mail with the given subject and a single application/pdf attachment named name that holds
// bytes.
std::string invoice(const std::string& subject, const std::string& name, const std::string& bytes) {
  return make_mail(subject, {{"application/pdf", name, bytes}});
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DovecotTest : public ::testing::Test {
 protected:
  // When Dovecot is not installed, server_ stays null and SetUp skips every test of the suite. The
  // test PKI is prepared before the server that uses it starts.
  static void start(std::vector<MailUser> users) {
    if (!Dovecot::available()) return;
    mailtest::test_pki();
    server_ = new Dovecot(users);
  }
  // Each derived suite starts its own server in SetUpTestSuite; this deletes it when that suite
  // ends.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "dovecot is not installed";
    // Each test gets a fresh XDG_DATA_HOME, so downloads land in that test's own temporary folder
    // and names never clash across tests.
    data_home_.emplace("XDG_DATA_HOME", data_.path().string());
  }
  void TearDown() override { data_home_.reset(); }

  static common::CommandResult list(const std::string& user, const std::string& password, std::uint32_t days,
                                    std::optional<std::vector<std::string>> extra = std::nullopt) {
    return imap_fetch_emails("localhost", server_->port(), user, password, days, extra);
  }
  common::CommandResult download(const std::string& user, const std::string& password, std::uint32_t uid,
                                 std::uint64_t index) {
    return imap_download_attachment(app_, "localhost", server_->port(), user, password, uid, index);
  }
  // The path repeats the identifier given to app_, under the data folder set in SetUp.
  std::filesystem::path folder() const { return data_.path() / "com.kestrix.desktop" / "attachments"; }

  // One pointer serves all derived suites; suites run one after another, so one server lives at a
  // time.
  static inline Dovecot* server_ = nullptr;
  test_support::TempDir data_{"data"};
  std::optional<test_support::ScopedEnv> data_home_;
  framework::AppHandle app_{"com.kestrix.desktop", 1};
};

// An octet-stream file name in words GMime joins once the process has met
// the GBK converter under another spelling, after a mail with a gb2312
// word and after one with GBK in capitals (UIDs 2 and 4).
const std::string kJoinedName = "=?gb2312?Q?=B7=A2=C6=B1?= =?gb2312?Q?=BA=C5=61?= =?gbk?B?LnBkZg==?=";
// Four mails seeded in order, so they take UIDs 1 to 4: two without attachments whose subjects use
// the two spellings, each followed by a mail that carries kJoinedName with its own bytes.
std::vector<SeedMail> converter_spellings() {
  const std::time_t now = std::time(nullptr);
  const auto named = [&](const std::string& bytes) {
    // Both named mails are dated one day back, inside the 30-day window the test lists.
    return SeedMail{make_mail(std::string("hello"), {{"application/octet-stream", kJoinedName, bytes}}), now - kDay};
  };
  return {
      {make_mail(std::string("=?gb2312?B?zajWqg==?="), {}), now - kDay},
      named("%PDF-1.4 after gb2312"),
      {make_mail(std::string("=?GBK?B?zajWqg==?="), {}), now - kDay},
      named("%PDF-1.4 after GBK, longer"),
  };
}

// One server holds seven mailboxes; in alice's box the UIDs follow the seed order noted beside
// each mail.
class Mailbox : public DovecotTest {
 protected:
  static void SetUpTestSuite() {
    const std::time_t now = std::time(nullptr);
    std::vector<SeedMail> alice = {
        {fixture("01_inline_pdf.eml"), now - kDay},                                // 1
        {fixture("02_types.eml"), now - kDay},                                     // 2
        {fixture("03_no_subject.eml"), now - kDay},                                // 3
        {fixture("04_statement.eml"), now - kDay},                                 // 4: no keyword
        {invoice("old invoice", "old.pdf", "old"), now - 40 * kDay},               // 5: too old
        {fixture("09_attached_message.eml"), now - 2 * kDay},                      // 6
        {fixture("11_names.eml"), now - 3 * kDay},                                 // 7
        {fixture("07_header_only.eml"), now - kDay},                               // 8: nothing to list
        {invoice("today's invoice", "today.pdf", "%PDF today"), now},              // 9
        {invoice("second invoice", "today.pdf", "%PDF other bytes"), now - kDay},  // 10: same name
    };
    std::vector<SeedMail> bulk;
    // Eighty one-day-old invoices, more than one listing returns.
    for (int i = 1; i <= 80; ++i)
      bulk.push_back({invoice("invoice " + std::to_string(i), "bulk" + std::to_string(i) + ".pdf", "x"), now - kDay});
    start({
        {"alice", "alice-pw", alice},
        {"empty", "empty-pw", {}},
        {"plain", "plain-pw", {{fixture("04_statement.eml"), now - kDay}, {fixture("07_header_only.eml"), now - kDay}}},
        {"bulk", "bulk-pw", bulk},
        {kQuotedUser, kQuotedPassword, {{invoice("invoice", "q.pdf", "q"), now}}},
        {"words", "words-pw", {{fixture("13_encoded_word_groups.eml"), now - kDay}}},
        {"states", "states-pw", converter_spellings()},
    });
  }
};

std::vector<std::uint32_t> uids(const nlohmann::json& list) {
  std::vector<std::uint32_t> out;
  for (const auto& m : list) out.push_back(m["uid"].get<std::uint32_t>());
  return out;
}

TEST_F(Mailbox, ListsTheInvoiceMailsOfThirtyDays) {
  auto r = list("alice", "alice-pw", 30);
  ASSERT_TRUE(r.ok()) << r.error();
  // UID 4 lacks a keyword, 5 is forty days old and 8 has nothing to list, so those three drop out.
  EXPECT_EQ(uids(r.value()), (std::vector<std::uint32_t>{1, 2, 3, 6, 7, 9, 10}));
  const auto& first = r.value()[0];
  EXPECT_EQ(first["subject"], "开票通知");
  EXPECT_EQ(first["from"], "notice@tax.example.cn");
  EXPECT_EQ(first["date"], "2026-03-05T09:30:00+08:00");
  EXPECT_EQ(first["attachments"].size(), 1u);
  // The index is the part number a download takes, so 5 here pairs with download of UID 1, index 5
  // further down.
  EXPECT_EQ(first["attachments"][0]["index"], 5);
  EXPECT_EQ(first["attachments"][0]["filename"], "电子发票.pdf");
  // Element 2 is UID 3, the mail without a subject; the listing shows placeholder text in its
  // place.
  EXPECT_EQ(r.value()[2]["subject"], "(无主题)");
  EXPECT_EQ(r.value()[1]["attachments"].size(), 2u);
}

TEST_F(Mailbox, DayCountZeroIsToday) {
  // A day count of zero keeps only mails from today, which in alice's box is UID 9 alone.
  auto r = list("alice", "alice-pw", 0);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(uids(r.value()), (std::vector<std::uint32_t>{9}));
}

TEST_F(Mailbox, HugeDayCountIsToday) {
  // The largest 32-bit value gives the same result as zero rather than reaching back without
  // limit.
  auto r = list("alice", "alice-pw", 4'294'967'295u);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(uids(r.value()), (std::vector<std::uint32_t>{9}));
}

TEST_F(Mailbox, OlderMailsWithMoreDays) {
  auto r = list("alice", "alice-pw", 60);
  ASSERT_TRUE(r.ok()) << r.error();
  // Sixty days also reaches the forty-day-old UID 5.
  EXPECT_EQ(uids(r.value()), (std::vector<std::uint32_t>{1, 2, 3, 5, 6, 7, 9, 10}));
}

TEST_F(Mailbox, EmptyInboxAndNothingQualifying) {
  auto empty = list("empty", "empty-pw", 30);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty.value(), nlohmann::json::array());
  auto plain = list("plain", "plain-pw", 30);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain.value(), nlohmann::json::array());
}

TEST_F(Mailbox, FiftyOfEighty) {
  auto r = list("bulk", "bulk-pw", 30);
  ASSERT_TRUE(r.ok()) << r.error();
  // The listing stops at 50 mails, lowest UIDs first, so subjects run from invoice 1 to invoice
  // 50.
  ASSERT_EQ(r.value().size(), 50u);
  EXPECT_EQ(r.value()[0]["subject"], "invoice 1");
  EXPECT_EQ(r.value()[49]["subject"], "invoice 50");
}

TEST_F(Mailbox, ExtraKeywords) {
  // Statement as an extra keyword brings in UID 4, which the default keywords leave out.
  auto r = list("alice", "alice-pw", 30, std::vector<std::string>{"Statement"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(uids(r.value()), (std::vector<std::uint32_t>{1, 2, 3, 4, 6, 7, 9, 10}));
}

TEST_F(Mailbox, QuotedUserNameLogsIn) {
  auto r = list(kQuotedUser, kQuotedPassword, 30);
  ASSERT_TRUE(r.ok()) << r.error() << "\n" << server_->log();
  EXPECT_EQ(uids(r.value()), (std::vector<std::uint32_t>{1}));
}

TEST_F(Mailbox, CallsRunSideBySide) {
  // The mail page and the daily collection may list and download at once.
  std::vector<common::CommandResult> lists(4, common::CommandResult(common::make_error("not run")));
  std::vector<common::CommandResult> saves(2, common::CommandResult(common::make_error("not run")));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < lists.size(); ++i)
    threads.emplace_back([&, i] { lists[i] = list("alice", "alice-pw", 30); });
  // Different attachments: two saves of one name at one moment would race.
  threads.emplace_back([&] { saves[0] = download("alice", "alice-pw", 1, 5); });
  threads.emplace_back([&] { saves[1] = download("alice", "alice-pw", 9, 2); });
  // All six threads must finish before any result is read.
  for (auto& t : threads) t.join();
  for (const auto& r : lists) {
    ASSERT_TRUE(r.ok()) << r.error();
    // Concurrent lists of one unchanged mailbox must all return the same JSON.
    EXPECT_EQ(r.value(), lists[0].value());
  }
  ASSERT_TRUE(saves[0].ok()) << saves[0].error();
  ASSERT_TRUE(saves[1].ok()) << saves[1].error();
  EXPECT_EQ(saves[0].value(), (folder() / "电子发票.pdf").string());
  EXPECT_EQ(saves[1].value(), (folder() / "today.pdf").string());
}

TEST_F(Mailbox, DownloadsByUidAndIndex) {
  auto r = download("alice", "alice-pw", 1, 5);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), (folder() / "电子发票.pdf").string());
  EXPECT_EQ(read_file(folder() / "电子发票.pdf").rfind("%PDF-1.4", 0), 0u);
  // The listed size is the size written.
  auto listed = list("alice", "alice-pw", 30);
  ASSERT_TRUE(listed.ok());
  // The size in the listing must equal the bytes written, which ties listing and download
  // together.
  EXPECT_EQ(listed.value()[0]["attachments"][0]["size"].get<std::uintmax_t>(),
            std::filesystem::file_size(folder() / "电子发票.pdf"));
}

TEST_F(Mailbox, EncodedWordGroupsListedAndSavedWhole) {
  // Subject and file name in two base64 words each, the first one padded.
  auto r = list("words", "words-pw", 30);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.value().size(), 1u);
  const auto& mail = r.value()[0];
  EXPECT_EQ(mail["subject"], "深圳a增值");
  ASSERT_EQ(mail["attachments"].size(), 1u);
  const auto& attachment = mail["attachments"][0];
  EXPECT_EQ(attachment["filename"], "深圳a发票.pdf");
  EXPECT_EQ(attachment["content_type"], "application/octet-stream");
  auto saved =
      download("words", "words-pw", mail["uid"].get<std::uint32_t>(), attachment["index"].get<std::uint64_t>());
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved.value(), (folder() / "深圳a发票.pdf").string());
  EXPECT_EQ(std::filesystem::file_size(folder() / "深圳a发票.pdf"), attachment["size"].get<std::uintmax_t>());
  EXPECT_EQ(read_file(folder() / "深圳a发票.pdf").rfind("%PDF-1.4", 0), 0u);
}

TEST_F(Mailbox, NamesReadAlikeAfterOtherSpellings) {
  auto r = list("states", "states-pw", 30);
  ASSERT_TRUE(r.ok()) << r.error();
  // Only UIDs 2 and 4 carry an attachment; 1 and 3 exist so the converters are met under both
  // spellings first.
  ASSERT_EQ(uids(r.value()), (std::vector<std::uint32_t>{2, 4}));
  for (const auto& mail : r.value()) {
    ASSERT_EQ(mail["attachments"].size(), 1u);
    const auto& attachment = mail["attachments"][0];
    EXPECT_EQ(attachment["filename"], "发票号a.pdf");
    EXPECT_EQ(attachment["content_type"], "application/octet-stream");
    const std::filesystem::path file = folder() / "发票号a.pdf";
    auto saved =
        download("states", "states-pw", mail["uid"].get<std::uint32_t>(), attachment["index"].get<std::uint64_t>());
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved.value(), file.string());
    EXPECT_EQ(std::filesystem::file_size(file), attachment["size"].get<std::uintmax_t>());
    EXPECT_EQ(read_file(file).rfind("%PDF-1.4 after", 0), 0u);
    std::filesystem::remove(file);  // so the next one may take the name
  }
}

TEST_F(Mailbox, DownloadNamesStayInsideTheFolder) {
  auto a = download("alice", "alice-pw", 7, 2);  // ../../x.pdf
  auto b = download("alice", "alice-pw", 7, 3);  // C:\temp\x.pdf, other bytes
  auto c = download("alice", "alice-pw", 7, 1);  // a text part without a name
  // The first two names both reduce to x.pdf, and the second has other bytes, so it is numbered.
  // The nameless part falls back to attachment_ plus its index 1.
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(a.value(), (folder() / "x.pdf").string());
  EXPECT_EQ(b.value(), (folder() / "x (2).pdf").string());
  EXPECT_EQ(c.value(), (folder() / "attachment_1").string());
  EXPECT_EQ(read_file(folder() / "x.pdf"), "first");
  EXPECT_EQ(read_file(folder() / "x (2).pdf"), "second");
}

TEST_F(Mailbox, SameNameDifferentMailsKeptApart) {
  auto today = download("alice", "alice-pw", 9, 2);
  auto other = download("alice", "alice-pw", 10, 2);
  // Repeating UID 9 returns the first file instead of making a third, because its bytes match.
  auto again = download("alice", "alice-pw", 9, 2);
  ASSERT_TRUE(today.ok() && other.ok() && again.ok());
  EXPECT_EQ(today.value(), (folder() / "today.pdf").string());
  EXPECT_EQ(other.value(), (folder() / "today (2).pdf").string());
  EXPECT_EQ(again.value(), today.value());
  EXPECT_EQ(read_file(folder() / "today.pdf"), "%PDF today");
  EXPECT_EQ(read_file(folder() / "today (2).pdf"), "%PDF other bytes");
}

TEST_F(Mailbox, DownloadRejections) {
  // UID 999 is not in the box and index 6 is past the parts of UID 7; each case has its own
  // rejection text.
  auto missing = download("alice", "alice-pw", 999, 0);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "邮件未找到");
  auto beyond = download("alice", "alice-pw", 7, 6);
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error(), "附件不存在");
}

TEST_F(Mailbox, FolderRecreated) {
  ASSERT_TRUE(download("alice", "alice-pw", 9, 2).ok());
  // The whole attachments folder is removed between downloads, so the next download must create it
  // again.
  std::filesystem::remove_all(folder());
  auto r = download("alice", "alice-pw", 9, 2);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(std::filesystem::is_regular_file(folder() / "today.pdf"));
}

// Dovecot slows down every login from an address after a failed one, so
// the refusals have a server of their own.
class Refusals : public DovecotTest {
 protected:
  static void SetUpTestSuite() {
    start({{"alice", "alice-pw", {{invoice("invoice", "a.pdf", "a"), std::time(nullptr)}}}});
  }
};

TEST_F(Refusals, PasswordWithLineBreakIsNeverSent) {
  // The line break would end the LOGIN command and start a SELECT of its own. The client refuses
  // before sending anything, so the server log must show no PLAIN login.
  auto r = list("alice", "alice-pw\nA2 SELECT \"INBOX\"", 30);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "登录失败: the password contains a line break or NUL character");
  // Runs before any other login of this server: no attempt may show.
  EXPECT_EQ(server_->log().find("method=PLAIN"), std::string::npos) << server_->log();
}

TEST_F(Refusals, WrongPassword) {
  auto listing = list("alice", "not-the-password", 30);
  ASSERT_FALSE(listing.ok());
  // The server's own NO answer follows the client's login-failure prefix unchanged.
  EXPECT_EQ(listing.error(), "登录失败: NO [AUTHENTICATIONFAILED] Authentication failed.");
}

class Hostile : public DovecotTest {
 protected:
  static void SetUpTestSuite() {
    const std::time_t now = std::time(nullptr);
    // 50 << 20 is 52,428,800 bytes, a 50-MiB attachment body.
    big_ = mailtest::filler(50u << 20, 11);
    start({{"big",
            "big-pw",
            {{invoice("invoice, big", "big.pdf", big_), now - kDay},
             {mailtest::mime_bomb(3000), now - kDay},
             {fixture("08_undecodable.eml"), now - kDay},
             {fixture("07_header_only.eml"), now - kDay},
             {fixture("12_truncated.eml"), now - kDay},
             {fixture("06_gb18030_raw.eml"), now - kDay}}}});
  }
  static inline std::string big_;
};

TEST_F(Hostile, ListsAroundHostileMails) {
  auto r = list("big", "big-pw", 30);
  ASSERT_TRUE(r.ok()) << r.error();
  // Hostile mails may be left out, but at least three must still be listed.
  ASSERT_GE(r.value().size(), 3u);
  EXPECT_EQ(r.value()[0]["uid"], 1);
  EXPECT_EQ(r.value()[0]["attachments"][0]["size"].get<std::size_t>(), big_.size());
  // UID 4 is the header-only mail, which has nothing to list.
  for (const auto& m : r.value()) EXPECT_NE(m["uid"], 4);  // header only
  // The last entry must come from the raw gb18030 fixture, seeded last as UID 6.
  EXPECT_EQ(r.value().back()["subject"], "增值税电子普通发票");
  // nlohmann's dump throws on strings that are not valid UTF-8, so this checks that every listed
  // text decoded to valid UTF-8.
  EXPECT_NO_THROW((void)r.value().dump());
}

TEST_F(Hostile, DownloadsFiftyMegabytes) {
  auto r = download("big", "big-pw", 1, 2);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), (folder() / "big.pdf").string());
  // EXPECT_TRUE on == rather than EXPECT_EQ keeps a failure from printing two 50-MiB strings.
  EXPECT_TRUE(read_file(folder() / "big.pdf") == big_);
}

}  // namespace
}  // namespace kestrix::mail
