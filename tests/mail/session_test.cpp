// The IMAP session against a scripted server: the exact texts of every
// step, the rejection texts, and the fault paths.
#include "mail/session.h"
#include "framework/app_handle.h"
#include "tests/mail/support/fake_imap.h"
#include "tests/mail/support/mails.h"
#include "tests/support/env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

namespace kestrix::mail {
namespace {

using mailtest::FakeConnection;
using mailtest::FakeImap;
using namespace std::chrono_literals;

// Given to every session through SessionOptions::now, so the SINCE dates the tests expect do not
// depend on the real clock.
constexpr std::time_t kNow = 1773144000;  // 2026-03-10 12:00:00 UTC

// Limits long enough that a loaded machine never trips them by accident...
SessionOptions quick() {
  // Ten-second connect and read limits.
  SessionOptions o;
  o.timeouts.connect = 10'000ms;
  o.timeouts.read = 10'000ms;
  o.now = [] { return kNow; };
  return o;
}

// ...and short ones for the tests that wait for a server that stays silent.
SessionOptions impatient() {
  SessionOptions o = quick();
  // 700 ms is the figure that the "no answer from the server within 700 ms" texts expect.
  o.timeouts.read = 700ms;
  return o;
}

// Points the session at the fake server's port on localhost; the default credentials are the ones
// the expected LOGIN texts quote.
Account account(const FakeImap& server, std::string user = "user@example.com", std::string pass = "s3cret") {
  return Account{"localhost", server.port(), std::move(user), std::move(pass)};
}

// A mail with one PDF attachment whose bytes are "%PDF " plus the subject, so the tests can
// compute the expected size and content.
std::string invoice_mail(const std::string& subject, const std::string& name = "invoice.pdf") {
  return mailtest::make_mail(subject, {{"application/pdf", name, "%PDF " + subject}});
}

// rfind at position 0 is a prefix test: true when any recorded command begins with the verb.
bool sent(const FakeImap& server, const std::string& verb) {
  auto cmds = server.commands();
  return std::any_of(cmds.begin(), cmds.end(), [&](const std::string& c) { return c.rfind(verb, 0) == 0; });
}

// The connection-step prefix for fetch_emails, which names host and port.
std::string prefix_for(const FakeImap& server) { return "连接 localhost:" + std::to_string(server.port()) + " 失败: "; }

TEST(Session, ListingSendsTheFixedTexts) {
  FakeImap server;
  server.mails = {
      {3, invoice_mail("invoice three")}, {5, invoice_mail("invoice five")}, {7, invoice_mail("invoice seven")}};
  // The search answers the UIDs out of mailbox order, so the test can tell which order the session
  // follows later.
  server.on("UID SEARCH", [](FakeConnection& c, const std::string& tag, const std::string&) {
    return c.send("* SEARCH 7 3 5\r\n" + tag + " OK done\r\n");
  });
  server.start();
  // Five days back from kNow gives the SINCE date in the expected list below.
  auto r = fetch_emails(account(server), 5, std::nullopt, quick());
  ASSERT_TRUE(r.ok()) << r.error();
  // ID goes out after LOGIN, and the FETCH names the UIDs comma-joined in the search's order.
  const std::vector<std::string> expected = {
      "LOGIN \"user@example.com\" \"s3cret\"",
      "ID (\"name\" \"Kestrix\" \"version\" \"0.1.0\")",
      "SELECT \"INBOX\"",
      "UID SEARCH SINCE 05-Mar-2026",
      "UID FETCH 7,3,5 RFC822",
      "LOGOUT",
  };
  EXPECT_EQ(server.commands(), expected);
  EXPECT_TRUE(server.all_lines_crlf());
  // Tags are all different.
  std::vector<std::string> tags;
  // A tag is the text before the first space; after sorting, adjacent_find finds any repeated tag.
  for (const auto& l : server.lines()) tags.push_back(l.substr(0, l.find(' ')));
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(std::adjacent_find(tags.begin(), tags.end()), tags.end());
  // Answers come in the server's FETCH order (mailbox order), not the search's.
  const auto& list = r.value();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["uid"], 3);
  EXPECT_EQ(list[1]["uid"], 5);
  EXPECT_EQ(list[2]["uid"], 7);
  EXPECT_EQ(list[0]["subject"], "invoice three");
  EXPECT_EQ(list[0]["from"], "sender@example.com");
  EXPECT_EQ(list[0]["date"], "2026-03-05T09:30:00+08:00");
  EXPECT_EQ(list[0]["attachments"][0]["index"], 2);
  EXPECT_EQ(list[0]["attachments"][0]["filename"], "invoice.pdf");
  EXPECT_EQ(list[0]["attachments"][0]["content_type"], "application/pdf");
  // The size is the byte count of the attachment body that invoice_mail built.
  EXPECT_EQ(list[0]["attachments"][0]["size"], std::string("%PDF invoice three").size());
}

TEST(Session, DayCountZeroSearchesFromToday) {
  FakeImap server;
  server.start();
  auto r = fetch_emails(account(server), 0, std::nullopt, quick());
  ASSERT_TRUE(r.ok()) << r.error();
  // A day count of zero gives today's date in the SINCE.
  EXPECT_TRUE(sent(server, "UID SEARCH SINCE 10-Mar-2026"));
}

// With no mails the search answer is empty: nothing is fetched, and LOGOUT is still sent and comes
// last.
TEST(Session, EmptySearchLogsOutWithEmptyList) {
  FakeImap server;
  server.start();
  auto r = fetch_emails(account(server), 30, std::nullopt, quick());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), nlohmann::json::array());
  EXPECT_FALSE(sent(server, "UID FETCH"));
  EXPECT_EQ(server.commands().back(), "LOGOUT");
}

// The mails are fetched, but none passes the filters, so the list is empty and the session still
// logs out.
TEST(Session, NothingQualifyingLogsOutWithEmptyList) {
  FakeImap server;
  server.mails = {{1, mailtest::fixture("04_statement.eml")}, {2, mailtest::make_mail(std::string("invoice"), {})}};
  server.start();
  auto r = fetch_emails(account(server), 30, std::nullopt, quick());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), nlohmann::json::array());
  EXPECT_TRUE(sent(server, "UID FETCH 1,2 RFC822"));
  EXPECT_EQ(server.commands().back(), "LOGOUT");
}

// The search lists 80 down to 1, yet the fifty kept are UIDs 1 to 50, the first fifty in the FETCH
// answer, not the fifty highest that the search order would give.
TEST(Session, CapOfFiftyInAnswerOrder) {
  FakeImap server;
  for (std::uint32_t uid = 1; uid <= 80; ++uid)
    server.mails.push_back({uid, invoice_mail("invoice " + std::to_string(uid))});
  // Builds the SEARCH answer from the mails in reverse, so the search order is the opposite of
  // mailbox order.
  server.on("UID SEARCH", [&server](FakeConnection& c, const std::string& tag, const std::string&) {
    std::string answer = "* SEARCH";
    for (auto it = server.mails.rbegin(); it != server.mails.rend(); ++it) {
      answer.push_back(' ');
      answer += std::to_string(it->uid);
    }
    return c.send(answer + "\r\n" + tag + " OK done\r\n");
  });
  server.start();
  auto r = fetch_emails(account(server), 30, std::nullopt, quick());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.value().size(), 50u);
  EXPECT_EQ(r.value()[0]["uid"], 1);
  EXPECT_EQ(r.value()[49]["uid"], 50);
}

TEST(Session, FetchAnswersMatchedByUid) {
  FakeImap server;
  // Empty texts only make the search report these UIDs; the FETCH handler below sends its own
  // answers.
  server.mails = {{10, ""}, {11, ""}, {12, ""}};
  server.on("UID FETCH", [](FakeConnection& c, const std::string& tag, const std::string&) {
    const std::string a = invoice_mail("invoice a"), b = invoice_mail("invoice b"), z = invoice_mail("invoice no uid");
    // Covers a UID's flags and its text arriving on separate lines, an unrequested UID, a UID
    // after the text, and a text with no UID.
    return c.send(
        "* 2 FETCH (FLAGS (\\Seen) UID 11)\r\n"  // flags first...
        "* 9 FETCH (UID 99 FLAGS (\\Seen))\r\n"  // not asked for
        "* 3 FETCH (RFC822 {" +
        std::to_string(b.size()) + "}\r\n" + b +
        " UID 12)\r\n"  // UID after the text
        "* 2 FETCH (UID 11 RFC822 {" +
        std::to_string(a.size()) + "}\r\n" + a +
        ")\r\n"  // ...text later
        "* 1 FETCH (RFC822 {" +
        std::to_string(z.size()) + "}\r\n" + z + ")\r\n"  // no UID at all
        + tag + " OK done\r\n");
  });
  server.start();
  auto r = fetch_emails(account(server), 30, std::nullopt, quick());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.value().size(), 3u);
  // The records come out as 11, 12, then the UID-less one: not in the order the texts arrived,
  // since 12's came first. UID 99, which was never asked for, is dropped.
  EXPECT_EQ(r.value()[0]["uid"], 11);
  EXPECT_EQ(r.value()[0]["subject"], "invoice a");
  EXPECT_EQ(r.value()[1]["uid"], 12);
  EXPECT_EQ(r.value()[1]["subject"], "invoice b");
  EXPECT_EQ(r.value()[2]["uid"], 0);
  EXPECT_EQ(r.value()[2]["subject"], "invoice no uid");
}

// Extras are matched after lower-casing. The second mail has a qualifying PDF, but none of the
// keywords appears in its subject, and it is left out.
TEST(Session, ExtraKeywords) {
  FakeImap server;
  server.mails = {{1, invoice_mail("Ihre Rechnung", "beleg.pdf")}, {2, invoice_mail("hello", "scan.pdf")}};
  server.start();
  auto r = fetch_emails(account(server), 30, std::vector<std::string>{"Invoice", "invoice", "RECHNUNG"}, quick());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.value().size(), 1u);
  EXPECT_EQ(r.value()[0]["uid"], 1);
}

TEST(Session, LoginQuotesBothValues) {
  FakeImap server;
  server.start();
  auto r = fetch_emails(account(server, "we\"ird\\user", "pa\"ss\\word"), 1, std::nullopt, quick());
  ASSERT_TRUE(r.ok()) << r.error();
  // Both values are quoted: each embedded quote and backslash gets a backslash.
  EXPECT_EQ(server.commands().front(), "LOGIN \"we\\\"ird\\\\user\" \"pa\\\"ss\\\\word\"");
}

// A line break or NUL in either credential fails at the login step before any command goes out,
// and the error must not echo the password.
TEST(Session, LineBreakInCredentialsFailsBeforeSending) {
  struct Case {
    std::string user, pass;
  } cases[] = {
      {"user", "pass\nword"}, {"user", "pass\rword"}, {"us\ner", "password"}, {"user", std::string("a\0b", 3)}};
  for (const auto& c : cases) {
    FakeImap server;
    server.start();
    auto r = fetch_emails(account(server, c.user, c.pass), 1, std::nullopt, quick());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("登录失败: ", 0), 0u) << r.error();
    EXPECT_EQ(r.error().find(c.pass), std::string::npos);
    // The message reads front() only when the check fails, which is when the list is not empty.
    EXPECT_TRUE(server.commands().empty()) << server.commands().front();
  }
}

// The server echoes the LOGIN arguments back; the error keeps the quoted user but shows the
// password as ***.
TEST(Session, PasswordNeverInTheErrorText) {
  FakeImap server;
  server.on("LOGIN", [](FakeConnection& c, const std::string& tag, const std::string& args) {
    return c.send(tag + " NO [AUTHENTICATIONFAILED] wrong: " + args + "\r\n");
  });
  server.start();
  auto r = fetch_emails(account(server, "me", "Very$ecret1"), 1, std::nullopt, quick());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "登录失败: NO [AUTHENTICATIONFAILED] wrong: \"me\" \"***\"");
}

// One failing step per row: what the server does, and the rejection.
struct StepCase {
  const char* name;
  std::function<void(FakeImap&)> setup;
  // A leading "@" is replaced by prefix_for(server) before the texts are compared.
  std::string expected;  // after the connection prefix when it starts with "@"
  bool prefix_only = false;
};

// Every "TAG" in the text becomes the command's own tag, and returning true keeps the connection
// open.
FakeImap::Handler answer_with(std::string text) {
  return [text](FakeConnection& c, const std::string& tag, const std::string&) {
    std::string out = text;
    for (std::size_t at; (at = out.find("TAG")) != std::string::npos;) out.replace(at, 3, tag);
    c.send(out);
    return true;
  };
}

// Sends the optional text and returns false, which ends the connection.
FakeImap::Handler hang_up(std::string text = "") {
  return [text](FakeConnection& c, const std::string&, const std::string&) {
    if (!text.empty()) c.send(text);
    return false;
  };
}

// Blocks until the client closes, so the client meets its read limit.
FakeImap::Handler never_answer() {
  return [](FakeConnection& c, const std::string&, const std::string&) {
    c.wait_for_close();
    return false;
  };
}

TEST(Session, EveryStepsRejectionText) {
  const std::vector<StepCase> cases = {
      {"greeting BYE", [](FakeImap& s) { s.greeting = "* BYE Too many connections"; },
       "@the server refused the connection: Too many connections"},
      {"greeting garbage", [](FakeImap& s) { s.greeting = "HTTP/1.1 400 Bad Request"; },
       "@unexpected greeting from the server: HTTP/1.1 400 Bad Request"},
      {"greeting never comes", [](FakeImap& s) { s.greeting = ""; }, "@no answer from the server within 700 ms"},
      {"login NO",
       [](FakeImap& s) { s.on("LOGIN", answer_with("TAG NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")); },
       "登录失败: NO [AUTHENTICATIONFAILED] Authentication failed."},
      {"login BAD", [](FakeImap& s) { s.on("LOGIN", answer_with("TAG BAD Error in IMAP command\r\n")); },
       "登录失败: BAD Error in IMAP command"},
      {"login hang-up", [](FakeImap& s) { s.on("LOGIN", hang_up()); }, "登录失败: the server closed the connection"},
      {"select NO",
       [](FakeImap& s) {
         // The server's own words follow the step prefix unchanged.
         s.on("SELECT", answer_with("TAG NO Unsafe Login. Please contact kefu@188.com for help\r\n"));
       },
       "选择收件箱失败: NO Unsafe Login. Please contact kefu@188.com for help"},
      {"select BYE", [](FakeImap& s) { s.on("SELECT", hang_up("* BYE Server shutting down\r\n")); },
       "选择收件箱失败: the server closed the connection: Server shutting down"},
      {"select never", [](FakeImap& s) { s.on("SELECT", never_answer()); },
       "选择收件箱失败: no answer from the server within 700 ms"},
      {"select continuation", [](FakeImap& s) { s.on("SELECT", answer_with("+ go ahead\r\n")); },
       "选择收件箱失败: unexpected continuation request from the server"},
      {"select garbage", [](FakeImap& s) { s.on("SELECT", answer_with("\x01\x02garbage\xff\r\n")); },
       "选择收件箱失败: unexpected answer from the server:   garbage\xEF\xBF\xBD"},
      {"search BAD", [](FakeImap& s) { s.on("UID SEARCH", answer_with("TAG BAD Invalid search\r\n")); },
       "搜索邮件失败: BAD Invalid search"},
      {"search malformed", [](FakeImap& s) { s.on("UID SEARCH", answer_with("* SEARCH 1 two 3\r\nTAG OK\r\n")); },
       "搜索邮件失败: malformed SEARCH answer: * SEARCH 1 two 3"},
      {"search never", [](FakeImap& s) { s.on("UID SEARCH", never_answer()); },
       "搜索邮件失败: no answer from the server within 700 ms"},
      {"fetch NO", [](FakeImap& s) { s.on("UID FETCH", answer_with("TAG NO Some messages could not be FETCHed\r\n")); },
       "获取邮件失败: NO Some messages could not be FETCHed"},
      {"fetch hang-up inside a literal",
       [](FakeImap& s) { s.on("UID FETCH", hang_up("* 1 FETCH (UID 1 RFC822 {1000}\r\nFrom: a@b\r\n")); },
       "获取邮件失败: the server closed the connection in the middle of a message"},
      {"fetch stalls inside a literal",
       [](FakeImap& s) {
         // Announces a 1000-byte literal, sends only a few bytes of it, and then goes silent.
         s.on("UID FETCH", [](FakeConnection& c, const std::string&, const std::string&) {
           c.send("* 1 FETCH (UID 1 RFC822 {1000}\r\nFrom: a@b\r\n");
           c.wait_for_close();
           return false;
         });
       },
       "获取邮件失败: no answer from the server within 700 ms"},
      {"fetch huge literal",
       [](FakeImap& s) { s.on("UID FETCH", answer_with("* 1 FETCH (UID 1 RFC822 {99999999999999}\r\n")); },
       "获取邮件失败: the server announced a literal of 99999999999999 bytes, more than allowed"},
      {"fetch garbage", [](FakeImap& s) { s.on("UID FETCH", answer_with("* 1 FETCH UID 1 RFC822\r\nTAG OK\r\n")); },
       "获取邮件失败: malformed FETCH answer"},
      {"fetch untagged garbage", [](FakeImap& s) { s.on("UID FETCH", answer_with("what is this\r\n")); },
       "获取邮件失败: unexpected answer from the server: what is this"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImap server;
    server.mails = {{1, invoice_mail("invoice")}};
    c.setup(server);
    server.start();
    // Stalling cases use impatient(), so each waits 700 ms rather than ten seconds and the text
    // matches.
    const bool stalls = c.expected.find("no answer from the server") != std::string::npos;
    auto r = fetch_emails(account(server), 30, std::nullopt, stalls ? impatient() : quick());
    ASSERT_FALSE(r.ok());
    std::string expected = c.expected;
    if (!expected.empty() && expected[0] == '@') expected = prefix_for(server) + expected.substr(1);
    EXPECT_EQ(r.error(), expected);
    // No failure path, at any step, sends LOGOUT.
    EXPECT_FALSE(sent(server, "LOGOUT"));
  }
}

TEST(Session, UntaggedLinesBeforeTheGreetingAreSkipped) {
  FakeImap server;
  // Untagged lines before the OK greeting are skipped, including one that carries a literal.
  server.greeting = "* CAPABILITY IMAP4rev1\r\n* NOTE {5}\r\nhello\r\n* OK ready.";
  server.start();
  auto r = fetch_emails(account(server), 1, std::nullopt, quick());
  EXPECT_TRUE(r.ok()) << r.error();
}

// When the LOGIN answer lists capabilities, that list decides, even against ID in the greeting.
// With no list there, the greeting's list decides. If neither gives a list, CAPABILITY is asked
// first, and ID is sent only if its answer contains ID.
TEST(Session, IdentifiesWhereTheServerOffersId) {
  struct Case {
    const char* name;
    std::string greeting, login_caps, capability_answer;
    std::vector<std::string> before_select;
  } cases[] = {
      {"login lists ID",
       "* OK [CAPABILITY IMAP4rev1] ready",
       "IMAP4rev1 ID",
       "IMAP4rev1",
       {"ID (\"name\" \"Kestrix\" \"version\" \"0.1.0\")"}},
      {"login lists no ID", "* OK [CAPABILITY IMAP4rev1 ID] ready", "IMAP4rev1 IDLE", "IMAP4rev1 ID", {}},
      {"greeting lists ID, login nothing",
       "* OK [CAPABILITY IMAP4rev1 ID] ready",
       "",
       "IMAP4rev1",
       {"ID (\"name\" \"Kestrix\" \"version\" \"0.1.0\")"}},
      {"nobody lists anything",
       "* OK Coremail System IMap Server Ready",
       "",
       "IMAP4rev1 XLIST ID UIDPLUS",
       {"CAPABILITY", "ID (\"name\" \"Kestrix\" \"version\" \"0.1.0\")"}},
      {"asked, no ID", "* OK ready", "", "IMAP4rev1 UIDPLUS", {"CAPABILITY"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImap server;
    server.greeting = c.greeting;
    server.login_capabilities = c.login_caps;
    server.capability_answer = c.capability_answer;
    server.start();
    auto r = fetch_emails(account(server), 1, std::nullopt, quick());
    ASSERT_TRUE(r.ok()) << r.error();
    auto cmds = server.commands();
    ASSERT_GE(cmds.size(), 2u);
    // The commands after LOGIN, which is element 0, up to SELECT.
    std::vector<std::string> between(cmds.begin() + 1, std::find(cmds.begin(), cmds.end(), "SELECT \"INBOX\""));
    EXPECT_EQ(between, c.before_select);
  }
}

// A BAD answer to ID does not stop the session. A hang-up after ID surfaces only at the next step,
// SELECT, with that step's prefix.
TEST(Session, IdOutcomeIsIgnored) {
  FakeImap server;
  server.on("ID", answer_with("TAG BAD what is ID\r\n"));
  server.start();
  EXPECT_TRUE(fetch_emails(account(server), 1, std::nullopt, quick()).ok());

  FakeImap closing;
  closing.on("ID", hang_up());
  closing.start();
  auto r = fetch_emails(account(closing), 1, std::nullopt, quick());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "选择收件箱失败: the server closed the connection");
}

TEST(Session, UnsafeLoginUnlessIdentified) {
  // What 163 Mail does: SELECT is refused until ID has been sent.
  FakeImap server;
  server.greeting = "* OK Coremail System IMap Server Ready";
  server.login_capabilities = "";
  server.capability_answer = "IMAP4rev1 XLIST SPECIAL-USE ID LITERAL+ STARTTLS UIDPLUS";
  // Both handlers share this flag by reference, so SELECT succeeds only after the ID handler has
  // run.
  bool identified = false;
  server.on("ID", [&identified](FakeConnection& c, const std::string& tag, const std::string&) {
    identified = true;
    return c.send("* ID NIL\r\n" + tag + " OK ID completed\r\n");
  });
  server.on("SELECT", [&identified](FakeConnection& c, const std::string& tag, const std::string&) {
    if (!identified) return c.send(tag + " NO SELECT Unsafe Login. Please contact kefu@188.com for help\r\n");
    return c.send("* 0 EXISTS\r\n" + tag + " OK [READ-WRITE] SELECT completed\r\n");
  });
  server.start();
  auto r = fetch_emails(account(server), 1, std::nullopt, quick());
  EXPECT_TRUE(r.ok()) << r.error();
}

// Verification failures carry OpenSSL's reason after "TLS handshake failed: ", and no IMAP command
// is sent.
TEST(Session, TlsFailuresNameOpenSslsReason) {
  struct Case {
    const char* name;
    mailtest::KeyPair identity;
    std::string host;
    std::string reason;
  } cases[] = {
      {"other host", mailtest::test_pki().other_host, "localhost", "certificate verify failed (hostname mismatch)"},
      {"untrusted CA", mailtest::test_pki().untrusted, "localhost",
       "certificate verify failed (unable to get local issuer certificate)"},
      {"address not in the certificate", mailtest::test_pki().other_host, "127.0.0.1",
       "certificate verify failed (IP address mismatch)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImap server(c.identity);
    server.start();
    Account a{c.host, server.port(), "user", "pw"};
    auto r = fetch_emails(a, 1, std::nullopt, quick());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "连接 " + c.host + ":" + std::to_string(server.port()) + " 失败: TLS handshake failed: " + c.reason);
    EXPECT_TRUE(server.commands().empty());
  }
}

// The default server identity covers the loopback address, so connecting by address passes
// verification.
TEST(Session, AddressLiteralInTheCertificateConnects) {
  FakeImap server;
  server.start();
  Account a{"127.0.0.1", server.port(), "user", "pw"};
  auto r = fetch_emails(a, 1, std::nullopt, quick());
  EXPECT_TRUE(r.ok()) << r.error();
}

// SilentTcp accepts the TCP connection but never answers the handshake, so the 700 ms read limit
// ends it.
TEST(Session, HandshakeThatNeverHappensTimesOut) {
  FakeImap server(mailtest::test_pki().localhost, FakeImap::Mode::SilentTcp);
  server.start();
  auto r = fetch_emails(account(server), 1, std::nullopt, impatient());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), prefix_for(server) + "TLS handshake failed: no answer from the server within 700 ms");
}

TEST(Session, RefusedConnection) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port zero in addr lets the kernel pick a free port; getsockname then reads which one.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t port = ntohs(addr.sin_port);
  ::close(fd);  // bound once, nobody listens now

  // Nothing listens on the port once the socket is closed, so the connect is refused, and the OS
  // text ends in its error number.
  auto list = fetch_emails(Account{"127.0.0.1", port, "u", "p"}, 1, std::nullopt, quick());
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error(), "连接 127.0.0.1:" + std::to_string(port) + " 失败: Connection refused (os error 111)");

  framework::AppHandle app("com.kestrix.desktop", 1);
  auto dl = download_attachment(app, Account{"127.0.0.1", port, "u", "p"}, 1, 0, quick());
  ASSERT_FALSE(dl.ok());
  // download_attachment uses a shorter connection prefix with no host and port.
  EXPECT_EQ(dl.error(), "连接失败: Connection refused (os error 111)");
}

TEST(Session, ConnectTimeLimit) {
  // A listener whose queue is full drops further SYNs: connect() hangs.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A backlog of zero plus four non-blocking connects fill the queue, so the session's own connect
  // can only time out.
  ASSERT_EQ(::listen(fd, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(f);
  }
  SessionOptions o = quick();
  o.timeouts.connect = 300ms;
  auto r = fetch_emails(Account{"127.0.0.1", ntohs(addr.sin_port), "u", "p"}, 1, std::nullopt, o);
  // The fillers and the listener are closed only after the session has returned.
  for (int f : fillers) ::close(f);
  ::close(fd);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "连接 127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + " 失败: timed out connecting after 300 ms");
}

TEST(Session, InvalidHostNameIsRefusedBeforeAnyLookup) {
  // An empty name, a newline and an embedded NUL are refused; the explicit length 15 keeps the
  // bytes after the NUL.
  for (std::string host : {std::string(""), std::string("local\nhost"), std::string("localhost\0.evil", 15)}) {
    auto r = fetch_emails(Account{host, 993, "u", "p"}, 1, std::nullopt, quick());
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("失败: invalid host name"), std::string::npos) << r.error();
  }
}

// The server hangs up once it has read LOGIN. Writes can still succeed for a while into buffers,
// so the loop tries up to 200 writes of 64 KiB, 5 ms apart, and expects an error result rather
// than a signal.
TEST(Transport, WritesToAResetConnectionFailWithoutSignal) {
  FakeImap server;
  server.on("LOGIN", [](FakeConnection&, const std::string&, const std::string&) { return false; });
  server.start();
  auto context = TlsContext::create();
  ASSERT_TRUE(context.ok());
  auto t = TlsTransport::connect(context.value(), "localhost", server.port(), Timeouts{2000ms, 2000ms});
  ASSERT_TRUE(t.ok()) << t.error();
  char buf[256];
  // Reads the greeting first, so the LOGIN write happens with the server still connected.
  ASSERT_TRUE(t.value()->read(buf, sizeof buf).ok());  // the greeting
  const std::string login = "A1 LOGIN a b\r\n";
  ASSERT_TRUE(t.value()->write_all(login.data(), login.size()).ok());
  // The server has hung up; sooner or later a write fails, as an error.
  const std::string junk(65536, 'x');
  bool failed = false;
  for (int i = 0; i < 200 && !failed; ++i) {
    failed = !t.value()->write_all(junk.data(), junk.size()).ok();
    if (!failed) ::usleep(5000);
  }
  EXPECT_TRUE(failed);
}

// --- download -----------------------------------------------------------

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    // XDG_DATA_HOME points at the temporary folder, so downloads land in folder() and nowhere
    // else.
    data_home_.emplace("XDG_DATA_HOME", data_.path().string());
    server_.mails = {{4, mailtest::fixture("11_names.eml")}, {9, invoice_mail("invoice", "a.pdf")}};
  }
  // Restores XDG_DATA_HOME before the temporary folder goes away.
  void TearDown() override { data_home_.reset(); }

  // The server starts on the first download, after SetUp has filled its mails; later downloads
  // reuse it.
  common::Result<nlohmann::json> download(std::uint32_t uid, std::uint64_t index) {
    if (!started_) {
      server_.start();
      started_ = true;
    }
    return download_attachment(app_, account(server_), uid, index, quick());
  }
  // Attachments go under the data home, then the application id, then attachments.
  std::filesystem::path folder() const { return data_.path() / "com.kestrix.desktop" / "attachments"; }

  test_support::TempDir data_{"data"};
  // Held in an optional so SetUp can set it once data_ exists and TearDown can undo it early.
  std::optional<test_support::ScopedEnv> data_home_;
  framework::AppHandle app_{"com.kestrix.desktop", 1};
  FakeImap server_;
  bool started_ = false;
};

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The answer is the saved file's path as a string; only the requested UID is fetched.
TEST_F(Download, SendsTheFixedTextsAndSavesThePart) {
  auto r = download(9, 2);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), (folder() / "a.pdf").string());
  EXPECT_EQ(read_file(folder() / "a.pdf"), "%PDF invoice");
  const std::vector<std::string> expected = {"LOGIN \"user@example.com\" \"s3cret\"",
                                             "ID (\"name\" \"Kestrix\" \"version\" \"0.1.0\")", "SELECT \"INBOX\"",
                                             "UID FETCH 9 RFC822", "LOGOUT"};
  EXPECT_EQ(server_.commands(), expected);
}

TEST_F(Download, NamesAndDefaults) {
  struct Case {
    std::uint64_t index;
    const char* file;
    const char* bytes;
  } cases[] = {
      {1, "attachment_1", "Body text without a name."},  // a text part, taken by its number alone
      {2, "x.pdf", "first"},                             // ../../x.pdf
      {4, "attachment_4", "third"},                      // ".."
      {5, "report.pdf", "fourth"},                       // D:report.pdf (Content-Type name)
  };
  for (const auto& c : cases) {
    auto r = download(4, c.index);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), (folder() / c.file).string());
    EXPECT_EQ(read_file(folder() / c.file), c.bytes);
  }
  // C:\temp\x.pdf is another x.pdf with other bytes: kept beside the first.
  auto second = download(4, 3);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second.value(), (folder() / "x (2).pdf").string());
  EXPECT_EQ(read_file(folder() / "x (2).pdf"), "second");
  EXPECT_EQ(read_file(folder() / "x.pdf"), "first");
  // Everything stayed inside the folder.
  for (const auto& e : std::filesystem::recursive_directory_iterator(data_.path()))
    if (e.is_regular_file()) {
      EXPECT_EQ(e.path().parent_path(), folder());
    }
}

// The same bytes again give back the existing path rather than a numbered copy.
TEST_F(Download, SameAttachmentAgainAnswersTheSamePath) {
  auto a = download(9, 2);
  auto b = download(9, 2);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value(), b.value());
}

TEST_F(Download, FolderMadeAgainWhenMissing) {
  ASSERT_TRUE(download(9, 2).ok());
  // Removing the folder between downloads must not break the next one.
  std::filesystem::remove_all(folder());
  auto r = download(9, 2);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(std::filesystem::exists(folder() / "a.pdf"));
}

// An unknown UID and a part index past the end, down to one near 2^40, are both refused. No LOGOUT
// is sent, and the folder is never created.
TEST_F(Download, Rejections) {
  struct Case {
    std::uint32_t uid;
    std::uint64_t index;
    const char* expected;
  } cases[] = {
      {77, 0, "邮件未找到"},
      {4, 6, "附件不存在"},  // 11_names.eml has parts 0..5
      {4, 1ull << 40, "附件不存在"},
  };
  for (const auto& c : cases) {
    auto r = download(c.uid, c.index);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
  }
  EXPECT_FALSE(sent(server_, "LOGOUT"));
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

// NIL, a flags-only answer, or another UID's text count as mail not found; an empty or headerless
// text counts as a parse failure.
TEST_F(Download, UnusableMailTexts) {
  struct Case {
    const char* name;
    std::string fetch_answer;
    const char* expected;
  } cases[] = {
      {"NIL", "* 1 FETCH (UID 9 RFC822 NIL)\r\n", "邮件未找到"},
      {"flags only", "* 1 FETCH (UID 9 FLAGS (\\Seen))\r\n", "邮件未找到"},
      {"another mail", "* 1 FETCH (UID 10 RFC822 {4}\r\nabcd)\r\n", "邮件未找到"},
      {"empty", "* 1 FETCH (UID 9 RFC822 {0}\r\n)\r\n", "解析邮件失败"},
      {"no headers", "* 1 FETCH (UID 9 RFC822 {7}\r\ngarbage)\r\n", "解析邮件失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImap server;
    server.on("UID FETCH", answer_with(c.fetch_answer + "TAG OK done\r\n"));
    server.start();
    // Each row has its own server, and index 0 is used because every row fails before any part is
    // chosen.
    auto r = download_attachment(app_, account(server), 9, 0, quick());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
    EXPECT_FALSE(sent(server, "LOGOUT"));
  }
}

// A FETCH answer that carries no UID is still taken as the requested mail.
TEST_F(Download, AnswerWithoutUidStillFound) {
  const std::string mail = invoice_mail("invoice", "n.pdf");
  FakeImap server;
  server.on("UID FETCH",
            answer_with("* 1 FETCH (RFC822 {" + std::to_string(mail.size()) + "}\r\n" + mail + ")\r\nTAG OK\r\n"));
  server.start();
  auto r = download_attachment(app_, account(server), 9, 2, quick());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), (folder() / "n.pdf").string());
}

// Download uses the same step prefixes as the listing, except the connection step, which omits
// host and port.
TEST_F(Download, StepTexts) {
  struct Case {
    const char* name;
    std::function<void(FakeImap&)> setup;
    const char* expected;
  } cases[] = {
      {"greeting", [](FakeImap& s) { s.greeting = "* BYE go away"; },
       "连接失败: the server refused the connection: go away"},
      {"login", [](FakeImap& s) { s.on("LOGIN", answer_with("TAG NO nope\r\n")); }, "登录失败: NO nope"},
      {"select", [](FakeImap& s) { s.on("SELECT", answer_with("TAG NO nope\r\n")); }, "选择收件箱失败: NO nope"},
      {"fetch", [](FakeImap& s) { s.on("UID FETCH", answer_with("TAG BAD Invalid uidset\r\n")); },
       "获取邮件失败: BAD Invalid uidset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImap server;
    c.setup(server);
    server.start();
    auto r = download_attachment(app_, account(server), 9, 0, quick());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
  }
}

TEST_F(Download, FolderAndWriteFailures) {
  // Something in the way of the folder: the OS text alone, no prefix.
  std::filesystem::create_directories(data_.path() / "com.kestrix.desktop");
  { std::ofstream(data_.path() / "com.kestrix.desktop" / "attachments") << "in the way"; }
  auto r = download(9, 2);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
  // The blocking file is removed so the next download can create the folder.
  std::filesystem::remove(data_.path() / "com.kestrix.desktop" / "attachments");

  // A name the file system cannot hold: the write step's text.
  FakeImap server;
  // A 300-character name is kept by the naming rules, but the file system rejects it at the write
  // step.
  server.mails = {{9, invoice_mail("invoice", std::string(300, 'n') + ".pdf")}};
  server.start();
  auto w = download_attachment(app_, account(server), 9, 2, quick());
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), "保存附件失败: File name too long (os error 36)");
  EXPECT_FALSE(sent(server, "LOGOUT"));
}

}  // namespace
}  // namespace kestrix::mail
