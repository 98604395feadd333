// The byte stream under the IMAP session, and its TLS implementation.
//
// TlsContext holds the client configuration: the system's default trust
// store, peer verification on. TlsTransport is one connection: TCP with a
// connect time limit, the handshake with SNI (for names) and the host name
// (or IP address) checked against the certificate, then blocking reads and
// writes, each of which gives up after the read limit passes with no
// progress. A TlsTransport is used by one thread at a time.
#pragma once

#include "common/file.h"
#include "common/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace kestrix::mail {

class Transport {
 public:
  virtual ~Transport() = default;
  // Reads at most `size` bytes; 0 means the peer closed the connection.
  virtual common::Result<std::size_t> read(char* data, std::size_t size) = 0;
  virtual common::Result<void> write_all(const char* data, std::size_t size) = 0;
  // Changes how long a read may wait without progress.
  virtual void set_read_timeout(std::chrono::milliseconds timeout) = 0;
};

struct Timeouts {
  std::chrono::milliseconds connect{30'000};
  std::chrono::milliseconds read{120'000};
};

class TlsContext {
 public:
  static common::Result<std::shared_ptr<TlsContext>> create();
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
  SSL_CTX* get() const { return ctx_; }

 private:
  explicit TlsContext(SSL_CTX* ctx) : ctx_(ctx) {}
  SSL_CTX* ctx_;
};

class TlsTransport final : public Transport {
 public:
  // Error texts name what failed ("TLS handshake failed: certificate verify
  // failed (hostname mismatch)", "Connection refused (os error 111)", ...).
  static common::Result<std::unique_ptr<TlsTransport>> connect(std::shared_ptr<TlsContext> context,
                                                               const std::string& host, std::uint16_t port,
                                                               const Timeouts& timeouts);
  ~TlsTransport() override;
  TlsTransport(const TlsTransport&) = delete;
  TlsTransport& operator=(const TlsTransport&) = delete;

  common::Result<std::size_t> read(char* data, std::size_t size) override;
  common::Result<void> write_all(const char* data, std::size_t size) override;

  void set_read_timeout(std::chrono::milliseconds timeout) override { timeouts_.read = timeout; }

  // Internal: the socket and the errno of its last failed call, used by the
  // socket BIO that keeps writes from raising SIGPIPE.
  int fd() const { return fd_.get(); }
  void set_last_errno(int e) { last_errno_ = e; }

 private:
  TlsTransport(std::shared_ptr<TlsContext> context, common::UniqueFd fd, Timeouts timeouts)
      : context_(std::move(context)), fd_(std::move(fd)), timeouts_(timeouts) {}
  common::Result<void> handshake(const std::string& host);
  // Waits for the socket to become readable (want_write false) or writable.
  common::Result<void> wait(bool want_write);
  std::string failure_text(int ssl_error, const char* what);

  std::shared_ptr<TlsContext> context_;
  // Closed with the members, so after the destructor has ended the TLS
  // session on it.
  common::UniqueFd fd_;
  Timeouts timeouts_;
  SSL* ssl_ = nullptr;
  int last_errno_ = 0;
};

}  // namespace kestrix::mail
