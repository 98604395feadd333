// A small IMAP4rev1 client: just the commands the mail commands send, with
// their texts fixed here rather than left to a library.
//
// Every command is a tagged line ending in CR LF; the client reads untagged
// answers (with literals {n} read exactly) until the tagged OK, NO or BAD.
// Error texts say what went wrong without any step prefix; the session adds
// that. The password is never part of an error text, even when a server
// echoes it. After an I/O or protocol failure the client is broken: every
// later command fails at once with the same text. One thread at a time.
#pragma once

#include "mail/buffered_stream.h"
#include "mail/transport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::mail {

// The IMAP quoted-string form of `value`: backslashes doubled, a backslash
// before each double quote, the whole in double quotes. None when `value`
// holds a CR, LF or NUL, which no quoted string can carry.
std::optional<std::string> quote_string(std::string_view value);

// One mail of a UID FETCH answer. `uid` is 0 when the answer carries none;
// `text` is absent when it carries no RFC822 item (or NIL).
struct FetchedMail {
  std::uint32_t uid = 0;
  std::optional<std::string> text;
};

// A line of an untagged answer: text pieces, each followed by the literal
// that its "{n}" announced (the marker itself is cut from the text).
struct AnswerPiece {
  std::string text;
  std::optional<std::string> literal;
};
using UntaggedAnswer = std::vector<AnswerPiece>;

// Parses one untagged FETCH answer ("* n FETCH (...)"). None when it is not
// a FETCH answer; an error when it is one but malformed.
common::Result<std::optional<FetchedMail>> parse_fetch_answer(UntaggedAnswer& answer);

class ImapClient {
 public:
  // `secret` is masked wherever a server text would show it.
  ImapClient(std::unique_ptr<Transport> transport, std::string secret);
  ~ImapClient();
  ImapClient(const ImapClient&) = delete;
  ImapClient& operator=(const ImapClient&) = delete;

  // Skips untagged lines until the greeting's OK (or PREAUTH).
  common::Result<void> read_greeting();
  // Validates both values before anything is sent.
  common::Result<void> login(std::string_view username, std::string_view password);
  // Sends ID with our name and version when the server supports it (asking
  // for the capabilities first when neither the greeting nor the login
  // answer listed them). Its outcome is not reported: a broken connection
  // shows at the next command.
  void identify();
  common::Result<void> select_inbox();
  common::Result<std::vector<std::uint32_t>> uid_search_since(std::string_view date);
  // The mails of the answer in the server's order. Answers are matched by
  // UID: several answers for one requested UID make one mail, answers for
  // UIDs not asked for are dropped, answers without a UID are kept as uid 0.
  common::Result<std::vector<FetchedMail>> uid_fetch_rfc822(const std::vector<std::uint32_t>& uids);
  // Sends LOGOUT and waits briefly for its answer; the outcome is ignored.
  void logout();

  // The capabilities last listed by the server (upper case).
  const std::vector<std::string>& capabilities() const { return capabilities_; }

  // Limits for what a server may send.
  static constexpr std::size_t kMaxLine = 16u << 20;
  static constexpr std::uint64_t kMaxLiteral = 1ull << 30;

 private:
  struct Tagged {
    std::string status;  // OK, NO or BAD
    std::string text;
  };
  using OnUntagged = std::function<common::Result<void>(UntaggedAnswer&)>;
  common::Result<Tagged> command(const std::string& line, const OnUntagged& on_untagged);
  common::Result<void> expect_ok(const std::string& line, const OnUntagged& on_untagged);
  common::Result<UntaggedAnswer> read_answer(std::string& first_line);
  // Marks the client broken with `text` and answers it as the error.
  common::Error fail(std::string text);
  void note_capabilities(std::string_view text);
  std::string shown(std::string_view text) const;

  std::unique_ptr<Transport> transport_;
  BufferedStream stream_;
  std::string secret_;
  std::optional<std::string> broken_;
  std::vector<std::string> capabilities_;
  bool capabilities_known_ = false;
  std::string bye_;
  unsigned tag_ = 0;
};

}  // namespace kestrix::mail
