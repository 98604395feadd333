/*
 * Speaks IMAP over a line-and-byte stream. Each command gets a tag, and its lines are read until
 * that tag comes back. Untagged answers in between are gathered with their literals into an
 * UntaggedAnswer and handed to the caller's callback. FETCH answers are walked by a Cursor to pull
 * out the UID and RFC822 text. Capabilities seen in any answer are kept for identify. The first
 * failure of the connection is stored in broken_, and every later command returns it without
 * touching the stream.
 */
#include "mail/imap_client.h"

#include "mail/server_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <new>
#include <unordered_map>
#include <unordered_set>

namespace kestrix::mail {

namespace {

// Passed to set_read_timeout just before LOGOUT, so waiting for the server's goodbye is bounded by
// five seconds.
constexpr std::chrono::milliseconds kLogoutWait{5'000};
// A literal's buffer is reserved whole up to this size (so a mail costs its
// own size and no more); a larger announcement grows as the bytes come.
constexpr std::uint64_t kReserveWhole = 256u << 20;
// Bounds the recursion in read_value: a list nested deeper is reported as malformed instead of
// recursing further.
constexpr int kMaxListDepth = 64;

// IMAP keywords and statuses are compared without case, so "* ok" matches "* OK".
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Drops one LF and then one CR, so "x\r\n", "x\n" and "x\r" all give "x".
std::string_view strip_eol(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The digit check rejects empty text, signs and spaces before from_chars runs. from_chars then
// rejects overflow, so "4294967296" gives none for std::uint32_t.
template <typename T>
std::optional<T> parse_number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The "{n}" at the end of a line, when there is one: its start and n.
std::optional<std::pair<std::size_t, std::string_view>> literal_marker(std::string_view line) {
  // For "* 1 FETCH (RFC822 {42}" this gives 18 and "42". A non-synchronizing "{42+}" gives the
  // same, while "{}" and "{4a}" give none.
  if (line.empty() || line.back() != '}') return std::nullopt;
  std::size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view inside = line.substr(open + 1, line.size() - open - 2);
  if (!inside.empty() && inside.back() == '+') inside.remove_suffix(1);
  if (inside.empty() || inside.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return std::make_pair(open, inside);
}

// Reads the tokens of one untagged answer, across its literals.
class Cursor {
 public:
  // Walks the pieces in order. Each piece's text is followed by its literal, if any. Reading never
  // crosses from one piece's text into the next except through take_literal, which moves the
  // literal out of the answer.
  explicit Cursor(UntaggedAnswer& answer) : answer_(answer) {}

  void skip_spaces() {
    while (piece_ < answer_.size() && pos_ < text().size() && text()[pos_] == ' ') ++pos_;
  }
  // True only once the piece's text is used up and that piece carries a literal.
  bool at_literal() const {
    return piece_ < answer_.size() && pos_ == text().size() && answer_[piece_].literal.has_value();
  }
  // The next character of the text, or -1 at a literal or the end.
  int peek() const {
    if (piece_ >= answer_.size() || pos_ >= text().size()) return -1;
    return static_cast<unsigned char>(text()[pos_]);
  }
  void advance() { ++pos_; }
  std::string take_literal() {
    std::string out = std::move(*answer_[piece_].literal);
    answer_[piece_].literal.reset();
    ++piece_;
    pos_ = 0;
    return out;
  }
  // An atom, a number or NIL; a [...] section counts as part of the atom.
  std::string_view atom() {
    if (piece_ >= answer_.size()) return {};
    const std::string& t = text();
    const std::size_t start = pos_;
    int brackets = 0;
    while (pos_ < t.size()) {
      char c = t[pos_];
      if (c == '[')
        ++brackets;
      else if (c == ']' && brackets > 0)
        --brackets;
      else if (brackets == 0 && (c == ' ' || c == '(' || c == ')'))
        break;
      ++pos_;
    }
    return std::string_view(t).substr(start, pos_ - start);
  }
  // Called with the cursor on the opening quote. A backslash takes the next character as it is. A
  // quoted string may not run past its piece's text into a literal.
  common::Result<std::string> quoted() {
    advance();  // the opening quote
    std::string out;
    const std::string& t = text();
    while (pos_ < t.size()) {
      char c = t[pos_++];
      if (c == '"') return out;
      if (c == '\\' && pos_ < t.size()) c = t[pos_++];
      out.push_back(c);
    }
    return common::make_error("malformed FETCH answer: unterminated quoted string");
  }

 private:
  const std::string& text() const { return answer_[piece_].text; }
  UntaggedAnswer& answer_;
  std::size_t piece_ = 0;
  std::size_t pos_ = 0;
};

// One value of any kind; its text is answered for strings and literals.
common::Result<std::optional<std::string>> read_value(Cursor& c, int depth) {
  c.skip_spaces();
  if (c.at_literal()) return std::optional<std::string>(c.take_literal());
  int ch = c.peek();
  if (ch == '"') {
    return std::optional<std::string>(TRY(c.quoted()));
  }
  if (ch == '(') {
    if (depth >= kMaxListDepth) return common::make_error("malformed FETCH answer: lists nested too deeply");
    c.advance();
    for (;;) {
      c.skip_spaces();
      if (c.peek() == ')') {
        c.advance();
        return std::optional<std::string>();
      }
      // A -1 that is not at a literal means the answer ended inside the list.
      if (c.peek() == -1 && !c.at_literal()) return common::make_error("malformed FETCH answer: unterminated list");
      auto inner = read_value(c, depth + 1);
      if (!inner.ok()) return inner;
    }
  }
  std::string_view a = c.atom();
  if (a.empty()) return common::make_error("malformed FETCH answer");
  return std::optional<std::string>();
}

}  // namespace

// CR, LF and NUL cannot appear in a quoted string, so any of them gives none. Backslash and quote
// are escaped, so a"b becomes "a\"b".
std::optional<std::string> quote_string(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('"');
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return std::nullopt;
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Any answer that is not "* n FETCH" gives an empty optional rather than an error, so other
// untagged answers pass through. Only the first RFC822 value is kept, and every other item is read
// and dropped.
common::Result<std::optional<FetchedMail>> parse_fetch_answer(UntaggedAnswer& answer) {
  if (answer.empty() || answer[0].text.rfind("* ", 0) != 0) return std::optional<FetchedMail>();
  Cursor c(answer);
  // Steps over the "* " checked above.
  c.advance();
  c.advance();
  std::string_view seq = c.atom();
  if (!parse_number<std::uint32_t>(seq)) return std::optional<FetchedMail>();
  c.skip_spaces();
  if (upper(c.atom()) != "FETCH") return std::optional<FetchedMail>();
  c.skip_spaces();
  if (c.peek() != '(') return common::make_error("malformed FETCH answer");
  c.advance();
  FetchedMail mail;
  bool have_text = false;
  for (;;) {
    c.skip_spaces();
    if (c.peek() == ')') break;
    if (c.peek() == -1 && !c.at_literal()) return common::make_error("malformed FETCH answer: no closing parenthesis");
    const std::string name = upper(c.atom());
    if (name.empty()) return common::make_error("malformed FETCH answer");
    c.skip_spaces();
    if (name == "UID") {
      auto uid = parse_number<std::uint32_t>(c.atom());
      if (!uid) return common::make_error("malformed FETCH answer: bad UID");
      mail.uid = *uid;
      continue;
    }
    auto value = TRY(read_value(c, 0));
    if (name == "RFC822" && !have_text) {
      have_text = true;
      mail.text = std::move(value);
    }
  }
  return std::optional<FetchedMail>(std::move(mail));
}

// stream_ reads from the transport that transport_ owns.
ImapClient::ImapClient(std::unique_ptr<Transport> transport, std::string secret)
    : transport_(std::move(transport)), stream_(*transport_), secret_(std::move(secret)) {}

ImapClient::~ImapClient() = default;

// Every server line quoted in an error message goes through server_text together with the secret.
std::string ImapClient::shown(std::string_view text) const { return server_text(strip_eol(text), secret_); }

// Once broken_ is set, command returns this message at once, and logout sends nothing.
common::Error ImapClient::fail(std::string text) {
  broken_ = text;
  return common::make_error(std::move(text));
}

void ImapClient::note_capabilities(std::string_view text) {
  // Either "* CAPABILITY a b c" or a "[CAPABILITY a b c]" response code.
  std::size_t at = upper(text).find("CAPABILITY");
  if (at == std::string::npos) return;
  // Ten is the length of "CAPABILITY". A "]" ends the list when it comes from a response code.
  std::string_view rest = text.substr(at + 10);
  if (std::size_t close = rest.find(']'); close != std::string_view::npos) rest = rest.substr(0, close);
  capabilities_.clear();
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    std::size_t j = i;
    while (j < rest.size() && rest[j] != ' ') ++j;
    if (j > i) capabilities_.push_back(upper(rest.substr(i, j - i)));
    i = j;
  }
  capabilities_known_ = true;
}

// A line ending in "{n}" gives a piece: the text before the marker, plus the n bytes that follow
// as its literal. The next line then continues the same answer. The first line without a marker
// ends the answer. Announcements above kMaxLiteral are refused before anything is read.
common::Result<UntaggedAnswer> ImapClient::read_answer(std::string& first_line) {
  UntaggedAnswer answer;
  std::string line = std::move(first_line);
  try {
    for (;;) {
      std::string_view body = strip_eol(line);
      auto marker = literal_marker(body);
      if (!marker) {
        answer.push_back({std::string(body), std::nullopt});
        return answer;
      }
      auto size = parse_number<std::uint64_t>(marker->second);
      if (!size || *size > kMaxLiteral)
        return common::make_error("the server announced a literal of " + std::string(marker->second) +
                                  " bytes, more than allowed");
      AnswerPiece piece{std::string(body.substr(0, marker->first)), std::string()};
      // Reserving at most kReserveWhole keeps a false huge announcement from costing its full size
      // before any byte arrives.
      piece.literal->reserve(static_cast<std::size_t>(std::min(*size, kReserveWhole)));
      TRY(stream_.read_exact(*piece.literal, static_cast<std::size_t>(*size)));
      answer.push_back(std::move(piece));
      line.clear();
      if (!TRY(stream_.read_line(line, kMaxLine)))
        return common::make_error("the server closed the connection in the middle of an answer");
    }
  } catch (const std::bad_alloc&) {
    return common::make_error("out of memory while receiving an answer");
  }
}

common::Result<ImapClient::Tagged> ImapClient::command(const std::string& line, const OnUntagged& on_untagged) {
  if (broken_) return common::make_error(*broken_);
  // Tags run A1, A2 and so on, one per command on this connection.
  std::string tag = std::to_string(++tag_);
  tag.insert(tag.begin(), 'A');
  std::string wire = tag + " " + line + "\r\n";
  if (auto w = stream_.write(wire); !w.ok()) return fail(w.error());
  if (auto f = stream_.flush(); !f.ok()) return fail(f.error());
  for (;;) {
    std::string got;
    auto r = stream_.read_line(got, kMaxLine);
    if (!r.ok()) return fail(r.error());
    if (!r.value()) {
      std::string why = "the server closed the connection";
      if (!bye_.empty()) why += ": " + bye_;
      return fail(why);
    }
    // The space after the tag keeps "A1" from matching a line for "A10".
    if (got.size() > tag.size() && got.compare(0, tag.size(), tag) == 0 && got[tag.size()] == ' ') {
      std::string_view rest = strip_eol(std::string_view(got).substr(tag.size() + 1));
      std::size_t sp = rest.find(' ');
      Tagged t{upper(rest.substr(0, sp)),
               sp == std::string_view::npos ? std::string() : std::string(rest.substr(sp + 1))};
      // Any status other than OK, NO or BAD breaks the connection, since what follows it can no
      // longer be trusted to line up.
      if (t.status != "OK" && t.status != "NO" && t.status != "BAD")
        return fail("unexpected answer from the server: " + shown(got));
      if (t.status == "OK" && starts_with_ci(t.text, "[CAPABILITY ")) note_capabilities(t.text);
      return t;
    }
    if (got.rfind("* ", 0) == 0) {
      auto answer = read_answer(got);
      if (!answer.ok()) return fail(answer.error());
      const std::string& head = answer.value()[0].text;
      if (starts_with_ci(head, "* BYE"))
        bye_ = shown(head.substr(std::min<std::size_t>(head.size(), 6)));
      else if (starts_with_ci(head, "* CAPABILITY "))
        note_capabilities(head);
      else if (starts_with_ci(head, "* OK [CAPABILITY "))
        note_capabilities(head);
      if (on_untagged) {
        // A callback error marks the connection broken, because the rest of the command's answer
        // is left unread on the stream.
        if (auto h = on_untagged(answer.value()); !h.ok()) return fail(h.error());
      }
      continue;
    }
    // No command here sends a literal, so a continuation request is never expected.
    if (got.rfind("+", 0) == 0) return fail("unexpected continuation request from the server");
    return fail("unexpected answer from the server: " + shown(got));
  }
}

// NO and BAD become an error here, but the connection stays usable because the tagged line was
// read.
common::Result<void> ImapClient::expect_ok(const std::string& line, const OnUntagged& on_untagged) {
  const auto t = TRY(command(line, on_untagged));
  if (t.status != "OK") return common::make_error(t.status + " " + shown(t.text));
  return {};
}

// Untagged lines other than OK, PREAUTH and BYE are read with their literals and skipped until the
// greeting comes.
common::Result<void> ImapClient::read_greeting() {
  for (;;) {
    std::string line;
    auto r = stream_.read_line(line, kMaxLine);
    if (!r.ok()) return fail(r.error());
    if (!r.value()) return fail("the server closed the connection before its greeting");
    if (line.rfind("* ", 0) != 0) return fail("unexpected greeting from the server: " + shown(line));
    std::string head = std::string(strip_eol(line));
    if (starts_with_ci(head, "* OK")) {
      if (starts_with_ci(head, "* OK [CAPABILITY ")) note_capabilities(head);
      return {};
    }
    if (starts_with_ci(head, "* PREAUTH")) return {};
    if (starts_with_ci(head, "* BYE"))
      return fail("the server refused the connection: " + shown(head.substr(std::min<std::size_t>(head.size(), 6))));
    // Anything else untagged before the greeting (with its literals) is skipped.
    auto answer = read_answer(line);
    if (!answer.ok()) return fail(answer.error());
  }
}

common::Result<void> ImapClient::login(std::string_view username, std::string_view password) {
  auto user = quote_string(username);
  auto pass = quote_string(password);
  if (!user) return common::make_error("the user name contains a line break or NUL character");
  if (!pass) return common::make_error("the password contains a line break or NUL character");
  // Capabilities listed by the login answer replace the greeting's.
  const bool had = capabilities_known_;
  const auto before = capabilities_;
  capabilities_known_ = false;
  auto r = expect_ok("LOGIN " + *user + " " + *pass, nullptr);
  if (!capabilities_known_) {
    capabilities_known_ = had;
    capabilities_ = before;
  }
  return r;
}

// Best effort. It asks for CAPABILITY only when no list is known yet, sends ID only when
// advertised, and ignores every failure.
void ImapClient::identify() {
  if (!capabilities_known_) {
    if (!command("CAPABILITY", nullptr).ok()) return;
  }
  if (std::find(capabilities_.begin(), capabilities_.end(), "ID") == capabilities_.end()) return;
  (void)command("ID (\"name\" \"Kestrix\" \"version\" \"0.1.0\")", nullptr);
}

common::Result<void> ImapClient::select_inbox() { return expect_ok("SELECT \"INBOX\"", nullptr); }

common::Result<std::vector<std::uint32_t>> ImapClient::uid_search_since(std::string_view date) {
  std::vector<std::uint32_t> uids;
  auto on = [&](UntaggedAnswer& a) -> common::Result<void> {
    const std::string& head = a[0].text;
    if (!starts_with_ci(head, "* SEARCH")) return {};
    // Rejects "* SEARCHING" and similar words while accepting a bare "* SEARCH" with no results.
    if (head.size() > 8 && head[8] != ' ') return {};
    std::string_view rest = std::string_view(head).substr(std::min<std::size_t>(head.size(), 8));
    std::size_t i = 0;
    while (i < rest.size()) {
      while (i < rest.size() && rest[i] == ' ') ++i;
      if (i < rest.size() && rest[i] == '(') break;  // a trailing (MODSEQ n)
      std::size_t j = i;
      while (j < rest.size() && rest[j] != ' ') ++j;
      if (j == i) break;
      auto uid = parse_number<std::uint32_t>(rest.substr(i, j - i));
      // A zero or a token that is not a number makes the whole search fail, not just that entry.
      if (!uid || *uid == 0) return common::make_error("malformed SEARCH answer: " + shown(head));
      uids.push_back(*uid);
      i = j;
    }
    return {};
  };
  TRY(expect_ok("UID SEARCH SINCE " + std::string(date), on));
  return uids;
}

common::Result<std::vector<FetchedMail>> ImapClient::uid_fetch_rfc822(const std::vector<std::uint32_t>& uids) {
  std::string list;
  list.reserve(uids.size() * 8);
  for (std::size_t i = 0; i < uids.size(); ++i) {
    if (i) list.push_back(',');
    list += std::to_string(uids[i]);
  }
  // Answers for UIDs not asked for are dropped. A repeated UID keeps its first place in mails, and
  // a later answer only fills in text the first one lacked. An answer without a UID item is kept
  // every time it comes.
  const std::unordered_set<std::uint32_t> asked(uids.begin(), uids.end());
  std::unordered_map<std::uint32_t, std::size_t> position;
  std::vector<FetchedMail> mails;
  auto on = [&](UntaggedAnswer& a) -> common::Result<void> {
    auto parsed = TRY(parse_fetch_answer(a));
    if (!parsed) return {};
    FetchedMail& m = *parsed;
    if (m.uid == 0) {
      mails.push_back(std::move(m));
      return {};
    }
    if (!asked.count(m.uid)) return {};  // unsolicited news about another mail
    auto [it, fresh] = position.emplace(m.uid, mails.size());
    if (fresh) {
      mails.push_back(std::move(m));
    } else if (!mails[it->second].text && m.text) {
      mails[it->second].text = std::move(m.text);
    }
    return {};
  };
  TRY(expect_ok("UID FETCH " + list + " RFC822", on));
  return mails;
}

// Skipped on a broken connection, and the LOGOUT result is ignored, since the session is ending
// either way.
void ImapClient::logout() {
  if (broken_) return;
  transport_->set_read_timeout(kLogoutWait);
  (void)command("LOGOUT", nullptr);
}

}  // namespace kestrix::mail
