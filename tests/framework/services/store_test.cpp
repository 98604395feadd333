// The settings store service on a temporary app_data_dir.
#include "framework/services.h"

#include "common/file.h"
#include "support/test_host.h"
#include "tests/support/thread_identity.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

namespace fs = std::filesystem;
using kestrix_test::Answer;
using kestrix_test::ScopedEnv;
using kestrix_test::TempDir;
using kestrix_test::TestHost;
using kestrix_test::Waiter;
using nlohmann::json;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Numbers JSON can write that a double cannot hold: the parser refuses them
// with out_of_range rather than parse_error. A hand edit or another program
// can leave one in a settings file.
const std::vector<std::string> kNumbersBeyondADouble = {"1e999", "-1e999", "1" + std::string(400, '0')};

class Store : public ::testing::Test {
 protected:
  Store() : data_home("XDG_DATA_HOME", tmp.path().string()), dir(tmp.path() / "com.kestrix.desktop") {}

  std::unique_ptr<framework::Service> open_service(std::chrono::milliseconds debounce = std::chrono::milliseconds(20)) {
    framework::StoreOptions options;
    options.default_debounce = debounce;
    auto s = framework::make_store_service(options);
    EXPECT_TRUE(s->init(nullptr, host).ok());
    return s;
  }
  Answer call(framework::Service& s, const std::string& op, json args) {
    return kestrix_test::call(s, op, std::move(args));
  }
  // Waits (generously) until the file holds what is expected.
  bool file_becomes(const fs::path& file, const std::function<bool(const json&)>& ok) {
    for (int i = 0; i < 1000; ++i) {
      json v = json::parse(slurp(file), nullptr, false);
      if (!v.is_discarded() && ok(v)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  TempDir tmp;
  ScopedEnv data_home;
  fs::path dir;
  TestHost host;
};

TEST_F(Store, ValuesSurviveARestart) {
  {
    auto s = open_service();
    ASSERT_TRUE(call(*s, "load", {{"path", "settings.json"}, {"autoSave", true}}).ok);
    ASSERT_TRUE(call(*s, "set", {{"path", "settings.json"}, {"key", "textModel"}, {"value", "glm-4.7"}}).ok);
    ASSERT_TRUE(call(*s, "set", {{"path", "settings.json"}, {"key", "buyerName"}, {"value", "某某科技有限公司"}}).ok);
    ASSERT_TRUE(call(*s, "set", {{"path", "settings.json"}, {"key", "n"}, {"value", nullptr}}).ok);
  }  // closing flushes what the quiet period had not written yet
  auto s = open_service();
  ASSERT_TRUE(call(*s, "load", {{"path", "settings.json"}}).ok);
  EXPECT_EQ(call(*s, "get", {{"path", "settings.json"}, {"key", "textModel"}}).value,
            (json{{"exists", true}, {"value", "glm-4.7"}}));
  EXPECT_EQ(call(*s, "get", {{"path", "settings.json"}, {"key", "buyerName"}}).value["value"], "某某科技有限公司");
  EXPECT_EQ(call(*s, "get", {{"path", "settings.json"}, {"key", "n"}}).value,
            (json{{"exists", true}, {"value", nullptr}}));
  EXPECT_EQ(call(*s, "get", {{"path", "settings.json"}, {"key", "absent"}}).value,
            (json{{"exists", false}, {"value", nullptr}}));
  struct stat st {};
  ASSERT_EQ(stat((dir / "settings.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Store, TheLastOfManyRapidWritesIsWhatTheFileHolds) {
  auto s = open_service(std::chrono::milliseconds(5));
  ASSERT_TRUE(call(*s, "load", {{"path", "settings.json"}}).ok);
  // Unawaited, as the settings page writes on every keystroke.
  std::vector<std::unique_ptr<Waiter>> waiters;
  for (int i = 0; i < 100; ++i) {
    waiters.push_back(std::make_unique<Waiter>());
    s->call({"set",
             {{"path", "settings.json"}, {"key", "emailAccount"}, {"value", "user" + std::to_string(i)}},
             {},
             waiters.back()->responder()});
    if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(7));  // let some saves happen midway
  }
  for (auto& w : waiters) EXPECT_TRUE(w->wait().ok);
  EXPECT_EQ(call(*s, "get", {{"path", "settings.json"}, {"key", "emailAccount"}}).value["value"], "user99");
  EXPECT_TRUE(
      file_becomes(dir / "settings.json", [](const json& v) { return v.value("emailAccount", "") == "user99"; }));
  s.reset();
  EXPECT_EQ(json::parse(slurp(dir / "settings.json"))["emailAccount"], "user99");
}

TEST_F(Store, ACorruptFileIsReportedAndKept) {
  fs::create_directories(dir);
  const std::string corrupt = "{\"textModel\": \"glm-4.7\", broken";
  std::ofstream(dir / "settings.json") << corrupt;
  {
    auto s = open_service();
    auto a = call(*s, "load", {{"path", "settings.json"}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error.rfind("failed to load store settings.json: ", 0), 0u) << a.error;
    EXPECT_NE(a.error.find("parse error"), std::string::npos) << a.error;
    EXPECT_EQ(call(*s, "set", {{"path", "settings.json"}, {"key", "k"}, {"value", 1}}).error,
              "store not loaded: settings.json");
    EXPECT_FALSE(call(*s, "load", {{"path", "settings.json"}}).ok);  // every later open fails alike
  }
  EXPECT_EQ(slurp(dir / "settings.json"), corrupt);
  for (const std::string other : {"[1, 2]", "\"text\"", ""}) {
    std::ofstream(dir / "other.json", std::ios::trunc) << other;
    auto s = open_service();
    EXPECT_FALSE(call(*s, "load", {{"path", "other.json"}}).ok) << other;
    s.reset();
    EXPECT_EQ(slurp(dir / "other.json"), other);
  }
}

// Such a number fails the load with the parser's text, exactly as a syntax
// error does, and the file stays; once repaired, the next load reads it.
TEST_F(Store, ANumberBeyondADoubleFailsTheLoadAndIsKept) {
  fs::create_directories(dir);
  for (const auto& number : kNumbersBeyondADouble) {
    SCOPED_TRACE(number);
    const std::string text = R"({"buyerName": "甲", "x": )" + number + "}";
    { std::ofstream(dir / "settings.json", std::ios::trunc) << text; }
    auto s = open_service();
    auto a = call(*s, "load", {{"path", "settings.json"}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error,
              "failed to load store settings.json: [json.exception.out_of_range.406] number overflow parsing '" +
                  number + "'");
    EXPECT_EQ(call(*s, "set", {{"path", "settings.json"}, {"key", "k"}, {"value", 1}}).error,
              "store not loaded: settings.json");
    EXPECT_TRUE(s->flush(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    EXPECT_EQ(slurp(dir / "settings.json"), text);

    { std::ofstream(dir / "settings.json", std::ios::trunc) << R"({"buyerName": "甲"})"; }
    ASSERT_TRUE(call(*s, "load", {{"path", "settings.json"}}).ok);
    EXPECT_EQ(call(*s, "get", {{"path", "settings.json"}, {"key", "buyerName"}}).value["value"], "甲");
  }
}

TEST_F(Store, UnknownMembersAndTheirOrderAreKept) {
  fs::create_directories(dir);
  std::ofstream(dir / "settings.json") << R"({"zeta": {"deep": [1, 2]}, "alpha": "a", "apiKey": "old"})";
  {
    auto s = open_service();
    ASSERT_TRUE(call(*s, "load", {{"path", "settings.json"}}).ok);
    EXPECT_EQ(call(*s, "delete", {{"path", "settings.json"}, {"key", "apiKey"}}).value, true);
    EXPECT_EQ(call(*s, "delete", {{"path", "settings.json"}, {"key", "apiKey"}}).value, false);
    ASSERT_TRUE(call(*s, "set", {{"path", "settings.json"}, {"key", "alpha"}, {"value", "b"}}).ok);
    ASSERT_TRUE(call(*s, "set", {{"path", "settings.json"}, {"key", "new"}, {"value", 1}}).ok);
    ASSERT_TRUE(call(*s, "save", {{"path", "settings.json"}}).ok);
  }
  std::string text = slurp(dir / "settings.json");
  EXPECT_LT(text.find("\"zeta\""), text.find("\"alpha\""));
  EXPECT_LT(text.find("\"alpha\""), text.find("\"new\""));
  json v = json::parse(text);
  EXPECT_EQ(v, (json{{"zeta", {{"deep", {1, 2}}}}, {"alpha", "b"}, {"new", 1}}));
  // No temporary file is left behind.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(Store, WithoutAutoSaveOnlyAnExplicitSaveWrites) {
  auto s = open_service(std::chrono::milliseconds(1));
  ASSERT_TRUE(call(*s, "load", {{"path", "manual.json"}, {"autoSave", false}}).ok);
  ASSERT_TRUE(call(*s, "set", {{"path", "manual.json"}, {"key", "k"}, {"value", "v"}}).ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(dir / "manual.json"));
  ASSERT_TRUE(call(*s, "save", {{"path", "manual.json"}}).ok);
  EXPECT_EQ(json::parse(slurp(dir / "manual.json")), (json{{"k", "v"}}));
}

TEST_F(Store, DefaultsFillAbsentKeysAndOneNameIsOneStore) {
  auto s = open_service();
  ASSERT_TRUE(call(*s, "load", {{"path", "sub//d.json"}, {"defaults", {{"a", 1}, {"b", 2}}}}).ok);
  ASSERT_TRUE(call(*s, "set", {{"path", "sub/d.json"}, {"key", "a"}, {"value", 5}}).ok);
  EXPECT_EQ(call(*s, "get", {{"path", "sub//d.json"}, {"key", "a"}}).value["value"], 5);
  EXPECT_EQ(call(*s, "get", {{"path", "sub/d.json"}, {"key", "b"}}).value["value"], 2);
  ASSERT_TRUE(call(*s, "save", {{"path", "sub/d.json"}}).ok);
  EXPECT_EQ(json::parse(slurp(dir / "sub/d.json")), (json{{"a", 5}, {"b", 2}}));
}

TEST_F(Store, StoreNamesStayInsideTheDataFolder) {
  auto s = open_service();
  for (const std::string& bad : std::vector<std::string>{"../settings.json", "/etc/passwd", "a/../../x.json",
                                                         "./x.json", "", "dir/", std::string("a\0b", 3)}) {
    auto a = call(*s, "load", {{"path", bad}});
    ASSERT_FALSE(a.ok) << bad;
    EXPECT_EQ(a.error, "invalid store path: " + bad);
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "settings.json"));
  EXPECT_EQ(call(*s, "get", {{"path", "never.json"}, {"key", "k"}}).error, "store not loaded: never.json");
  EXPECT_EQ(call(*s, "get", {{"path", "x.json"}}).error,
            "invalid args `key` for command `store|get`: missing field `key`");
  EXPECT_EQ(call(*s, "clear", {{"path", "x.json"}}).error, "Command store|clear not allowed by ACL");
  EXPECT_EQ(call(*s, "load", {{"path", "x.json"}, {"autoSave", "soon"}}).error,
            "invalid args `autoSave` for command `store|load`: expected a boolean or a number of milliseconds");
}

TEST_F(Store, AFailedSaveIsReportedAndKeepsTheValues) {
  auto s = open_service();
  ASSERT_TRUE(call(*s, "load", {{"path", "blocked.json"}, {"autoSave", false}}).ok);
  fs::create_directories(dir / "blocked.json");  // the rename over it must fail
  ASSERT_TRUE(call(*s, "set", {{"path", "blocked.json"}, {"key", "k"}, {"value", 1}}).ok);
  auto a = call(*s, "save", {{"path", "blocked.json"}});
  ASSERT_FALSE(a.ok);
  EXPECT_NE(a.error.find("cannot replace the file: Is a directory (os error 21)"), std::string::npos) << a.error;
  EXPECT_EQ(call(*s, "get", {{"path", "blocked.json"}, {"key", "k"}}).value["value"], 1);
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 0);
}

// Before the process exits every pending change is written at once, without
// waiting out the quiet period.
TEST_F(Store, FlushWritesPendingChangesAtOnce) {
  auto s = open_service(std::chrono::seconds(60));
  ASSERT_TRUE(call(*s, "load", {{"path", "settings.json"}}).ok);
  ASSERT_TRUE(call(*s, "load", {{"path", "manual.json"}, {"autoSave", false}}).ok);
  ASSERT_TRUE(call(*s, "set", {{"path", "settings.json"}, {"key", "buyerName"}, {"value", "last"}}).ok);
  ASSERT_TRUE(call(*s, "set", {{"path", "manual.json"}, {"key", "k"}, {"value", 1}}).ok);
  EXPECT_FALSE(fs::exists(dir / "settings.json"));
  EXPECT_TRUE(s->flush(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(json::parse(slurp(dir / "settings.json")), (json{{"buyerName", "last"}}));
  EXPECT_FALSE(fs::exists(dir / "manual.json"));                                       // saved only when asked to
  EXPECT_TRUE(s->flush(std::chrono::steady_clock::now() + std::chrono::seconds(30)));  // nothing left: at once
}

// A write that failed is tried again by itself, logs its reason once, and
// the value reaches the file as soon as the cause is gone.
TEST_F(Store, AFailedWriteIsRetriedAndLoggedOnce) {
  framework::StoreOptions options;
  options.default_debounce = std::chrono::milliseconds(10);
  options.retry_interval = std::chrono::milliseconds(50);
  auto s = framework::make_store_service(options);
  ASSERT_TRUE(s->init(nullptr, host).ok());
  ASSERT_TRUE(call(*s, "load", {{"path", "sub/settings.json"}}).ok);
  fs::create_directories(dir);
  { std::ofstream(dir / "sub") << "in the way"; }  // its folder cannot be made

  testing::internal::CaptureStderr();
  ASSERT_TRUE(call(*s, "set", {{"path", "sub/settings.json"}, {"key", "k"}, {"value", "v1"}}).ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // several retries
  ASSERT_TRUE(call(*s, "set", {{"path", "sub/settings.json"}, {"key", "k"}, {"value", "v2"}}).ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(s->flush(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("failed to save store " + (dir / "sub" / "settings.json").string() +
                     ": cannot create its folder: Not a directory (os error 20)"),
            std::string::npos)
      << log;
  EXPECT_EQ(call(*s, "get", {{"path", "sub/settings.json"}, {"key", "k"}}).value["value"], "v2");

  fs::remove(dir / "sub");  // no further change: the retry alone writes it
  EXPECT_TRUE(file_becomes(dir / "sub" / "settings.json", [](const json& v) { return v == json{{"k", "v2"}}; }));
  EXPECT_TRUE(s->flush(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
}

// A file nested deeper than the limit is refused as unreadable before it is
// parsed (parsing, copying or printing it would recurse that deep) and is
// never written over.
TEST_F(Store, AFileNestedTooDeepIsReportedAndKept) {
  fs::create_directories(dir);
  for (std::size_t depth : {513u, 20000u, 100000u}) {
    SCOPED_TRACE(depth);
    const std::string text =
        "{\"buyerName\": \"x\", \"deep\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
    { std::ofstream(dir / "settings.json", std::ios::binary) << text; }
    auto s = open_service();
    auto a = call(*s, "load", {{"path", "settings.json"}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error, "failed to load store settings.json: JSON nested deeper than 512 levels");
    EXPECT_FALSE(call(*s, "set", {{"path", "settings.json"}, {"key", "buyerName"}, {"value", "y"}}).ok);
    EXPECT_TRUE(s->flush(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    EXPECT_EQ(slurp(dir / "settings.json"), text);
  }
}

// One window alone writes exactly the bytes it always wrote, save by save:
// the expected texts are what the saver wrote before saves were merged.
TEST_F(Store, OneWindowAloneWritesTheSameFileAsBefore) {
  fs::create_directories(dir);
  std::ofstream(dir / "settings.json")
      << R"({"zeta": {"deep": [1, 2.5, "x"]}, "apiKey": "old", "n": 1e3, "buyerName": "旧"})";
  auto s = open_service(std::chrono::seconds(60));
  ASSERT_TRUE(
      call(*s, "load", {{"path", "settings.json"}, {"defaults", {{"emailType", "qq"}, {"buyerName", "never"}}}}).ok);
  const std::string first = R"({
  "zeta": {
    "deep": [
      1,
      2.5,
      "x"
    ]
  },
  "n": 1000.0,
  "buyerName": "某某科技有限公司",
  "emailType": "qq",
  "textModel": "glm-4.7"
}
)";
  const std::string second = R"({
  "zeta": {
    "deep": [
      1,
      2.5,
      "x"
    ]
  },
  "n": null,
  "buyerName": "某某科技有限公司",
  "emailType": "qq",
  "lastAutoFetchDate": "2026-12-17",
  "textModel": "glm-4.6"
}
)";
  struct Op {
    std::string name;  // set, delete, or save (explicit); every step ends with a flush
    std::string key;
    json value;
  };
  struct Step {
    std::vector<Op> ops;
    std::string file;
  };
  const std::vector<Step> steps = {
      {{{"set", "buyerName", "某某科技有限公司"}, {"delete", "apiKey", nullptr}, {"set", "textModel", "glm-4.7"}},
       first},
      {{{"delete", "textModel", nullptr},
        {"set", "lastAutoFetchDate", "2026-12-17"},
        {"set", "textModel", "glm-4.6"},
        {"set", "n", nullptr},
        {"delete", "absent", nullptr}},
       second},
      {{{"save", "", nullptr}}, second},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    for (const auto& op : steps[i].ops) {
      json args{{"path", "settings.json"}};
      if (op.name != "save") args["key"] = op.key;
      if (op.name == "set") args["value"] = op.value;
      ASSERT_TRUE(call(*s, op.name, std::move(args)).ok) << op.name << " " << op.key;
    }
    ASSERT_TRUE(s->flush(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    EXPECT_EQ(slurp(dir / "settings.json"), steps[i].file);
  }
  s.reset();
  EXPECT_EQ(slurp(dir / "settings.json"), second);
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

// Two windows are two processes, each with its own store service on the one
// settings.json. Taking turns, each sets its own keys, one deletes a secret
// the other still holds in its copy, and both change one key: after every
// turn the file holds each key as it was last set or deleted by either, and
// a third start reads them all.
TEST_F(Store, TwoWindowsKeepEachOthersKeys) {
  fs::create_directories(dir);
  std::ofstream(dir / "settings.json") << R"({"zeta": {"keep": true}, "apiKey": "sk-old", "buyerName": "旧公司"})";
  std::unique_ptr<framework::Service> windows[2] = {open_service(std::chrono::seconds(60)),
                                                    open_service(std::chrono::seconds(60))};
  for (auto& w : windows) ASSERT_TRUE(call(*w, "load", {{"path", "settings.json"}}).ok);
  json expected = json::parse(slurp(dir / "settings.json"));
  struct Turn {
    int window;
    std::string key;
    json value;  // null: the key is deleted
  };
  const std::vector<Turn> turns = {
      {0, "buyerName", "甲公司"},
      {1, "lastAutoFetchDate", "2026-12-17"},
      {0, "apiKey", nullptr},  // moved into the credential storage; 1 still holds it
      {1, "emailAccount", "b@example.com"},
      {0, "emailAccount", "a@example.com"},  // the later change of one key wins
      {1, "emailPassword", "pw"},            // no keyring: the secret lives in the file
      {0, "emailPassword", nullptr},         // never in 0's copy, deleted all the same
      {1, "textModel", "glm-4.7"},
  };
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const auto& t = turns[i];
    SCOPED_TRACE("turn " + std::to_string(i) + ": " + t.key);
    auto& w = *windows[t.window];
    if (t.value.is_null()) {
      ASSERT_TRUE(call(w, "delete", {{"path", "settings.json"}, {"key", t.key}}).ok);
      expected.erase(t.key);
    } else {
      ASSERT_TRUE(call(w, "set", {{"path", "settings.json"}, {"key", t.key}, {"value", t.value}}).ok);
      expected[t.key] = t.value;
    }
    ASSERT_TRUE(w.flush(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    EXPECT_EQ(json::parse(slurp(dir / "settings.json")), expected);
  }
  // A window's copy changes only by its own calls.
  EXPECT_EQ(call(*windows[1], "get", {{"path", "settings.json"}, {"key", "buyerName"}}).value["value"], "旧公司");
  for (auto& w : windows) w.reset();  // the flush on quit has nothing left to undo
  EXPECT_EQ(json::parse(slurp(dir / "settings.json")), expected);

  auto third = open_service();
  ASSERT_TRUE(call(*third, "load", {{"path", "settings.json"}}).ok);
  for (const char* key : {"zeta", "buyerName", "lastAutoFetchDate", "emailAccount", "textModel"})
    EXPECT_EQ(call(*third, "get", {{"path", "settings.json"}, {"key", key}}).value,
              (json{{"exists", true}, {"value", expected[key]}}))
        << key;
  for (const char* key : {"apiKey", "emailPassword"})
    EXPECT_EQ(call(*third, "get", {{"path", "settings.json"}, {"key", key}}).value["exists"], false) << key;
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);  // neither a temporary file nor the lock file is left
}

// Two windows typing at once, each saving by itself shortly after every
// change: when both have quit, the file holds every key of both.
TEST_F(Store, TwoWindowsSavingAtOnceLoseNothing) {
  std::unique_ptr<framework::Service> windows[2] = {open_service(std::chrono::milliseconds(1)),
                                                    open_service(std::chrono::milliseconds(1))};
  for (auto& w : windows) ASSERT_TRUE(call(*w, "load", {{"path", "settings.json"}}).ok);
  json expected = json::object();
  std::vector<std::thread> typing;
  for (int n = 0; n < 2; ++n)
    typing.emplace_back([&, n] {
      for (int i = 0; i < 40; ++i) {
        const std::string key = "w" + std::to_string(n) + "_" + std::to_string(i);
        EXPECT_TRUE(call(*windows[n], "set", {{"path", "settings.json"}, {"key", key}, {"value", i}}).ok);
        if (i % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let saves run midway
      }
    });
  for (auto& t : typing) t.join();
  for (int n = 0; n < 2; ++n)
    for (int i = 0; i < 40; ++i) expected["w" + std::to_string(n) + "_" + std::to_string(i)] = i;
  for (auto& w : windows) w.reset();
  EXPECT_EQ(json::parse(slurp(dir / "settings.json")), expected);
}

// Whether /proc/locks shows someone waiting for an flock on the file.
bool someone_waits_for(const fs::path& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return false;
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);)
    if (line.find("-> FLOCK") != std::string::npos && line.find(std::string(" ") + id + " ") != std::string::npos)
      return true;
  return false;
}

// Whether someone comes to wait for an flock on the file within ten seconds.
bool someone_comes_to_wait_for(const fs::path& file) {
  for (int i = 0; i < 1000; ++i) {
    if (someone_waits_for(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Another window's save holds the lock (flock conflicts between open file
// descriptions, in one process as between two): this one's save waits for
// it, then reads what the other wrote, and the file holds both.
TEST_F(Store, ASaveWaitsForTheLockAndKeepsWhatItsHolderSaved) {
  fs::create_directories(dir);
  std::ofstream(dir / "settings.json") << R"({"buyerName": "甲公司"})";
  auto s = open_service(std::chrono::seconds(60));
  ASSERT_TRUE(call(*s, "load", {{"path", "settings.json"}}).ok);
  ASSERT_TRUE(call(*s, "set", {{"path", "settings.json"}, {"key", "lastAutoFetchDate"}, {"value", "2026-12-17"}}).ok);

  const fs::path lock_file = dir / ".settings.json.lock";
  int held = open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  Waiter saved;
  s->call({"save", {{"path", "settings.json"}}, {}, saved.responder()});
  EXPECT_TRUE(someone_comes_to_wait_for(lock_file)) << "the save did not wait for the lock";
  EXPECT_EQ(saved.count(), 0);
  // What the holder saves meanwhile, as its save would: replaced whole.
  {
    std::ofstream out(dir / ".other", std::ios::trunc);
    out << R"({"buyerName": "甲公司", "emailAccount": "b@example.com"})";
  }
  fs::rename(dir / ".other", dir / "settings.json");
  ASSERT_EQ(unlink(lock_file.c_str()), 0);  // a holder removes the file before it lets go
  close(held);

  EXPECT_TRUE(saved.wait().ok);
  EXPECT_EQ(json::parse(slurp(dir / "settings.json")),
            (json{{"buyerName", "甲公司"}, {"emailAccount", "b@example.com"}, {"lastAutoFetchDate", "2026-12-17"}}));
  EXPECT_FALSE(fs::exists(lock_file));
}

// Drops, for the calling thread and the threads it starts from now on, the
// capabilities that let root open, change or chown any file, so the
// permission bits count as they do for a user: a store service started on
// such a thread saves on a saver thread that has none of them.
bool drop_file_overrides() {
  return test_support::drop_thread_capabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER, CAP_CHOWN});
}

// What may stand where the lock file goes: a folder, a link, a FIFO, a file
// this user may not write, another user's file (a killed run as another
// user leaves one). The save goes on in every case and keeps what another
// window saved. What can be opened at all, if only for reading, is locked:
// another window holding it makes the save wait. A link is never followed
// and a FIFO never locked: the log says once why saves go unlocked. The
// holder removes only a regular file of its own user, as one it could have
// made; anything else stays as it was.
struct LockPlace {
  std::string what;
  std::function<void(const fs::path& lock, const fs::path& outside)> make;
  bool overrides;      // false: the saving service runs without root's file overrides
  std::string reason;  // empty: the save takes the lock; otherwise why the log says it did not
  bool stays;          // whether it is still there after the save
};

const uid_t kOtherUser = 65534;

std::vector<LockPlace> lock_places(const fs::path& lock) {
  auto file = [](const fs::path& lock, mode_t mode, uid_t owner) {
    { std::ofstream(lock) << ""; }
    ASSERT_EQ(::chmod(lock.c_str(), mode), 0);
    ASSERT_EQ(::chown(lock.c_str(), owner, owner), 0);
  };
  return {
      {"a folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }, true, "", true},
      {"a link out of the folder",
       [](const fs::path& lock, const fs::path& out) { fs::create_symlink(out / "target", lock); }, true,
       lock.string() + " is a symbolic link, and a lock is never taken through one", true},
      {"a FIFO", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, true,
       lock.string() + " is neither a file nor a folder", true},
      {"another user's file", [&](const fs::path& lock, const fs::path&) { file(lock, 0644, kOtherUser); }, true, "",
       true},
      {"a read-only file of one's own", [&](const fs::path& lock, const fs::path&) { file(lock, 0400, ::geteuid()); },
       false, "", false},
      {"another user's file, read-only to others",
       [&](const fs::path& lock, const fs::path&) { file(lock, 0644, kOtherUser); }, false, "", true},
      {"another user's private file", [&](const fs::path& lock, const fs::path&) { file(lock, 0600, kOtherUser); },
       false, "cannot open " + lock.string() + ": Permission denied (os error 13)", true},
  };
}

struct stat lstat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

TEST_F(Store, ASaveGoesOnWhateverStandsInTheLockFilesPlace) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making another user's file needs root";
  }
  const fs::path outside = tmp.path() / "outside";
  const fs::path lock = dir / ".settings.json.lock";
  const json theirs = {{"buyerName", "甲公司"}, {"emailAccount", "b@example.com"}};
  for (const auto& place : lock_places(lock)) {
    SCOPED_TRACE(place.what);
    fs::remove_all(dir);
    fs::remove_all(outside);
    fs::create_directories(dir);
    fs::create_directories(outside);
    { std::ofstream(dir / "settings.json") << R"({"buyerName": "甲公司"})"; }
    place.make(lock, outside);
    const struct stat before = lstat_of(lock);
    std::unique_ptr<framework::Service> s;
    std::thread([&] {
      if (!place.overrides) {
        ASSERT_TRUE(drop_file_overrides()) << errno;
      }
      s = open_service(std::chrono::seconds(60));
    }).join();
    ASSERT_TRUE(s);
    ASSERT_TRUE(call(*s, "load", {{"path", "settings.json"}}).ok);
    ASSERT_TRUE(call(*s, "set", {{"path", "settings.json"}, {"key", "textModel"}, {"value", "glm-4.7"}}).ok);
    testing::internal::CaptureStderr();
    if (place.reason.empty()) {
      // Another window holds the lock and saves meanwhile, replacing the file whole.
      common::UniqueFd held(::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      ASSERT_TRUE(held.valid()) << errno;
      ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
      Waiter saved;
      s->call({"save", {{"path", "settings.json"}}, {}, saved.responder()});
      EXPECT_TRUE(someone_comes_to_wait_for(lock)) << "the save did not wait for the lock";
      EXPECT_EQ(saved.count(), 0);
      { std::ofstream(dir / ".other") << theirs.dump(); }
      fs::rename(dir / ".other", dir / "settings.json");
      held = common::UniqueFd();
      auto a = saved.wait();
      EXPECT_TRUE(a.ok) << a.error;
    } else {
      { std::ofstream(dir / "settings.json", std::ios::trunc) << theirs.dump(); }
      auto a = call(*s, "save", {{"path", "settings.json"}});
      EXPECT_TRUE(a.ok) << a.error;
      ASSERT_TRUE(call(*s, "set", {{"path", "settings.json"}, {"key", "visionModel"}, {"value", "glm-4.6v"}}).ok);
      a = call(*s, "save", {{"path", "settings.json"}});  // the same reason: not logged again
      EXPECT_TRUE(a.ok) << a.error;
    }
    const std::string log = testing::internal::GetCapturedStderr();
    if (place.reason.empty()) {
      EXPECT_EQ(log, "");
      EXPECT_EQ(json::parse(slurp(dir / "settings.json")),
                (json{{"buyerName", "甲公司"}, {"emailAccount", "b@example.com"}, {"textModel", "glm-4.7"}}));
    } else {
      EXPECT_EQ(log, "saving store " + (dir / "settings.json").string() + " without its lock: " + place.reason + "\n");
      EXPECT_EQ(json::parse(slurp(dir / "settings.json")), (json{{"buyerName", "甲公司"},
                                                                 {"emailAccount", "b@example.com"},
                                                                 {"textModel", "glm-4.7"},
                                                                 {"visionModel", "glm-4.6v"}}));
    }
    EXPECT_FALSE(fs::exists(outside / "target"));
    struct stat after {};
    const bool there = ::lstat(lock.c_str(), &after) == 0;
    EXPECT_EQ(there, place.stays);
    if (there && place.stays) {
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
    }
  }
}

// A file another hand made unreadable after the load is not written over: the
// save fails (logged once, kept dirty) until the file reads again, and then
// the retry keeps what it holds.
TEST_F(Store, AFileThatTurnedUnreadableIsNotWrittenOver) {
  framework::StoreOptions options;
  options.default_debounce = std::chrono::milliseconds(10);
  options.retry_interval = std::chrono::milliseconds(20);
  const std::string deep = "{\"deep\": " + std::string(600, '[') + std::string(600, ']') + "}";
  struct Case {
    std::string text;
    std::string reason;
  };
  std::vector<Case> cases = {{"{\"buyerName\": \"甲\", broken", "parse error"},
                             {"[1, 2]", "the file does not hold a JSON object"},
                             {"", "parse error"},
                             {deep, "JSON nested deeper than 512 levels"}};
  // The automatic save of such a file used to end the process.
  for (const auto& number : kNumbersBeyondADouble)
    cases.push_back({"{\"buyerName\": \"甲\", \"x\": " + number + "}",
                     "[json.exception.out_of_range.406] number overflow parsing '" + number + "'"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    fs::remove_all(dir);
    auto s = framework::make_store_service(options);
    ASSERT_TRUE(s->init(nullptr, host).ok());
    ASSERT_TRUE(call(*s, "load", {{"path", "settings.json"}}).ok);
    fs::create_directories(dir);
    { std::ofstream(dir / "settings.json", std::ios::binary) << c.text; }
    testing::internal::CaptureStderr();
    ASSERT_TRUE(call(*s, "set", {{"path", "settings.json"}, {"key", "textModel"}, {"value", "glm-4.7"}}).ok);
    auto a = call(*s, "save", {{"path", "settings.json"}});
    EXPECT_FALSE(s->flush(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(
        a.error.rfind(
            "failed to save store " + (dir / "settings.json").string() + ": what it holds now cannot be read: ", 0),
        0u)
        << a.error;
    EXPECT_NE(a.error.find(c.reason), std::string::npos) << a.error;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(slurp(dir / "settings.json"), c.text);

    { std::ofstream(dir / "settings.json", std::ios::trunc) << R"({"buyerName": "甲"})"; }
    EXPECT_TRUE(file_becomes(dir / "settings.json", [](const json& v) {
      return v == json{{"buyerName", "甲"}, {"textModel", "glm-4.7"}};
    }));
  }
}

}  // namespace
