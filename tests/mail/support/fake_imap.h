// A scripted IMAP server over TLS on loopback, for the session's texts and
// its fault paths: every line the client sends is recorded, and each command
// can be answered however a test needs (wrongly, partly, never).
//
// Connections are served one after another on a thread of the server's own;
// the destructor stops it. Reads give up after a few seconds so a test that
// goes wrong fails instead of hanging.
#pragma once

#include "tests/mail/support/pki.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace mailtest {

class FakeConnection {
 public:
  FakeConnection(SSL* ssl, int fd, std::function<void(const std::string&)> record)
      : ssl_(ssl), fd_(fd), record_(std::move(record)) {}
  bool send(const std::string& bytes);
  // One line without its CR LF; none at end of stream or after the time limit.
  std::optional<std::string> line();
  // Waits (up to the time limit) until the client closes the connection.
  void wait_for_close();

 private:
  int read_byte();
  SSL* ssl_;
  int fd_;
  std::function<void(const std::string&)> record_;
  std::string buf_;
  std::size_t pos_ = 0;
};

struct FakeMail {
  std::uint32_t uid;
  std::string text;
};

class FakeImap {
 public:
  // A handler answers one command; false ends the connection.
  using Handler = std::function<bool(FakeConnection&, const std::string& tag, const std::string& args)>;

  enum class Mode { Imap, SilentTls, SilentTcp };

  explicit FakeImap(KeyPair identity = test_pki().localhost, Mode mode = Mode::Imap);
  ~FakeImap();

  // Everything below is set before start().
  std::string greeting = "* OK [CAPABILITY IMAP4rev1 ID LITERAL+] Fake IMAP ready.";
  std::string login_capabilities = "IMAP4rev1 ID";  // empty: the LOGIN answer lists none
  std::string capability_answer = "IMAP4rev1 ID";
  std::vector<FakeMail> mails;
  void on(const std::string& verb, Handler handler) { handlers_[verb] = std::move(handler); }

  void start();
  std::uint16_t port() const { return port_; }

  // Every line received (CR LF cut), and the commands without their tags.
  std::vector<std::string> lines() const;
  std::vector<std::string> commands() const;
  // Whether every received line ended with CR LF.
  bool all_lines_crlf() const;
  int connections() const { return connections_.load(); }

  // The standard answers, for handlers that add to them.
  static std::string fetch_item(std::uint32_t seq, std::uint32_t uid, const std::string& text);

 private:
  void serve();
  void serve_one(int fd);
  void script(FakeConnection& c);
  bool standard(FakeConnection& c, const std::string& verb, const std::string& tag, const std::string& args);

  KeyPair identity_;
  Mode mode_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::map<std::string, Handler> handlers_;
  mutable std::mutex mutex_;
  std::vector<std::string> raw_lines_;
};

// Splits "A1 UID FETCH 1,2 RFC822" into tag, verb ("UID FETCH") and args.
struct ParsedCommand {
  std::string tag;
  std::string verb;
  std::string args;
};
ParsedCommand parse_command(const std::string& line);

}  // namespace mailtest
