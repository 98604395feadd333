// The HTTP service against loopback servers of the test's own (plain HTTP,
// scope = the server's origin). The real manifest, TLS and the AI origin's
// name are covered by the namespace test.
#include "framework/services.h"

#include "support/http_server.h"
#include "support/test_host.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using kestrix_test::Answer;
using kestrix_test::HttpRequest;
using kestrix_test::HttpResponse;
using kestrix_test::HttpServer;
using kestrix_test::TestHost;
using kestrix_test::url_scope;
using kestrix_test::Waiter;
using nlohmann::json;

std::string header(const json& answer, const std::string& name) {
  for (const auto& h : answer["headers"])
    if (h[0] == name) return h[1];
  return "<none>";
}

class Http : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void TearDown() override { service.reset(); }

  void start(framework::HttpOptions options) {
    service = framework::make_http_service(options);
    ASSERT_TRUE(service->init(nullptr, host).ok());
  }

  Answer fetch(json args, const std::vector<std::string>& allow) {
    if (!args.contains("rid")) args["rid"] = next_rid++;
    return kestrix_test::call(*service, "fetch", std::move(args), url_scope(allow));
  }

  TestHost host;
  std::unique_ptr<framework::Service> service;
  std::uint64_t next_rid = 1;
};

HttpResponse echo(const HttpRequest& r) {
  json seen = {{"method", r.method}, {"target", r.target}, {"body", r.body}, {"headers", json::object()}};
  for (const auto& [n, v] : r.headers) seen["headers"][n] = v;
  HttpResponse res;
  res.headers = {{"Content-Type", "application/json"}, {"X-Test", "1"}};
  res.body = seen.dump();
  return res;
}

TEST_F(Http, AnswersStatusReasonHeadersAndBody) {
  HttpServer server(echo);
  auto a = fetch({{"url", server.origin() + "/api/x?y=1"}}, {server.origin() + "/**"});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["status"], 200);
  EXPECT_EQ(a.value["statusText"], "OK");
  EXPECT_EQ(a.value["url"], server.origin() + "/api/x?y=1");
  EXPECT_EQ(header(a.value, "X-Test"), "1");
  json seen = json::parse(a.value["body"].get<std::string>());
  EXPECT_EQ(seen["method"], "GET");
  EXPECT_EQ(seen["target"], "/api/x?y=1");
}

TEST_F(Http, SendsMethodHeadersAndBodyUnchanged) {
  HttpServer server(echo);
  std::string body = R"({"model":"glm-4.7-flash","messages":[{"role":"user","content":"你好"}],"max_tokens":10})";
  auto a = fetch({{"url", server.origin() + "/chat"},
                  {"method", "post"},
                  {"headers", {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}}},
                  {"body", body}},
                 {server.origin() + "/**"});
  ASSERT_TRUE(a.ok) << a.error;
  json seen = json::parse(a.value["body"].get<std::string>());
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(seen["body"], body);
  EXPECT_EQ(seen["headers"]["content-type"], "application/json");
  EXPECT_EQ(seen["headers"]["authorization"], "Bearer k");
  EXPECT_FALSE(seen["headers"].contains("expect"));

  auto head = fetch({{"url", server.origin() + "/h"}, {"method", "HEAD"}}, {server.origin() + "/**"});
  ASSERT_TRUE(head.ok) << head.error;
  EXPECT_EQ(head.value["body"], "");
  auto put =
      fetch({{"url", server.origin() + "/p"}, {"method", "PUT"}, {"bodyBase64", "AAEC"}}, {server.origin() + "/**"});
  ASSERT_TRUE(put.ok) << put.error;
  json put_seen = json::parse(put.value["body"].get<std::string>());
  EXPECT_EQ(put_seen["method"], "PUT");
  EXPECT_EQ(put_seen["body"], std::string("\x00\x01\x02", 3));
}

TEST_F(Http, ReasonPhraseFromTheServerOrTheStandardOne) {
  struct Case {
    int status;
    std::string sent, answered;
  };
  const std::vector<Case> cases = {
      {500, "", "Internal Server Error"},
      {429, "", "Too Many Requests"},
      {401, "Unauthorized", "Unauthorized"},
      {418, "Teapot Time", "Teapot Time"},
      {299, "", ""},
  };
  for (const auto& c : cases) {
    HttpServer server([&](const HttpRequest&) {
      HttpResponse r;
      r.status = c.status;
      r.reason = c.sent;
      r.body = "not json";
      return r;
    });
    auto a = fetch({{"url", server.origin() + "/"}}, {server.origin() + "/**"});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value["status"], c.status);
    EXPECT_EQ(a.value["statusText"], c.answered);
    EXPECT_EQ(a.value["body"], "not json");
  }
}

TEST_F(Http, TextAnswersReachThePageExactly) {
  std::string tricky = "quote\" backslash\\ slash/ nl\n cr\r tab\t nul";
  tricky.push_back('\0');
  tricky += "\x01\x1f\x7f 发票 \xF0\x9F\x98\x80 \u2028 end";
  HttpServer server([&](const HttpRequest&) {
    HttpResponse r;
    r.headers = {{"X-Odd", "caf\xE9"}};  // not UTF-8: replaced, never fatal
    r.body = tricky;
    return r;
  });
  auto a = fetch({{"url", server.origin() + "/"}}, {server.origin() + "/**"});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["body"], tricky);
  EXPECT_EQ(header(a.value, "X-Odd"), "caf\xEF\xBF\xBD");
}

TEST_F(Http, BinaryAnswersComeAsBase64) {
  HttpServer server([](const HttpRequest&) {
    HttpResponse r;
    r.body = std::string("\xff\xfe\x00\x01", 4);
    return r;
  });
  auto a = fetch({{"url", server.origin() + "/"}}, {server.origin() + "/**"});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_FALSE(a.value.contains("body"));
  EXPECT_EQ(a.value["bodyBase64"], "//4AAQ==");
}

HttpResponse redirect(int status, const std::string& location) {
  HttpResponse r;
  r.status = status;
  r.reason = "Redirect";
  r.headers = {{"Location", location}};
  return r;
}

// A large answer arrives in many pieces, cut anywhere, inside a character
// too; whether it is text is decided over all of it, and a redirect's own
// body counts for nothing.
TEST_F(Http, LargeAnswersAreJudgedWholeWhereverTheirPiecesEnd) {
  std::string text;
  while (text.size() < (3 << 19)) text += "发票 \"q\" \\ \n\x01 \xF0\x9F\x98\x80 plain words, ";
  const std::string malformed_late = text + "\xE4\xB8";
  HttpServer server([&](const HttpRequest& r) {
    HttpResponse res;
    if (r.target == "/moved") {
      res = redirect(302, "/text");
      res.body = malformed_late;
    } else {
      res.body = r.target == "/text" ? text : malformed_late;
    }
    return res;
  });
  for (const char* target : {"/text", "/moved"}) {
    auto a = fetch({{"url", server.origin() + target}}, {server.origin() + "/**"});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.value["body"] == text) << target;
  }
  auto a = fetch({{"url", server.origin() + "/bytes"}}, {server.origin() + "/**"});
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_FALSE(a.value.contains("body"));
  gchar* expected = g_base64_encode(reinterpret_cast<const guchar*>(malformed_late.data()), malformed_late.size());
  EXPECT_TRUE(a.value["bodyBase64"] == std::string(expected));
  g_free(expected);
}

TEST_F(Http, RedirectsInsideTheScopeAreFollowedWithTheRightMethod) {
  HttpServer server([](const HttpRequest& r) {
    if (r.target == "/302") return redirect(302, "/end");
    if (r.target == "/303") return redirect(303, "/end");
    if (r.target == "/307") return redirect(307, "/end");
    return echo(r);
  });
  const std::string o = server.origin();
  struct Case {
    std::string path, method_after;
    bool body_kept;
  };
  for (const Case& c : {Case{"/302", "GET", false}, Case{"/303", "GET", false}, Case{"/307", "POST", true}}) {
    SCOPED_TRACE(c.path);
    auto a = fetch({{"url", o + c.path}, {"method", "POST"}, {"body", "payload"}}, {o + "/**"});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value["url"], o + "/end");
    json seen = json::parse(a.value["body"].get<std::string>());
    EXPECT_EQ(seen["method"], c.method_after);
    EXPECT_EQ(seen["body"], c.body_kept ? "payload" : "");
  }
}

TEST_F(Http, RedirectsLeavingTheScopeAreNotFollowed) {
  HttpServer outside(echo);
  HttpServer server([&](const HttpRequest&) { return redirect(302, outside.origin() + "/stolen"); });
  auto a = fetch({{"url", server.origin() + "/start"}, {"headers", {{"Authorization", "Bearer secret"}}}},
                 {server.origin() + "/**"});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error, "url not allowed on the configured scope: " + outside.origin() + "/stolen");
  EXPECT_TRUE(outside.requests().empty());
}

TEST_F(Http, CredentialsStayWithTheirOriginAcrossRedirects) {
  HttpServer second(echo);
  HttpServer first([&](const HttpRequest&) { return redirect(307, second.origin() + "/next"); });
  auto a = fetch({{"url", first.origin() + "/"},
                  {"method", "POST"},
                  {"body", "b"},
                  {"headers", {{"Authorization", "Bearer secret"}, {"X-Keep", "yes"}}}},
                 {first.origin() + "/**", second.origin() + "/**"});
  ASSERT_TRUE(a.ok) << a.error;
  json seen = json::parse(a.value["body"].get<std::string>());
  EXPECT_FALSE(seen["headers"].contains("authorization"));
  EXPECT_EQ(seen["headers"]["x-keep"], "yes");
}

TEST_F(Http, EndlessRedirectsEnd) {
  HttpServer server([](const HttpRequest&) { return redirect(302, "/again"); });
  auto a = fetch({{"url", server.origin() + "/"}}, {server.origin() + "/**"});
  ASSERT_FALSE(a.ok);
  EXPECT_NE(a.error.find("too many redirects"), std::string::npos) << a.error;
}

TEST_F(Http, FailuresOfTheExchangeAreClearTexts) {
  HttpServer hangup([](const HttpRequest&) {
    HttpResponse r;
    r.mode = HttpResponse::Mode::HangUp;
    return r;
  });
  auto a = fetch({{"url", hangup.origin() + "/"}}, {hangup.origin() + "/**"});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error.rfind("error sending request for url (" + hangup.origin() + "/): ", 0), 0u) << a.error;

  std::string closed;
  {
    HttpServer gone(echo);
    closed = gone.origin();
  }
  auto b = fetch({{"url", closed + "/"}}, {closed + "/**"});
  ASSERT_FALSE(b.ok);
  EXPECT_EQ(b.error.rfind("error sending request for url (" + closed + "/): ", 0), 0u) << b.error;
}

TEST_F(Http, OversizedAnswersAreRefused) {
  framework::HttpOptions small;
  small.max_body_bytes = 1000;
  start(small);
  HttpServer server([](const HttpRequest&) {
    HttpResponse r;
    r.body = std::string(5000, 'x');
    return r;
  });
  auto a = fetch({{"url", server.origin() + "/"}}, {server.origin() + "/**"});
  ASSERT_FALSE(a.ok);
  EXPECT_NE(a.error.find("larger than 1000 bytes"), std::string::npos) << a.error;
}

TEST_F(Http, BadRequestsNeverLeave) {
  HttpServer server(echo);
  const std::string o = server.origin();
  struct Case {
    json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"url", o + "/"}, {"headers", {{"Bad Name", "x"}}}}, "invalid header name: Bad Name"},
      {{{"url", o + "/"}, {"headers", {{"X-A", "1\r\nX-Injected: 2"}}}}, "invalid value for header X-A"},
      {{{"url", o + "/"}, {"headers", {{"Host", "evil.test"}}}}, "header not allowed: Host"},
      {{{"url", o + "/"}, {"headers", {{"Content-Length", "0"}}}}, "header not allowed: Content-Length"},
      {{{"url", o + "/"}, {"headers", {{"Transfer-Encoding", "chunked"}}}}, "header not allowed: Transfer-Encoding"},
      {{{"url", o + "/"}, {"headers", json::array({json::array({"A"})})}},
       "headers must be a list of [name, value] pairs"},
      {{{"url", o + "/"}, {"method", "GE T"}}, "invalid HTTP method: GE T"},
      {{{"url", o + "/"}, {"bodyBase64", "%%%"}}, "invalid args `bodyBase64` for command `http|fetch`: not base64"},
      {{{"method", "GET"}}, "invalid args `url` for command `http|fetch`: missing field `url`"},
      {{{"url", 5}}, "invalid args `url` for command `http|fetch`: expected a string"},
      {{{"url", "https://evil.test/"}}, "url not allowed on the configured scope: https://evil.test/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto a = fetch(c.args, {o + "/**"});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.error);
  }
  auto no_rid = kestrix_test::call(*service, "fetch", {{"url", o + "/"}}, url_scope({o + "/**"}));
  EXPECT_EQ(no_rid.error, "invalid args `rid` for command `http|fetch`: missing field `rid`");
  auto unknown = kestrix_test::call(*service, "fetch_read_body", {{"rid", 1}});
  EXPECT_EQ(unknown.error, "Command http|fetch_read_body not allowed by ACL");
  EXPECT_TRUE(server.requests().empty());
}

// A handler that holds every request until released.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  HttpResponse pass(const HttpRequest& r) {
    std::unique_lock lock(m);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    return echo(r);
  }
  void wait_for(int n) {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
};

// Declared after the server: opens the gate before the server joins its threads.
struct OpenOnExit {
  Gate& gate;
  ~OpenOnExit() { gate.release(); }
};

TEST_F(Http, CancelEndsARequestAndRequestIdsStayUnique) {
  Gate gate;
  HttpServer server([&](const HttpRequest& r) { return gate.pass(r); });
  OpenOnExit open_on_exit{gate};
  Waiter w;
  service->call(
      {"fetch", {{"rid", 7}, {"url", server.origin() + "/slow"}}, url_scope({server.origin() + "/**"}), w.responder()});
  gate.wait_for(1);
  auto dup = fetch({{"rid", 7}, {"url", server.origin() + "/other"}}, {server.origin() + "/**"});
  EXPECT_EQ(dup.error, "request id 7 is already in use");
  auto cancel = kestrix_test::call(*service, "fetch_cancel", {{"rid", 7}});
  EXPECT_TRUE(cancel.ok);
  auto a = w.wait();
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error, "request canceled");
  EXPECT_TRUE(kestrix_test::call(*service, "fetch_cancel", {{"rid", 12345}}).ok);
  gate.release();
}

TEST_F(Http, ManyRequestsInFlightLeaveTheOtherWorkersFree) {
  Gate gate;
  HttpServer server([&](const HttpRequest& r) { return gate.pass(r); });
  OpenOnExit open_on_exit{gate};
  constexpr int kRequests = 12;
  std::vector<std::unique_ptr<Waiter>> waiters;
  for (int i = 0; i < kRequests; ++i) {
    waiters.push_back(std::make_unique<Waiter>());
    service->call({"fetch",
                   {{"rid", 100 + i}, {"url", server.origin() + "/" + std::to_string(i)}},
                   url_scope({server.origin() + "/**"}),
                   waiters.back()->responder()});
  }
  gate.wait_for(kRequests);
  // Every request is now held by the server; an unrelated task must still run.
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i) host.app().runtime().spawn([&] { ++ran; });
  for (int spin = 0; spin < 3000 && ran < 3; ++spin) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ran.load(), 3);
  gate.release();
  for (int i = 0; i < kRequests; ++i) {
    auto a = waiters[i]->wait();
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(json::parse(a.value["body"].get<std::string>())["target"], "/" + std::to_string(i));
  }
}

TEST_F(Http, ClosingWithRequestsInFlightAnswersThem) {
  HttpServer server([](const HttpRequest&) {
    HttpResponse r;
    r.mode = HttpResponse::Mode::Stall;
    return r;
  });
  Waiter w;
  service->call(
      {"fetch", {{"rid", 1}, {"url", server.origin() + "/"}}, url_scope({server.origin() + "/**"}), w.responder()});
  for (int spin = 0; spin < 3000 && server.requests().empty(); ++spin)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  service.reset();
  auto a = w.wait();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "request canceled");
}

}  // namespace
