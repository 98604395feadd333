/*
 * Runs an HTTP/1.1 server for tests on an IPv4 address, plain or over TLS. The constructor binds
 * and listens, then starts an acceptor thread. The acceptor gives each accepted connection its own
 * thread running serve. serve reads requests one after another on the same connection, records
 * them, passes each to the current handler and writes the answer, or hangs up or stalls as the
 * handler asks. mutex_ guards the state those threads share: handler_, ssl_ctx_, requests_,
 * open_fds_ and threads_.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace kestrix_test {
namespace {

// The cast to unsigned char keeps negative chars out of std::tolower. Header names go through here
// so they compare without regard to case.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The caller owns the returned context. If loading fails, the context is freed before the throw so
// it does not leak.
SSL_CTX* make_ctx(const TlsFiles& tls) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw std::runtime_error("SSL_CTX_new failed");
  if (SSL_CTX_use_certificate_chain_file(ctx, tls.certificate_chain.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, tls.private_key.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("cannot load the test certificate");
  }
  return ctx;
}

// One connection's byte stream, plain or TLS.
struct Stream {
  int fd;
  SSL* ssl = nullptr;
  // Returns 0 on an orderly close and a negative value on error; serve treats any non-positive
  // result as the end of the connection.
  int read(char* buf, int n) { return ssl ? SSL_read(ssl, buf, n) : static_cast<int>(::recv(fd, buf, n, 0)); }
  // Loops because send and SSL_write may write only part of the data. MSG_NOSIGNAL keeps a plain
  // socket from raising SIGPIPE.
  bool write(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      int n = ssl ? SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done))
                  : static_cast<int>(::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
};

}  // namespace

HttpServer::HttpServer(Handler handler, std::optional<TlsFiles> tls, const std::string& address, std::uint16_t port)
    : handler_(std::move(handler)), tls_(tls.has_value()), address_(address) {
  // A client that hangs up mid-answer must not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  if (tls) ssl_ctx_ = make_ctx(*tls);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("cannot listen on " + address + ": " + std::strerror(errno));
  // Reads back the bound port, so a requested port of 0 becomes the port the kernel chose, which
  // origin() then reports.
  socklen_t len = sizeof sa;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. stopping_ is set before the shutdown, so accept_loop reads the failed accept
// as a stop. The acceptor is joined before threads_ is used, so no thread is added during the
// joins. Shutting down each open socket makes blocked reads return 0, so every serve call can
// finish.
HttpServer::~HttpServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  ::close(listen_fd_);
  if (ssl_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string HttpServer::origin() const {
  return std::string(tls_ ? "https://" : "http://") + address_ + ":" + std::to_string(port_);
}

std::vector<HttpRequest> HttpServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

// The new context is built before the lock is taken, so a load failure leaves the current one in
// place.
void HttpServer::set_tls(const TlsFiles& tls) {
  SSL_CTX* fresh = make_ctx(tls);
  std::lock_guard lock(mutex_);
  // The old context stays alive with the connections that use it (refcounted).
  if (ssl_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
  ssl_ctx_ = fresh;
}

void HttpServer::accept_loop() {
  while (!stopping_) {
    // Any accept error other than EINTR ends the loop.
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    // Covers a connection accepted while the destructor was starting, so no thread is started
    // after stopping begins.
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++connections_;
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

// Takes its own reference to the current context under the lock, so set_tls can replace it while
// this connection runs.
void HttpServer::serve(int fd) {
  Stream s{fd};
  SSL_CTX* ctx = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (ssl_ctx_) {
      ctx = static_cast<SSL_CTX*>(ssl_ctx_);
      SSL_CTX_up_ref(ctx);
    }
  }
  // The fd leaves open_fds_ under the lock before it is closed, so the destructor never shuts down
  // a reused fd number.
  auto finish = [&] {
    if (s.ssl) {
      SSL_shutdown(s.ssl);
      SSL_free(s.ssl);
    }
    if (ctx) SSL_CTX_free(ctx);
    std::lock_guard lock(mutex_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::close(fd);
  };
  if (ctx) {
    s.ssl = SSL_new(ctx);
    SSL_set_fd(s.ssl, fd);
    if (SSL_accept(s.ssl) != 1) {
      ERR_clear_error();
      return finish();
    }
  }
  std::string buffer;
  char chunk[65536];
  for (;;) {
    // Headers.
    std::size_t end;
    // Bytes past the blank line stay in buffer as the body or the next request.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      int n = s.read(chunk, sizeof chunk);
      if (n <= 0) return finish();
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    HttpRequest req;
    std::string head = buffer.substr(0, end);
    buffer.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    // For "GET /x HTTP/1.1", sp1 is 3 and sp2 is 6, so target is the two bytes starting at 4,
    // "/x".
    std::size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    std::size_t length = 0;
    while (pos < head.size()) {
      std::size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      pos = e + 2;
      std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = lower(line.substr(0, colon));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // A repeated Content-Length overwrites the earlier one. With none, length stays 0 and the
      // body is empty.
      if (name == "content-length") length = std::stoul(value);
      req.headers.emplace_back(name, value);
    }
    while (buffer.size() < length) {
      int n = s.read(chunk, sizeof chunk);
      if (n <= 0) return finish();
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    req.body = buffer.substr(0, length);
    buffer.erase(0, length);

    // The handler is copied under the lock and called outside it, so set_handler can swap it while
    // a call is running.
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      if (recording_) requests_.push_back(req);
      handler = handler_;
    }
    HttpResponse res = handler(req);
    // The connection closes with no response written.
    if (res.mode == HttpResponse::Mode::HangUp) return finish();
    if (res.mode == HttpResponse::Mode::Stall) {
      // Until the client goes away or the server stops.
      while (s.read(chunk, sizeof chunk) > 0) {
      }
      return finish();
    }
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + res.reason + "\r\n";
    bool has_length = false;
    for (const auto& [n, v] : res.headers) {
      out += n + ": " + v + "\r\n";
      has_length = has_length || lower(n) == "content-length";
    }
    // Adds Content-Length from the body size unless the handler set one. A HEAD request gets
    // neither the added header nor the body.
    if (!has_length && req.method != "HEAD") out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    out += "\r\n";
    if (req.method != "HEAD") out += res.body;
    // After a successful write, the loop goes on to read the next request on the same connection.
    if (!s.write(out)) return finish();
  }
}

}  // namespace kestrix_test
