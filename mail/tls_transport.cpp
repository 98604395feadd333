/*
 * Provides a TLS byte stream over a non-blocking socket, paced by poll. connect resolves the host
 * and tries each address against one shared deadline, then runs the handshake with peer and
 * host-name verification. OpenSSL reaches the socket through a custom BIO, which sends with
 * MSG_NOSIGNAL and stores a failed call's errno in the transport, so failure_text can tell an OS
 * error apart from a quiet close. Each SSL call first clears the error queue and last_errno_, so
 * any reason read afterwards belongs to that call alone.
 */
#include "mail/transport.h"

#include "common/os_error.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrix::mail {

namespace {

using Clock = std::chrono::steady_clock;

std::string seconds_text(std::chrono::milliseconds ms) {
  // For example, 30000 ms gives "30 s" and 1500 ms gives "1500 ms".
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
  return std::to_string(ms.count()) + " ms";
}

// The oldest queued OpenSSL error as a reason text ("certificate verify
// failed"), or empty when the queue is empty. Clears the queue.
std::string openssl_reason() {
  unsigned long first = ERR_get_error();
  if (first == 0) return {};
  // Only the oldest error is kept; clearing the rest keeps them out of later calls on this thread.
  ERR_clear_error();
  if (const char* reason = ERR_reason_error_string(first)) return reason;
  char buf[256];
  // Used when OpenSSL has no reason string for the code; it formats the whole error code instead.
  ERR_error_string_n(first, buf, sizeof buf);
  return buf;
}

bool is_ip_literal(const std::string& host) {
  // The buffer is sized for an IPv6 address, so it holds the result of either family.
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// A socket BIO of our own: OpenSSL's writes to a socket whose peer has gone
// would raise SIGPIPE and end the whole application; send() with
// MSG_NOSIGNAL turns that into an ordinary error.
int bio_write(BIO* bio, const char* data, int size) {
  // The data pointer is the transport set in handshake, which owns the socket.
  auto* t = static_cast<TlsTransport*>(BIO_get_data(bio));
  // Clearing first stops a retry flag left from an earlier call from making a real failure look
  // retryable.
  BIO_clear_retry_flags(bio);
  ssize_t n = ::send(t->fd(), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  if (n < 0) {
    t->set_last_errno(errno);
    // A retry flag makes OpenSSL report WANT_WRITE, so the caller polls and calls again. Any other
    // errno leaves the flag clear, which gives SSL_ERROR_SYSCALL, and the stored errno then names
    // the cause.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(bio);
    return -1;
  }
  return static_cast<int>(n);
}

int bio_read(BIO* bio, char* data, int size) {
  auto* t = static_cast<TlsTransport*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  // A result of 0, meaning the peer closed, is passed on as is with no retry flag, so OpenSSL sees
  // end of stream.
  ssize_t n = ::recv(t->fd(), data, static_cast<std::size_t>(size), 0);
  if (n < 0) {
    t->set_last_errno(errno);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_read(bio);
    return -1;
  }
  return static_cast<int>(n);
}

int bio_puts(BIO* bio, const char* text) { return bio_write(bio, text, static_cast<int>(std::strlen(text))); }

// Writes go straight to the socket and nothing is buffered, so a flush always succeeds; every
// other control request answers 0.
long bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* bio) {
  // The BIO is ready at once and keeps no state of its own, so bio_destroy has nothing to free;
  // the transport's fd_ owns the socket.
  BIO_set_init(bio, 1);
  return 1;
}

int bio_destroy(BIO*) { return 1; }

BIO_METHOD* socket_method() {
  // Built once, on first use, and shared by all transports; the function-local static makes the
  // first-use setup thread-safe.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kestrix socket");
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_puts(m, bio_puts);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_create(m, bio_create);
    BIO_meth_set_destroy(m, bio_destroy);
    return m;
  }();
  return method;
}

struct AddrInfoFree {
  void operator()(addrinfo* p) const { freeaddrinfo(p); }
};

// One TCP connection attempt with the remaining time; answers the socket.
common::Result<common::UniqueFd> connect_one(const addrinfo& ai, Clock::time_point deadline,
                                             std::chrono::milliseconds limit) {
  // The socket is non-blocking so the connect can be bounded by poll instead of the system's own
  // connect timeout.
  common::UniqueFd fd(::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol));
  if (!fd.valid()) return common::make_error(common::os_error_text(errno));
  if (::connect(fd.get(), ai.ai_addr, ai.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) return common::make_error(common::os_error_text(errno));
  for (;;) {
    // The remaining time is recomputed on every pass, so retries after EINTR never push back the
    // deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The text names the whole limit, not what was left for this address.
    if (left.count() <= 0) return common::make_error("timed out connecting after " + seconds_text(limit));
    pollfd p{fd.get(), POLLOUT, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return common::make_error(common::os_error_text(errno));
    // A poll timeout loops back, and the next pass then finds no time left and reports the
    // timeout.
    if (r == 0) continue;
    int err = 0;
    socklen_t len = sizeof err;
    // Being writable only means the attempt finished; SO_ERROR tells whether it failed, for
    // example with a refused connection.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return common::make_error(common::os_error_text(err));
    return fd;
  }
}

}  // namespace

common::Result<std::shared_ptr<TlsContext>> TlsContext::create() {
  // The queue is cleared so openssl_reason reports only errors from this setup.
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    std::string why = openssl_reason();
    return common::make_error(why.empty() ? "cannot create the TLS context" : why);
  }
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    std::string why = openssl_reason();
    // The context is freed here because no TlsContext owns it yet.
    SSL_CTX_free(ctx);
    return common::make_error(why.empty() ? "cannot load the system's trusted certificates" : why);
  }
  // With no callback, a chain that fails to verify fails the handshake.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // A peer that closes without close_notify is reported as end of stream;
  // the IMAP layer decides whether the answer was complete.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // The constructor is private, so create is the only way to get a context. Shared ownership lets
  // each transport keep its context alive through context_.
  return std::shared_ptr<TlsContext>(new TlsContext(ctx));
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

common::Result<std::unique_ptr<TlsTransport>> TlsTransport::connect(std::shared_ptr<TlsContext> context,
                                                                    const std::string& host, std::uint16_t port,
                                                                    const Timeouts& timeouts) {
  // A NUL would cut the name short and connect somewhere else than asked.
  for (char c : host)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return common::make_error("invalid host name");
  // An empty name gets the same answer as a name with a control character.
  if (host.empty()) return common::make_error("invalid host name");

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The service is always a decimal port string, so no service-name lookup is needed.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    // EAI_SYSTEM means the cause is in errno, not in gai_strerror.
    if (rc == EAI_SYSTEM) return common::make_error("cannot resolve " + host + ": " + common::os_error_text(errno));
    return common::make_error("cannot resolve " + host + ": " + gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);

  // One deadline covers every address: if the first address uses 20 s of a 30 s limit, the next
  // one has 10 s.
  const auto deadline = Clock::now() + timeouts.connect;
  // This text remains only if the loop makes no attempt at all.
  std::string last_error = "no address to connect to";
  common::UniqueFd fd;
  for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
    auto attempt = connect_one(*ai, deadline, timeouts.connect);
    if (attempt.ok()) {
      fd = std::move(attempt).value();
      break;
    }
    // Only the last address's error is reported.
    last_error = attempt.error();
    if (Clock::now() >= deadline) break;
  }
  if (!fd.valid()) return common::make_error(last_error);
  // TCP_NODELAY keeps short IMAP command lines from being held back; its result is not checked.
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  // From here the transport owns the socket. If the handshake fails, destroying the transport
  // frees any SSL object and closes the socket.
  std::unique_ptr<TlsTransport> transport(new TlsTransport(std::move(context), std::move(fd), timeouts));
  TRY(transport->handshake(host));
  return transport;
}

// ssl_ is null only when SSL_new failed or was never reached.
TlsTransport::~TlsTransport() {
  if (ssl_) {
    // One best-effort close_notify; never wait for the peer's.
    ERR_clear_error();
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
    // The OpenSSL error queue is per thread, so whatever the shutdown leaves queued is cleared
    // away.
    ERR_clear_error();
  }
}

common::Result<void> TlsTransport::handshake(const std::string& host) {
  ERR_clear_error();
  ssl_ = SSL_new(context_->get());
  if (!ssl_) return common::make_error("TLS setup failed: " + openssl_reason());
  BIO* bio = BIO_new(socket_method());
  if (!bio) return common::make_error("TLS setup failed: " + openssl_reason());
  // The BIO holds this pointer; the transport lives on the heap and cannot be copied, so the
  // pointer stays valid.
  BIO_set_data(bio, this);
  // The same BIO serves both directions; the SSL object takes it over and SSL_free in the
  // destructor releases it.
  SSL_set_bio(ssl_, bio, bio);
  // SNI carries DNS names only; an address literal is checked as an address.
  if (!is_ip_literal(host) && SSL_set_tlsext_host_name(ssl_, host.c_str()) != 1)
    return common::make_error("TLS setup failed: " + openssl_reason());
  // The certificate is checked against this name, so a mismatch ends the handshake as a
  // verification failure.
  if (SSL_set1_host(ssl_, host.c_str()) != 1) return common::make_error("TLS setup failed: " + openssl_reason());
  SSL_set_connect_state(ssl_);
  for (;;) {
    ERR_clear_error();
    last_errno_ = 0;
    int r = SSL_connect(ssl_);
    if (r == 1) return {};
    int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      // Each handshake step may wait up to the read limit.
      if (auto w = wait(e == SSL_ERROR_WANT_WRITE); !w.ok())
        return common::make_error("TLS handshake failed: " + w.error());
      continue;
    }
    return common::make_error(failure_text(e, "TLS handshake failed"));
  }
}

std::string TlsTransport::failure_text(int ssl_error, const char* what) {
  std::string text = what;
  if (ssl_error == SSL_ERROR_SSL) {
    std::string reason = openssl_reason();
    text += ": " + (reason.empty() ? std::string("protocol error") : reason);
    // The verify result adds detail such as the reason a certificate was rejected.
    long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) text += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
    return text;
  }
  if (ssl_error == SSL_ERROR_ZERO_RETURN) return text + ": the server closed the connection";
  // The cause is taken from the queued OpenSSL reason first, then the errno stored by the BIO, and
  // otherwise the peer closed without an error.
  if (ssl_error == SSL_ERROR_SYSCALL) {
    std::string reason = openssl_reason();
    if (!reason.empty()) return text + ": " + reason;
    if (last_errno_ != 0) return text + ": " + common::os_error_text(last_errno_);
    return text + ": the server closed the connection";
  }
  // Any other SSL error code is reported by its number.
  return text + ": TLS error " + std::to_string(ssl_error);
}

common::Result<void> TlsTransport::wait(bool want_write) {
  pollfd p{fd_.get(), static_cast<short>(want_write ? POLLOUT : POLLIN), 0};
  for (;;) {
    // The limit applies to each wait, so a transfer that keeps making progress can run longer than
    // the limit in total.
    int r = ::poll(&p, 1, static_cast<int>(timeouts_.read.count()));
    if (r > 0) return {};
    if (r == 0) return common::make_error("no answer from the server within " + seconds_text(timeouts_.read));
    // After EINTR the full limit starts again.
    if (errno != EINTR) return common::make_error(common::os_error_text(errno));
  }
}

common::Result<std::size_t> TlsTransport::read(char* data, std::size_t size) {
  // No SSL call is made, and the answer reads the same as a close, so callers need to ask for at
  // least one byte.
  if (size == 0) return std::size_t{0};
  // SSL_read takes an int, so one call reads at most INT32_MAX bytes.
  const int want = size > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(size);
  for (;;) {
    ERR_clear_error();
    last_errno_ = 0;
    int r = SSL_read(ssl_, data, want);
    if (r > 0) return static_cast<std::size_t>(r);
    int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      TRY(wait(e == SSL_ERROR_WANT_WRITE));
      continue;
    }
    if (e == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
    // A syscall error with nothing queued and no errno is the bare end of stream from recv
    // returning 0.
    if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && last_errno_ == 0) return std::size_t{0};
    return common::make_error(failure_text(e, "reading from the server failed"));
  }
}

common::Result<void> TlsTransport::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    // Chunks of at most 1 MiB keep the int count in range; a 3 MiB buffer needs at least three
    // SSL_write calls.
    const int chunk = size > (1u << 20) ? (1 << 20) : static_cast<int>(size);
    ERR_clear_error();
    last_errno_ = 0;
    int r = SSL_write(ssl_, data, chunk);
    if (r > 0) {
      data += r;
      size -= static_cast<std::size_t>(r);
      continue;
    }
    int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      // The wait gives up after the read limit, as reads do.
      TRY(wait(e == SSL_ERROR_WANT_WRITE));
      continue;
    }
    return common::make_error(failure_text(e, "writing to the server failed"));
  }
  return {};
}

}  // namespace kestrix::mail
