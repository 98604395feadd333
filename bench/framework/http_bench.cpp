// The HTTP service's overhead for a 1 MB request and a 1 MB answer against a
// loopback server, next to a plain libcurl call doing the same exchange in
// the same run. The service's time runs from call() to the settled answer
// as the bridge receives it (the JSON text of status, headers and body), so
// it includes the scope check, the pump thread, the copy of the body and the
// answer's serialisation. Both clients keep their connection alive.
//
// The two are measured in alternating blocks of ten calls, so a machine busy
// with other work slows both alike; the figure is the median of the blocks'
// ratios.
#include "framework/services.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSize = 1 << 20;

std::string payload(char seed) {
  std::string s(kSize, 'a');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return s;
}

class Host : public framework::ServiceHost {
 public:
  Host() : app_("com.kestrix.desktop") {}
  framework::AppHandle& app() override { return app_; }
  void post_to_main(std::function<void()> fn) override { fn(); }
  void emit(const std::string&, const nlohmann::json&) override {}
  void add_user_script(const std::string&) override {}
  void* native_window() override { return nullptr; }

 private:
  framework::AppHandle app_;
};

std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// A loopback server as cheap as it can be, so that the baseline is the
// exchange itself: it reads each request (headers, then Content-Length bytes,
// kept nowhere) and writes one prepared answer, headers and body in one go.
class LeanServer {
 public:
  explicit LeanServer(const std::string& body) {
    answer_ = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\n\r\n" + body;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 16) != 0) std::exit(1);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        // As web servers do: the answer's last segment must not wait for an
        // acknowledgement (Nagle against delayed ACKs stalls for milliseconds).
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(m_);
        clients_.push_back(c);
        threads_.emplace_back([this, c] { serve(c); });
      }
    });
  }
  ~LeanServer() {
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(m_);
      for (int c : clients_) ::shutdown(c, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
    for (int c : clients_) ::close(c);
    ::close(fd_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve(int c) {
    std::vector<char> buf(1 << 16);
    std::string head;
    for (;;) {
      head.clear();
      std::size_t end;
      std::size_t extra = 0;
      while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
        if (n <= 0) return;
        head.append(buf.data(), static_cast<std::size_t>(n));
      }
      extra = head.size() - (end + 4);
      std::size_t length = 0;
      auto at = head.find("Content-Length: ");
      if (at == std::string::npos) at = head.find("content-length: ");
      if (at != std::string::npos) length = std::stoul(head.substr(at + 16));
      while (extra < length) {
        ssize_t n = ::recv(c, buf.data(), std::min(buf.size(), length - extra), 0);
        if (n <= 0) return;
        extra += static_cast<std::size_t>(n);
      }
      std::size_t done = 0;
      while (done < answer_.size()) {
        ssize_t n = ::send(c, answer_.data() + done, answer_.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
      }
    }
  }

  std::string answer_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::mutex m_;
  std::vector<int> clients_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 300;
  const std::string answer = payload('x'), request = payload('q');
  LeanServer server(answer);
  const std::string url = server.origin() + "/echo";

  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  auto plain = [&] {
    auto start = Clock::now();
    // As strong a baseline as plain libcurl allows: the buffer is sized once.
    std::string body;
    body.reserve(kSize);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    bool ok = curl_easy_perform(curl) == CURLE_OK;
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Checked after the clock stops: the service's side is not compared either.
    if (!ok || body != answer) std::fprintf(stderr, "plain request failed\n"), std::exit(1);
    return ms;
  };

  Host host;
  auto service = framework::make_http_service();
  if (!service->init(nullptr, host).ok()) return 1;
  framework::ScopeSet scope;
  scope.allow.push_back({{"url", server.origin() + "/**"}});
  std::uint64_t rid = 0;
  auto through_service = [&] {
    // The page's arguments arrive parsed; parsing them is the bridge's work.
    json args = {{"rid", ++rid},
                 {"url", url},
                 {"method", "POST"},
                 {"headers", {{"Content-Type", "application/json"}}},
                 {"body", request}};
    std::mutex m;
    std::condition_variable cv;
    bool done = false, ok = false;
    std::size_t text_size = 0;
    auto start = Clock::now();
    service->call({"fetch", std::move(args), scope, framework::Responder([&](bool good, std::string text) {
                     std::lock_guard lock(m);
                     done = true;
                     ok = good;
                     text_size = text.size();
                     cv.notify_all();
                   })});
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!ok || text_size < kSize) std::fprintf(stderr, "service request failed\n"), std::exit(1);
    return ms;
  };

  for (int i = 0; i < 30; ++i) plain(), through_service();  // connections, windows and caches warm
  // Blocks of ten of each, alternating: load drifts hit both alike, while
  // neither client's request sits right after the other's.
  constexpr int kBlock = 10;
  std::vector<double> a, b, ratio;
  for (int block = 0; block < (pairs + kBlock - 1) / kBlock; ++block) {
    std::vector<double> pa, pb;
    for (int i = 0; i < kBlock; ++i) pa.push_back(plain());
    for (int i = 0; i < kBlock; ++i) pb.push_back(through_service());
    a.insert(a.end(), pa.begin(), pa.end());
    b.insert(b.end(), pb.begin(), pb.end());
    ratio.push_back(median(pb) / median(pa));
  }
  std::printf(
      "1 MB request + 1 MB answer on loopback, %zu calls each: plain libcurl median %.2f ms, HTTP service median "
      "%.2f ms, median ratio over %zu blocks %.2f (goal <= 1.2: %s)\n",
      a.size(), median(a), median(b), ratio.size(), median(ratio), median(ratio) <= 1.2 ? "met" : "NOT met");
  service.reset();
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return 0;
}
