// The credential service against a real Secret Service (gnome-keyring in a
// private D-Bus session), and without one. Started by run-with-keyring,
// which sets KESTRIX_KEYRING_MODE; the program never touches a keyring it
// did not start.
#include "framework/services.h"

#include "core/invoke_handler.h"
#include "support/http_server.h"
#include "support/test_host.h"
#include "tests/support/silent_servers.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace {

using kestrix_test::Answer;
using kestrix_test::TestHost;
using kestrix_test::Waiter;
using nlohmann::json;

// main exits before any test when the variable is unset, so the pointer given to std::string is
// never null here.
std::string mode() { return std::getenv("KESTRIX_KEYRING_MODE"); }

// Each test gets a fresh credential service bound to its own TestHost. TearDown waits until the
// host runtime is idle before it destroys the service, so no queued keyring work outlives it.
class Secrets : public ::testing::Test {
 protected:
  void SetUp() override {
    service = framework::make_secrets_service();
    ASSERT_TRUE(service->init(nullptr, host).ok());
  }
  void TearDown() override {
    host.app().runtime().wait_idle();
    service.reset();
  }
  // Sends op with args to the service through the shared helper and returns its Answer with value,
  // ok and error.
  Answer call(const std::string& op, json args) { return kestrix_test::call(*service, op, std::move(args)); }

  TestHost host;
  std::unique_ptr<framework::Service> service;
};

using SecretsKeyring = Secrets;
using SecretsLocked = Secrets;
using SecretsNoService = Secrets;

// A missing key reads as JSON null, unlike the empty string stored at the end. set replaces the
// value, deleting an absent key still succeeds, and other keys are untouched. Non-ASCII text and a
// trailing space come back unchanged.
TEST_F(SecretsKeyring, RoundTripReplacementDeletionAndAbsence) {
  EXPECT_EQ(call("get", {{"key", "apiKey"}}).value, nullptr);
  ASSERT_TRUE(call("set", {{"key", "apiKey"}, {"value", "sk-first"}}).ok);
  EXPECT_EQ(call("get", {{"key", "apiKey"}}).value, "sk-first");
  ASSERT_TRUE(call("set", {{"key", "apiKey"}, {"value", "sk-second"}}).ok);
  EXPECT_EQ(call("get", {{"key", "apiKey"}}).value, "sk-second");
  ASSERT_TRUE(call("set", {{"key", "emailPassword"}, {"value", "授权码 with spaces "}}).ok);
  EXPECT_EQ(call("get", {{"key", "emailPassword"}}).value, "授权码 with spaces ");
  EXPECT_EQ(call("get", {{"key", "apiKey"}}).value, "sk-second");

  ASSERT_TRUE(call("delete", {{"key", "apiKey"}}).ok);
  EXPECT_EQ(call("get", {{"key", "apiKey"}}).value, nullptr);
  EXPECT_TRUE(call("delete", {{"key", "apiKey"}}).ok);  // deleting what is absent is no error
  EXPECT_EQ(call("get", {{"key", "emailPassword"}}).value, "授权码 with spaces ");
  ASSERT_TRUE(call("set", {{"key", "empty"}, {"value", ""}}).ok);
  EXPECT_EQ(call("get", {{"key", "empty"}}).value, "");
}

// The entry is found through libsecret by two attributes: "service", holding the app identifier,
// and "key". A service for another identifier then finds nothing under the same key.
TEST_F(SecretsKeyring, EntriesAreNamedByTheIdentifierAndTheKey) {
  ASSERT_TRUE(call("set", {{"key", "apiKey"}, {"value", "mine"}}).ok);
  // The layout: schema name, no flags, two string attributes ended by a null name, then the
  // reserved fields.
  static const SecretSchema schema = {"com.kestrix.desktop.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  GError* error = nullptr;
  gchar* found =
      secret_password_lookup_sync(&schema, nullptr, &error, "service", "com.kestrix.desktop", "key", "apiKey", nullptr);
  ASSERT_EQ(error, nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, "mine");
  // The looked-up string belongs to the caller and is released with secret_password_free.
  secret_password_free(found);

  TestHost other_host("com.example.other");
  auto other = framework::make_secrets_service();
  ASSERT_TRUE(other->init(nullptr, other_host).ok());
  EXPECT_EQ(kestrix_test::call(*other, "get", {{"key", "apiKey"}}).value, nullptr);
  // Waits for the other host's work before other and other_host are destroyed.
  other_host.app().runtime().wait_idle();
}

// Thirty sets of one key are issued without waiting for answers. Every one must answer ok, and the
// stored value must be the last one, "p29".
TEST_F(SecretsKeyring, WritesOfOneKeyKeepTheirCallOrder) {
  std::vector<std::unique_ptr<Waiter>> waiters;
  for (int i = 0; i < 30; ++i) {
    waiters.push_back(std::make_unique<Waiter>());
    service->call(
        {"set", {{"key", "emailPassword"}, {"value", "p" + std::to_string(i)}}, {}, waiters.back()->responder()});
  }
  for (auto& w : waiters) EXPECT_TRUE(w->wait().ok);
  EXPECT_EQ(call("get", {{"key", "emailPassword"}}).value, "p29");
}

// A missing field is named along with its command, and an operation the ACL lacks is refused by
// name.
TEST_F(SecretsKeyring, ArgumentsAreChecked) {
  EXPECT_EQ(call("get", json::object()).error, "invalid args `key` for command `secrets|get`: missing field `key`");
  EXPECT_EQ(call("set", {{"key", "k"}}).error, "invalid args `value` for command `secrets|set`: missing field `value`");
  EXPECT_EQ(call("list", json::object()).error, "Command secrets|list not allowed by ACL");
}

// Keys and values go on as C strings: a NUL would cut them short, so that
// "ab\0cd" stored "ab" and "emailPassword\0other" overwrote emailPassword.
TEST_F(SecretsKeyring, ANulInAKeyOrAValueIsRefused) {
  // Known values are stored first, so the test can show afterwards that no refused call truncated
  // or overwrote them.
  ASSERT_TRUE(call("set", {{"key", "emailPassword"}, {"value", "kept"}}).ok);
  ASSERT_TRUE(call("set", {{"key", "apiKey"}, {"value", "before"}}).ok);
  // The explicit lengths keep the NUL and the text after it inside the strings.
  const std::string nul_key("emailPassword\0other", 19);
  const std::string nul_value("ab\0cd", 5);
  struct Case {
    std::string op;
    json args;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"set",
            {{"key", "apiKey"}, {"value", nul_value}},
            "invalid args `value` for command `secrets|set`: the text holds a NUL character"},
           {"set",
            {{"key", nul_key}, {"value", "x"}},
            "invalid args `key` for command `secrets|set`: the text holds a NUL character"},
           {"get", {{"key", nul_key}}, "invalid args `key` for command `secrets|get`: the text holds a NUL character"},
           {"delete",
            {{"key", nul_key}},
            "invalid args `key` for command `secrets|delete`: the text holds a NUL character"},
       }) {
    auto a = call(c.op, c.args);
    EXPECT_FALSE(a.ok) << c.op;
    EXPECT_EQ(a.error, c.error);
  }
  EXPECT_EQ(call("get", {{"key", "apiKey"}}).value, "before");
  EXPECT_EQ(call("get", {{"key", "emailPassword"}}).value, "kept");
}

// Eight mail calls hung on servers that never answer must not hold up the
// file, credential and HTTP services (their work runs on the same runtime)
// nor a database command.
TEST_F(SecretsKeyring, QuickCallsAnswerBesideEightHungMailCalls) {
  using Clock = std::chrono::steady_clock;
  // Clears the proxy variables so fetch reaches the local server directly.
  kestrix_test::ScopedEnv no_proxy("http_proxy", std::nullopt), no_proxy_s("https_proxy", std::nullopt),
      no_proxy_all("all_proxy", std::nullopt);
  ASSERT_TRUE(kestrix::setup_hook(host.app()).ok());
  auto fs_service = framework::make_fs_service();
  auto http_service = framework::make_http_service();
  ASSERT_TRUE(fs_service->init(nullptr, host).ok());
  ASSERT_TRUE(http_service->init(nullptr, host).ok());
  kestrix_test::HttpServer web([](const kestrix_test::HttpRequest&) {
    kestrix_test::HttpResponse r;
    r.body = "ok";
    return r;
  });
  ASSERT_TRUE(call("set", {{"key", "apiKey"}, {"value", "sk-quick"}}).ok);
  // A path known to exist, admitted by the scope passed with the fs call.
  const std::string home = std::getenv("HOME");
  int rid = 0;

  // One round of the four quick calls; answers the slowest one's time.
  auto round = [&](std::vector<double>& times) {
    auto timed = [&](const std::function<Answer()>& f, const char* what) {
      auto start = Clock::now();
      Answer a = f();
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      EXPECT_TRUE(a.settled && a.ok) << what << ": " << a.error;
    };
    timed(
        [&] {
          return kestrix_test::call(*fs_service, "exists", {{"path", home}},
                                    kestrix_test::path_scope({home + "/**", home}));
        },
        "fs.exists");
    timed([&] { return call("get", {{"key", "apiKey"}}); }, "secrets.get");
    timed(
        [&] {
          return kestrix_test::call(*http_service, "fetch", {{"rid", ++rid}, {"url", web.origin() + "/"}},
                                    kestrix_test::url_scope({web.origin() + "/**"}));
        },
        "http.fetch");
    timed(
        [&] {
          Waiter w;
          EXPECT_TRUE(kestrix::invoke_handler({"db_get_invoice_numbers", json::object(), w.responder(), &host.app()}));
          return w.wait();
        },
        "db_get_invoice_numbers");
  };
  // Takes the vector by value and sorts the copy; with ten rounds of four calls it returns element
  // 20 of 40, the upper of the two middle times.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };

  std::vector<double> before;
  // Ten rounds before any mail call give the baseline times.
  for (int i = 0; i < 10; ++i) round(before);

  std::vector<std::unique_ptr<Waiter>> mail;
  {
    // Each SilentServers port accepts connections and never answers; connected counts the
    // connections accepted.
    test_support::SilentServers servers(8);
    for (auto port : servers.ports()) {
      mail.push_back(std::make_unique<Waiter>());
      json args{{"host", "127.0.0.1"}, {"port", port}, {"username", "u"}, {"password", "p"}, {"days", 1}};
      ASSERT_TRUE(kestrix::invoke_handler({"imap_fetch_emails", args, mail.back()->responder(), &host.app()}));
    }
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (servers.connected < 8 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(servers.connected, 8);

    std::vector<double> beside;
    auto start = Clock::now();
    for (int i = 0; i < 10; ++i) round(beside);
    // Without hung calls these take milliseconds; waiting behind them took
    // minutes. The bound is far from both, so load cannot flip the verdict.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    // A count of 0 means the mail call has not been answered, so all eight were still hung during
    // the rounds.
    for (auto& w : mail) EXPECT_EQ(w->count(), 0) << "a mail call ended while its server was silent";
    // The medians are only printed; no expectation rests on their ratio.
    std::cout << "quick calls, median ms: " << median(before) << " alone, " << median(beside)
              << " beside eight hung mail calls (ratio " << median(beside) / median(before) << ")" << std::endl;
  }
  // The servers were closed at the end of the block, so every mail call must now end with a
  // failure answer.
  for (auto& w : mail) {
    Answer a = w->wait();
    EXPECT_TRUE(a.settled && !a.ok);
  }
  host.app().runtime().wait_idle();
}

// The entry is stored, then the default collection is locked through libsecret. get, set and
// delete must each fail with a message naming the entry, instead of get reading the locked entry
// as absent.
TEST_F(SecretsLocked, ALockedKeyringIsReportedNotReadAsEmpty) {
  ASSERT_TRUE(call("set", {{"key", "apiKey"}, {"value", "sk-locked"}}).ok);
  GError* error = nullptr;
  SecretService* ss = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(ss, nullptr);
  SecretCollection* c =
      secret_collection_for_alias_sync(ss, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(c, nullptr);
  GList* objects = g_list_append(nullptr, c);
  // The lock call returns how many objects it locked; at least 1 means the collection is now
  // locked.
  ASSERT_GE(secret_service_lock_sync(ss, objects, nullptr, nullptr, &error), 1);
  // Frees the list, then drops the references to the collection and the service.
  g_list_free(objects);
  g_object_unref(c);
  g_object_unref(ss);

  for (const auto& [op, args] : std::vector<std::pair<std::string, json>>{{"get", {{"key", "apiKey"}}},
                                                                          {"set", {{"key", "apiKey"}, {"value", "x"}}},
                                                                          {"delete", {{"key", "apiKey"}}}}) {
    auto a = call(op, args);
    ASSERT_FALSE(a.ok) << op;
    EXPECT_EQ(a.error, "credential storage is locked: unlock the keyring to use the entry apiKey") << op;
  }
}

// The error has a fixed prefix, then the D-Bus cause. The cause depends on the mode: with no bus,
// autolaunch fails; otherwise the bus runs, but no .service file provides the Secret Service name.
TEST_F(SecretsNoService, TheTextSaysThatNoSecretServiceIsReachable) {
  const std::string expected_cause = mode() == "no_bus"
                                         ? "Cannot autolaunch D-Bus without X11 $DISPLAY"
                                         : "The name org.freedesktop.secrets was not provided by any .service files";
  for (const auto& [op, args] : std::vector<std::pair<std::string, json>>{{"get", {{"key", "apiKey"}}},
                                                                          {"set", {{"key", "apiKey"}, {"value", "x"}}},
                                                                          {"delete", {{"key", "apiKey"}}}}) {
    auto a = call(op, args);
    ASSERT_FALSE(a.ok) << op;
    EXPECT_EQ(a.error.rfind("credential storage unavailable: no Secret Service is reachable (", 0), 0u) << a.error;
    EXPECT_NE(a.error.find(expected_cause), std::string::npos) << a.error;
  }
}

// Three failed gets write exactly one line to stderr, and it begins with the unavailable prefix.
TEST_F(SecretsNoService, TheMissingServiceIsLoggedOnce) {
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(call("get", {{"key", "apiKey"}}).ok);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_EQ(log.rfind("credential storage unavailable: no Secret Service is reachable (", 0), 0u) << log;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* m = std::getenv("KESTRIX_KEYRING_MODE");
  // Without the variable, no keyring was started for the test, and the tests would reach the
  // user's own; mode() also depends on it being set.
  if (!m) {
    std::cerr << "run this through run-with-keyring: it must not touch the user's own keyring" << std::endl;
    return 1;
  }
  return RUN_ALL_TESTS();
}
