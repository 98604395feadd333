// The credential service against a real Secret Service (gnome-keyring in a
// private D-Bus session), and without one. Started by run_with_keyring,
// which sets KESTRIX_SECRETS_MODE; the program never touches a keyring it
// did not start.
#include "framework/services.h"

#include "support/test_host.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <iostream>

namespace {

using kestrix_test::Answer;
using kestrix_test::TestHost;
using kestrix_test::Waiter;
using nlohmann::json;

std::string mode() { return std::getenv("KESTRIX_SECRETS_MODE"); }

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
  Answer call(const std::string& op, json args) { return kestrix_test::call(*service, op, std::move(args)); }

  TestHost host;
  std::unique_ptr<framework::Service> service;
};

using SecretsKeyring = Secrets;
using SecretsLocked = Secrets;
using SecretsNoService = Secrets;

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

TEST_F(SecretsKeyring, EntriesAreNamedByTheIdentifierAndTheKey) {
  ASSERT_TRUE(call("set", {{"key", "apiKey"}, {"value", "mine"}}).ok);
  static const SecretSchema schema = {"com.kestrix.desktop.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(&schema, nullptr, &error, "service", "com.kestrix.desktop", "key",
                                             "apiKey", nullptr);
  ASSERT_EQ(error, nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, "mine");
  secret_password_free(found);

  TestHost other_host("com.example.other");
  auto other = framework::make_secrets_service();
  ASSERT_TRUE(other->init(nullptr, other_host).ok());
  EXPECT_EQ(kestrix_test::call(*other, "get", {{"key", "apiKey"}}).value, nullptr);
  other_host.app().runtime().wait_idle();
}

TEST_F(SecretsKeyring, WritesOfOneKeyKeepTheirCallOrder) {
  std::vector<std::unique_ptr<Waiter>> waiters;
  for (int i = 0; i < 30; ++i) {
    waiters.push_back(std::make_unique<Waiter>());
    service->call({"set", {{"key", "emailPassword"}, {"value", "p" + std::to_string(i)}}, {}, waiters.back()->responder()});
  }
  for (auto& w : waiters) EXPECT_TRUE(w->wait().ok);
  EXPECT_EQ(call("get", {{"key", "emailPassword"}}).value, "p29");
}

TEST_F(SecretsKeyring, ArgumentsAreChecked) {
  EXPECT_EQ(call("get", json::object()).error, "invalid args `key` for command `secrets|get`: missing field `key`");
  EXPECT_EQ(call("set", {{"key", "k"}}).error, "invalid args `value` for command `secrets|set`: missing field `value`");
  EXPECT_EQ(call("list", json::object()).error, "Command secrets|list not allowed by ACL");
}

TEST_F(SecretsLocked, ALockedKeyringIsReportedNotReadAsEmpty) {
  ASSERT_TRUE(call("set", {{"key", "apiKey"}, {"value", "sk-locked"}}).ok);
  GError* error = nullptr;
  SecretService* ss = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(ss, nullptr);
  SecretCollection* c = secret_collection_for_alias_sync(ss, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(c, nullptr);
  GList* objects = g_list_append(nullptr, c);
  ASSERT_GE(secret_service_lock_sync(ss, objects, nullptr, nullptr, &error), 1);
  g_list_free(objects);
  g_object_unref(c);
  g_object_unref(ss);

  for (const auto& [op, args] : std::vector<std::pair<std::string, json>>{
           {"get", {{"key", "apiKey"}}}, {"set", {{"key", "apiKey"}, {"value", "x"}}}, {"delete", {{"key", "apiKey"}}}}) {
    auto a = call(op, args);
    ASSERT_FALSE(a.ok) << op;
    EXPECT_EQ(a.error, "credential storage is locked: unlock the keyring to use the entry apiKey") << op;
  }
}

TEST_F(SecretsNoService, TheTextSaysThatNoSecretServiceIsReachable) {
  const std::string expected_cause = mode() == "no_bus" ? "Cannot autolaunch D-Bus without X11 $DISPLAY"
                                                        : "The name org.freedesktop.secrets was not provided by any .service files";
  for (const auto& [op, args] : std::vector<std::pair<std::string, json>>{
           {"get", {{"key", "apiKey"}}}, {"set", {{"key", "apiKey"}, {"value", "x"}}}, {"delete", {{"key", "apiKey"}}}}) {
    auto a = call(op, args);
    ASSERT_FALSE(a.ok) << op;
    EXPECT_EQ(a.error.rfind("credential storage unavailable: no Secret Service is reachable (", 0), 0u) << a.error;
    EXPECT_NE(a.error.find(expected_cause), std::string::npos) << a.error;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* m = std::getenv("KESTRIX_SECRETS_MODE");
  if (!m) {
    std::cerr << "run this through run_with_keyring: it must not touch the user's own keyring" << std::endl;
    return 1;
  }
  return RUN_ALL_TESTS();
}
