// A small HTTP/1.1 server on loopback for the HTTP service's tests, plain or
// over TLS (OpenSSL). Each connection runs on its own thread and may carry
// several requests (libcurl keeps connections alive). A handler answers
// each request; it may also hang up without an answer or stall until the
// server stops. The destructor stops everything and joins its threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestrix_test {

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::optional<std::string> header(const std::string& lower_name) const {
    for (const auto& [n, v] : headers)
      if (n == lower_name) return v;
    return std::nullopt;
  }
};

struct HttpResponse {
  int status = 200;
  std::string reason = "OK";  // empty: the status line ends after the code
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  enum class Mode { Answer, HangUp, Stall } mode = Mode::Answer;
};

struct TlsFiles {
  std::string certificate_chain;  // PEM
  std::string private_key;        // PEM
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  HttpServer(Handler handler, std::optional<TlsFiles> tls = std::nullopt, const std::string& address = "127.0.0.1",
             std::uint16_t port = 0);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const;  // "http://127.0.0.1:PORT" or https
  std::vector<HttpRequest> requests();
  int connections() const { return connections_.load(); }
  void set_handler(Handler handler);
  // Benchmarks keep no record of what they send.
  void set_recording(bool on) { recording_ = on; }
  // Swaps the certificate for new connections.
  void set_tls(const TlsFiles& tls);

 private:
  void accept_loop();
  void serve(int fd);

  std::mutex mutex_;
  Handler handler_;
  void* ssl_ctx_ = nullptr;
  bool tls_ = false;
  std::string address_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> recording_{true};
  std::atomic<int> connections_{0};
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::vector<HttpRequest> requests_;
  std::thread acceptor_;
};

}  // namespace kestrix_test
