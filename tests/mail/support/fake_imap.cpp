/*
 * Implements the scripted TLS IMAP server and its per-connection reader. serve() runs on the
 * thread that start() launches and accepts one loopback connection at a time. serve_one() sets
 * 10-second socket timeouts and does the TLS handshake unless the mode is SilentTcp. script() then
 * sends the greeting and passes each parsed line to a registered handler or to standard(). Every
 * raw line read is added to raw_lines_ under mutex_, and lines(), commands() and all_lines_crlf()
 * read it from the test's thread.
 */
#include "tests/mail/support/fake_imap.h"

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace mailtest {

namespace {

constexpr int kReadLimitSeconds = 10;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Parses the comma-separated UID set. stoul stops at the first non-digit, so "1,3:5,x" gives {1,
// 3}: a range keeps only its start and unparsable items are dropped.
std::vector<std::uint32_t> uid_list(const std::string& set) {
  std::vector<std::uint32_t> out;
  std::stringstream in(set);
  std::string item;
  while (std::getline(in, item, ',')) {
    try {
      out.push_back(static_cast<std::uint32_t>(std::stoul(item)));
    } catch (...) {
    }
  }
  return out;
}

}  // namespace

// Example: "a2 uid fetch 4 RFC822" gives tag "a2", verb "UID FETCH" and args "4 RFC822". A line
// without a space yields only a tag and an empty verb, which standard() answers with BAD.
ParsedCommand parse_command(const std::string& line) {
  ParsedCommand p;
  std::size_t sp = line.find(' ');
  p.tag = line.substr(0, sp);
  if (sp == std::string::npos) return p;
  std::string rest = line.substr(sp + 1);
  std::size_t sp2 = rest.find(' ');
  p.verb = upper(rest.substr(0, sp2));
  p.args = sp2 == std::string::npos ? "" : rest.substr(sp2 + 1);
  if (p.verb == "UID") {
    std::size_t sp3 = p.args.find(' ');
    p.verb += " " + upper(p.args.substr(0, sp3));
    p.args = sp3 == std::string::npos ? "" : p.args.substr(sp3 + 1);
  }
  return p;
}

bool FakeConnection::send(const std::string& bytes) {
  // Without TLS a send counts only if the whole buffer goes out in one call. MSG_NOSIGNAL avoids
  // SIGPIPE when the peer has closed.
  if (!ssl_) return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  return bytes.empty() || SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0;
}

int FakeConnection::read_byte() {
  // Refills a 4096-byte buffer once it is drained. -1 means end of stream, an error, or the
  // SO_RCVTIMEO limit set in serve_one.
  if (pos_ == buf_.size()) {
    char tmp[4096];
    int n = ssl_ ? SSL_read(ssl_, tmp, sizeof tmp) : static_cast<int>(::recv(fd_, tmp, sizeof tmp, 0));
    if (n <= 0) return -1;
    buf_.assign(tmp, static_cast<std::size_t>(n));
    pos_ = 0;
  }
  return static_cast<unsigned char>(buf_[pos_++]);
}

std::optional<std::string> FakeConnection::line() {
  std::string raw;
  for (;;) {
    int c = read_byte();
    if (c < 0) {
      // A partial line at end of stream is still recorded, so all_lines_crlf() reports it.
      if (!raw.empty()) record_(raw);
      return std::nullopt;
    }
    raw.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  record_(raw);
  // The record keeps CR LF; only the returned text drops every trailing CR and LF.
  std::string text = raw;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void FakeConnection::wait_for_close() {
  while (read_byte() >= 0) {
  }
}

FakeImap::FakeImap(KeyPair identity, Mode mode) : identity_(std::move(identity)), mode_(mode) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, identity_.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, identity_.key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("fake IMAP server: cannot load its certificate");
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  // Binding port 0 in the constructor makes port() usable before start(). The backlog of 8 holds
  // clients that wait while another connection is served.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 8) != 0)
    throw std::runtime_error("fake IMAP server: cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

FakeImap::~FakeImap() {
  // serve() sees stop_ within one 50 ms poll. A connection still being served makes the join wait
  // until its client closes or reads time out.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  SSL_CTX_free(ctx_);
}

void FakeImap::start() {
  thread_ = std::thread([this] { serve(); });
}

void FakeImap::serve() {
  // Writing to a client that has gone raises SIGPIPE in this thread only.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before serving, so connections() also includes failed handshakes.
    ++connections_;
    serve_one(fd);
    ::close(fd);
  }
}

void FakeImap::serve_one(int fd) {
  timeval tv{kReadLimitSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // Records are written on the server thread while tests read raw_lines_ from their own thread,
  // hence the lock.
  auto record = [this](const std::string& raw) {
    std::lock_guard lock(mutex_);
    raw_lines_.push_back(raw);
  };
  if (mode_ == Mode::SilentTcp) {
    // SilentTcp never starts TLS: it records whatever arrives until the client closes or the read
    // limit passes.
    FakeConnection c(nullptr, fd, record);
    c.wait_for_close();
    return;
  }
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd);
  // A failed handshake serves nothing; serve() closes the fd either way.
  if (SSL_accept(ssl) == 1) {
    FakeConnection c(ssl, fd, record);
    if (mode_ == Mode::SilentTls)
      c.wait_for_close();
    else
      script(c);
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  // Clears OpenSSL's per-thread error queue so errors from one connection do not appear on the
  // next.
  ERR_clear_error();
}

void FakeImap::script(FakeConnection& c) {
  // An empty greeting sends nothing before commands are read.
  if (!greeting.empty() && !c.send(greeting + "\r\n")) return;
  while (auto line = c.line()) {
    ParsedCommand cmd = parse_command(*line);
    // Handlers are looked up by the upper-cased verb, so they must be registered as e.g. "UID
    // FETCH". A registered handler replaces the standard answer.
    auto custom = handlers_.find(cmd.verb);
    bool go_on =
        custom != handlers_.end() ? custom->second(c, cmd.tag, cmd.args) : standard(c, cmd.verb, cmd.tag, cmd.args);
    if (!go_on) return;
  }
}

// Example: seq 2, uid 7 and text "abc" give "* 2 FETCH (UID 7 RFC822 {3}\r\nabc)\r\n"; the
// literal's size is the byte count of text.
std::string FakeImap::fetch_item(std::uint32_t seq, std::uint32_t uid, const std::string& text) {
  return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) + " RFC822 {" + std::to_string(text.size()) +
         "}\r\n" + text + ")\r\n";
}

bool FakeImap::standard(FakeConnection& c, const std::string& verb, const std::string& tag, const std::string& args) {
  if (verb == "LOGIN") {
    // Any credentials are accepted.
    std::string caps = login_capabilities.empty() ? "" : "[CAPABILITY " + login_capabilities + "] ";
    return c.send(tag + " OK " + caps + "Logged in\r\n");
  }
  if (verb == "CAPABILITY") return c.send("* CAPABILITY " + capability_answer + "\r\n" + tag + " OK done\r\n");
  if (verb == "ID") return c.send("* ID (\"name\" \"Fake\")\r\n" + tag + " OK ID completed\r\n");
  if (verb == "SELECT")
    return c.send("* " + std::to_string(mails.size()) + " EXISTS\r\n" + tag + " OK [READ-WRITE] Select completed\r\n");
  if (verb == "UID SEARCH") {
    std::string answer = "* SEARCH";
    // Every mail's UID is listed, whatever the search criteria.
    for (const auto& m : mails) answer += " " + std::to_string(m.uid);
    return c.send(answer + "\r\n" + tag + " OK Search completed\r\n");
  }
  if (verb == "UID FETCH") {
    // Only the first argument, the UID set, is used; the requested items are ignored and RFC822 is
    // always sent.
    const auto asked = uid_list(args.substr(0, args.find(' ')));
    std::string answer;
    // Like a real server: in mailbox order, whatever the order asked.
    for (std::size_t i = 0; i < mails.size(); ++i)
      if (std::find(asked.begin(), asked.end(), mails[i].uid) != asked.end())
        answer += fetch_item(static_cast<std::uint32_t>(i + 1), mails[i].uid, mails[i].text);
    return c.send(answer + tag + " OK Fetch completed\r\n");
  }
  if (verb == "LOGOUT") {
    c.send("* BYE Logging out\r\n" + tag + " OK Logout completed\r\n");
    return false;
  }
  return c.send(tag + " BAD Unknown command\r\n");
}

std::vector<std::string> FakeImap::lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (std::string l : raw_lines_) {
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    out.push_back(l);
  }
  return out;
}

std::vector<std::string> FakeImap::commands() const {
  std::vector<std::string> out;
  for (const auto& l : lines()) {
    std::size_t sp = l.find(' ');
    // A line without a space, such as a bare tag, is kept whole.
    out.push_back(sp == std::string::npos ? l : l.substr(sp + 1));
  }
  return out;
}

bool FakeImap::all_lines_crlf() const {
  std::lock_guard lock(mutex_);
  // Returns true when nothing was recorded. Each line must end with both CR and LF, so a bare-LF
  // line or a cut-off last line fails.
  return std::all_of(raw_lines_.begin(), raw_lines_.end(),
                     [](const std::string& l) { return l.size() >= 2 && l.compare(l.size() - 2, 2, "\r\n") == 0; });
}

}  // namespace mailtest
