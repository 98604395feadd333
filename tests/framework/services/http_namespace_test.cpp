// The HTTP service reached through the real permission manifest, against an
// HTTPS server that answers for the AI service's host name on loopback.
// Runs only inside the private network and mount namespace that
// run-in-netns prepares (hosts file, CA bundle): the production code
// resolves the name and checks the certificate against the system's store
// exactly as it does for users, and no traffic can leave the machine.
#include "config/permissions.h"
#include "framework/services.h"

#include "support/http_server.h"
#include "support/test_host.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

using kestrix_test::Answer;
using kestrix_test::HttpRequest;
using kestrix_test::HttpResponse;
using kestrix_test::HttpServer;
using kestrix_test::TestHost;
using kestrix_test::TlsFiles;
using kestrix_test::Waiter;
using nlohmann::json;

std::string certs_dir() { return std::getenv("KESTRIX_NETNS_CERTS"); }
TlsFiles tls(const std::string& name) { return {certs_dir() + "/" + name + ".crt", certs_dir() + "/" + name + ".key"}; }

// Refuses to run anywhere the AI origin's name could reach the real service.
bool isolated(std::string& why) {
  const char* dir = std::getenv("KESTRIX_NETNS_CERTS");
  if (!dir || std::getenv("KESTRIX_IN_NETNS") == nullptr) return why = "not started by run-in-netns", false;
  struct if_nameindex* names = if_nameindex();
  bool only_loopback = names != nullptr;
  for (struct if_nameindex* i = names; i && i->if_index != 0; ++i)
    only_loopback = only_loopback && std::string(i->if_name) == "lo";
  if (names) if_freenameindex(names);
  if (!only_loopback) return why = "a network interface other than loopback exists", false;
  std::ifstream hosts("/etc/hosts");
  std::string text((std::istreambuf_iterator<char>(hosts)), std::istreambuf_iterator<char>());
  if (text.find("127.0.0.1 open.bigmodel.cn\n") == std::string::npos)
    return why = "/etc/hosts is not the test's", false;
  return true;
}

HttpResponse chat_answer(const HttpRequest&) {
  HttpResponse r;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = R"({"choices":[{"message":{"role":"assistant","content":"你好"}}]})";
  return r;
}

class AiOrigin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    https = new HttpServer(chat_answer, tls("server"), "127.0.0.1", 443);
    other_port = new HttpServer(chat_answer, tls("server"), "127.0.0.1", 8443);
    plain = new HttpServer(chat_answer, std::nullopt, "127.0.0.1", 80);
  }
  static void TearDownTestSuite() {
    delete https;
    delete other_port;
    delete plain;
  }
  void SetUp() override {
    https->set_handler(chat_answer);
    https->set_tls(tls("server"));
    registry.add(framework::make_http_service());
    ASSERT_TRUE(registry.set_manifest(kestrix::config::permission_manifest()).ok());
    ASSERT_TRUE(registry.init_all(json::object(), host).ok());
  }

  Answer fetch(const std::string& url, framework::CallOrigin origin = {"main", true}) {
    Waiter w;
    registry.dispatch(origin, "http", "fetch",
                      {{"rid", ++rid},
                       {"url", url},
                       {"method", "POST"},
                       {"headers", {{"Content-Type", "application/json"}, {"Authorization", "Bearer test-key"}}},
                       {"body", R"({"model":"glm-4.7-flash","messages":[],"max_tokens":10})"}},
                      w.responder());
    return w.wait();
  }
  std::size_t seen() { return https->requests().size() + other_port->requests().size() + plain->requests().size(); }

  static inline HttpServer* https = nullptr;
  static inline HttpServer* other_port = nullptr;
  static inline HttpServer* plain = nullptr;
  TestHost host;
  framework::ServiceRegistry registry;
  std::uint64_t rid = 0;
};

const std::string kChat = "https://open.bigmodel.cn/api/paas/v4/chat/completions";

TEST_F(AiOrigin, TheAiRequestIsAdmittedAndVerifiedAgainstTheSystemStore) {
  auto a = fetch(kChat);
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["status"], 200);
  EXPECT_EQ(json::parse(a.value["body"].get<std::string>())["choices"][0]["message"]["content"], "你好");
  auto reqs = https->requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back().header("host"), "open.bigmodel.cn");
  EXPECT_EQ(reqs.back().header("authorization"), "Bearer test-key");
  EXPECT_EQ(reqs.back().target, "/api/paas/v4/chat/completions");
}

TEST_F(AiOrigin, LookAlikeAddressesNeverLeave) {
  // Every one of these names resolves to the test server, whose certificate
  // is valid for the look-alike names too: only the scope stops them.
  const std::vector<std::string> hostile = {
      "https://open.bigmodel.cn.evil.test/api/paas/v4/chat/completions",
      "https://open.bigmodel.cn@evil.test/api/paas/v4/chat/completions",
      "https://evil.test/#open.bigmodel.cn",
      "https://evil.test/?u=https://open.bigmodel.cn/",
      "http://open.bigmodel.cn/api/paas/v4/chat/completions",
      "https://open.bigmodel.cn:8443/api/paas/v4/chat/completions",
      "http://open.bigmodel.cn:443/api",
      "https://user:pass@open.bigmodel.cn/api",
      "https://127.0.0.1/api/paas/v4/chat/completions",
      "https://localhost/api",
      "file:///etc/hosts",
  };
  const std::size_t before = seen();
  for (const auto& url : hostile) {
    SCOPED_TRACE(url);
    auto a = fetch(url);
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error, "url not allowed on the configured scope: " + url);
  }
  EXPECT_EQ(seen(), before);
}

TEST_F(AiOrigin, OnlyTheMainWindowsOwnPagesMaySend) {
  const std::size_t before = seen();
  EXPECT_EQ(fetch(kChat, {"other", true}).error, "Command http|fetch not allowed by ACL");
  EXPECT_EQ(fetch(kChat, {"main", false}).error, "Command http|fetch not allowed by ACL");
  EXPECT_EQ(seen(), before);
}

TEST_F(AiOrigin, CertificatesThatTheSystemStoreDoesNotVouchForFail) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"rogue", "SSL certificate problem: self-signed certificate"},
      {"wrongname", "no alternative certificate subject name matches target host name 'open.bigmodel.cn'"},
  };
  for (const auto& [name, cause] : cases) {
    SCOPED_TRACE(name);
    https->set_tls(tls(name));
    auto a = fetch(kChat);
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error.rfind("error sending request for url (" + kChat + "): ", 0), 0u) << a.error;
    EXPECT_NE(a.error.find(cause), std::string::npos) << a.error;
    EXPECT_EQ(a.error.find("test-key"), std::string::npos) << a.error;
  }
}

TEST_F(AiOrigin, RedirectsAreFollowedOnlyInsideTheOrigin) {
  https->set_handler([](const HttpRequest& r) {
    HttpResponse res;
    if (r.target == "/old") {
      res.status = 307;
      res.headers = {{"Location", "/api/paas/v4/chat/completions"}};
      return res;
    }
    if (r.target == "/away") {
      res.status = 302;
      res.headers = {{"Location", "https://open.bigmodel.cn.evil.test/steal"}};
      return res;
    }
    return chat_answer(r);
  });
  auto followed = fetch("https://open.bigmodel.cn/old");
  ASSERT_TRUE(followed.ok) << followed.error;
  EXPECT_EQ(followed.value["url"], kChat);
  auto away = fetch("https://open.bigmodel.cn/away");
  ASSERT_FALSE(away.ok);
  EXPECT_EQ(away.error, "url not allowed on the configured scope: https://open.bigmodel.cn.evil.test/steal");
  for (const auto& r : https->requests()) EXPECT_NE(r.header("host"), "open.bigmodel.cn.evil.test");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string why;
  if (!isolated(why)) {
    std::cerr << "refusing to run outside the test's network namespace: " << why << std::endl;
    return 1;
  }
  return RUN_ALL_TESTS();
}
