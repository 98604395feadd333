// The HTTP service's overhead for a 1 MB request and a 1 MB answer against a
// loopback server, next to a plain libcurl call doing the same exchange in
// the same run. The service's time runs from call() to the settled answer
// as the bridge receives it (the JSON text of status, headers and body), so
// it includes the scope check, the pump thread, the copy of the body and the
// answer's serialisation. Both clients keep their connection alive.
//
// The two are measured in alternating pairs (which one goes first swaps
// every pair), so a machine busy with other work slows both alike; the
// figure is the median of the pairs' ratios.
#include "framework/services.h"

#include "../../tests/framework/services/support/http_server.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 60;
  const std::string answer = payload('x'), request = payload('q');
  kestrix_test::HttpServer server([&](const kestrix_test::HttpRequest& r) {
    kestrix_test::HttpResponse res;
    res.headers = {{"Content-Type", "text/plain"}};
    res.body = r.body.size() == kSize ? answer : std::string("bad request size");
    return res;
  });
  server.set_recording(false);
  const std::string url = server.origin() + "/echo";

  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  auto plain = [&] {
    std::string body;
    auto start = Clock::now();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    bool ok = curl_easy_perform(curl) == CURLE_OK && body == answer;
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!ok) std::fprintf(stderr, "plain request failed\n"), std::exit(1);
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

  for (int i = 0; i < 5; ++i) plain(), through_service();  // connections and caches warm
  std::vector<double> a, b, ratio;
  for (int i = 0; i < pairs; ++i) {
    double p, s;
    if (i % 2) {
      p = plain();
      s = through_service();
    } else {
      s = through_service();
      p = plain();
    }
    a.push_back(p);
    b.push_back(s);
    ratio.push_back(s / p);
  }
  std::printf(
      "1 MB request + 1 MB answer on loopback, %d pairs: plain libcurl median %.2f ms, HTTP service median %.2f ms, "
      "median ratio %.2f (goal <= 1.2: %s)\n",
      pairs, median(a), median(b), median(ratio), median(ratio) <= 1.2 ? "met" : "NOT met");
  service.reset();
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return 0;
}
