// The shell, dialog and registry pieces that need no display.
#include "framework/dialog_preset.h"
#include "framework/services.h"

#include "support/test_host.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <regex>

namespace {

using kestrix_test::Answer;
using kestrix_test::TempDir;
using kestrix_test::TestHost;
using kestrix_test::Waiter;
using nlohmann::json;

// Stands in for the platform launcher. It records each URI it is handed, or answers with the text
// in fail when that is set, so tests can check both what reached the launcher and how a failure
// travels back to the page.
struct RecordingLauncher {
  // Guards opened and fail, because the launcher may run on another thread than the test that
  // reads them.
  std::mutex m;
  std::vector<std::string> opened;
  std::optional<std::string> fail;
  // The returned callable captures this, so the recorder must outlive every service built on it.
  // The fixture declares rec before service, so service is destroyed first.
  framework::Launcher launcher() {
    return [this](const std::string& uri) -> common::Result<void> {
      std::lock_guard lock(m);
      // Once fail is set, each call answers with that text and records nothing.
      if (fail) return common::make_error(*fail);
      opened.push_back(uri);
      return {};
    };
  }
};

class Shell : public ::testing::Test {
 protected:
  // Each call builds a fresh service on the same launcher, so one test can try several
  // configurations in turn. A null config means no configuration. The ASSERT_TRUE returns only
  // from this helper, not from the calling test.
  void init(const json* config) {
    service = framework::make_shell_service(rec.launcher());
    auto r = service->init(config, host);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // Sends the shell's open operation with the target under the path argument.
  Answer open(const std::string& target) { return kestrix_test::call(*service, "open", {{"path", target}}); }

  // Collects what the service registers with its host, such as the page scripts checked in the
  // launcher-failure test.
  TestHost host;
  RecordingLauncher rec;
  std::unique_ptr<framework::Service> service;
};

const std::vector<std::string> kOpenable = {
    "mailto:support@kestrix.example",
    "mailto:a@b",
    "tel:123",
    "https://open.bigmodel.cn/usercenter/proj-mgmt/apikeys",
    "http://example.com",
    "https://ab",
    "https://a.b",
    "mailto:ab",
    "https://x/y z",
};
const std::vector<std::string> kRefused = {
    "file:///etc/passwd",
    "javascript:alert(1)",
    "https://",
    "https://a",
    "mailto:",
    "mailto:@x",
    "tel:",
    "HTTPS://example.com",
    "ftp://example.com",
    "data:text/html,hi",
    "/usr/bin/xterm",
    "xterm",
    "smb://host/share",
    "https://\nexample.com",
    "https://a\nb",
    "https://ab\ncd",
    " https://example.com",
    "vbscript:x",
    "mailto:a",
    "tel:+86",
    "",
    std::string(9000, 'a').insert(0, "https://"),
};

// Runs the openable targets first. The final size check then shows that no refused target ever
// reached the launcher.
TEST_F(Shell, OpensWebMailAndPhoneAddressesOnly) {
  json config = {{"open", true}};
  init(&config);
  for (const auto& t : kOpenable) {
    auto a = open(t);
    EXPECT_TRUE(a.ok) << t << ": " << a.error;
  }
  // Equality also checks that each target arrived unchanged and in call order.
  EXPECT_EQ(rec.opened, kOpenable);
  for (const auto& t : kRefused) {
    auto a = open(t);
    ASSERT_FALSE(a.ok) << t;
    EXPECT_EQ(a.error, "target not allowed by the shell's open scope: " + t);
  }
  EXPECT_EQ(rec.opened.size(), kOpenable.size());
}

TEST_F(Shell, TheBuiltInCheckAgreesWithTheConfiguredExpression) {
  // The same rule as the configuration's expression, run by the regex engine.
  const std::regex rule(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  json config = {{"open", true}};
  init(&config);
  std::vector<std::string> all = kOpenable;
  // Leaves out the over-long last refused target, whose pattern match would contradict the
  // service's refusal.
  all.insert(all.end(), kRefused.begin(), kRefused.end() - 1);
  for (const std::string extra :
       {"https://_a", "https://-a", "tel:1", "tel:12", "mailto:x.y", "https://a.", "http://ab"})
    all.push_back(extra);
  for (const auto& t : all) {
    bool has_control = t.find_first_of("\n\r") != std::string::npos;
    EXPECT_EQ(open(t).ok, std::regex_search(t, rule) && !has_control) << t;
  }
}

// No configuration and false both refuse everything. A string replaces the built-in expression, so
// mailto then fails. An expression that does not compile, or a number, fails init.
TEST_F(Shell, ConfigurationDecidesWhatOpens) {
  init(nullptr);
  EXPECT_FALSE(open("https://example.com").ok);
  json off = {{"open", false}};
  init(&off);
  EXPECT_FALSE(open("https://example.com").ok);
  json custom = {{"open", "^https://only\\.example/"}};
  init(&custom);
  EXPECT_TRUE(open("https://only.example/x").ok);
  EXPECT_FALSE(open("mailto:a@b").ok);
  json broken = {{"open", "("}};
  // A separate service, so the fixture's working service is left as it was.
  auto s = framework::make_shell_service(rec.launcher());
  EXPECT_FALSE(s->init(&broken, host).ok());
  json wrong = {{"open", 1}};
  EXPECT_FALSE(s->init(&wrong, host).ok());
}

// The launcher's error text reaches the page unchanged. Init adds exactly one script to the host,
// the link handler. Naming a program under with is refused, and execute answers with the ACL error
// although the service exists.
TEST_F(Shell, LauncherFailuresReachThePageAndTheLinkScriptIsAdded) {
  json config = {{"open", true}};
  init(&config);
  rec.fail = "failed to open mailto:a@b: No application is registered as handling this file";
  EXPECT_EQ(open("mailto:a@b").error, *rec.fail);
  ASSERT_EQ(host.scripts.size(), 1u);
  EXPECT_EQ(host.scripts[0], framework::link_handler_script());
  EXPECT_NE(host.scripts[0].find("_blank"), std::string::npos);
  EXPECT_EQ(kestrix_test::call(*service, "open", {{"path", "https://ab"}, {"with", "firefox"}}).error,
            "opening with a chosen program is not allowed");
  EXPECT_EQ(kestrix_test::call(*service, "execute", {{"program", "open"}}).error,
            "Command shell|execute not allowed by ACL");
}

// The launcher runs on the service's queue: one that throws answers its call
// with the exception's text (or the operation's name when it carries none),
// and the calls queued after it still run.
TEST(ServicesShell, ALauncherThatThrowsAnswersItsCallAndTheQueueGoesOn) {
  // Four targets take four paths: a std::exception, a library exception, a value with no message,
  // and a normal open.
  TestHost host;
  std::mutex m;
  std::vector<std::string> opened;
  auto service = framework::make_shell_service([&](const std::string& uri) -> common::Result<void> {
    if (uri == "https://std.example") throw std::runtime_error("the launcher went away");
    // json::parse throws out_of_range on 1e999 before make_error runs, so this case is also
    // answered from a thrown exception's text.
    if (uri == "https://json.example") return common::make_error(json::parse("{\"x\": 1e999}").dump());
    // An int carries no text, so the answer falls back to the operation's name, "shell|open
    // failed".
    if (uri == "https://other.example") throw 42;
    std::lock_guard lock(m);
    opened.push_back(uri);
    return {};
  });
  json config = {{"open", true}};
  ASSERT_TRUE(service->init(&config, host).ok());
  struct Case {
    std::string target;
    std::string error;  // empty: opened
  };
  // The plain target comes last, so its success shows the queue kept running after three failures.
  const std::vector<Case> cases = {
      {"https://std.example", "the launcher went away"},
      {"https://json.example", "[json.exception.out_of_range.406] number overflow parsing '1e999'"},
      {"https://other.example", "shell|open failed"},
      {"https://ok.example", ""},
  };
  // All queued at once, so each one after a throw waits behind it.
  std::vector<std::unique_ptr<Waiter>> waiters;
  for (const auto& c : cases) {
    waiters.push_back(std::make_unique<Waiter>());
    // Not waited on here, so all four calls are queued before any answer is read.
    service->call({"open", {{"path", c.target}}, {}, waiters.back()->responder()});
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].target);
    auto a = waiters[i]->wait();
    EXPECT_EQ(a.ok, cases[i].error.empty());
    EXPECT_EQ(a.error, cases[i].error);
    // A count of one shows that each responder answered exactly once, even when the launcher
    // threw.
    EXPECT_EQ(waiters[i]->count(), 1);
  }
  std::lock_guard lock(m);
  EXPECT_EQ(opened, std::vector<std::string>{"https://ok.example"});
}

// Points every XDG data and config lookup at an empty folder, and the session bus at a socket that
// does not exist, so nothing can handle the made-up scheme. The rfind at position 0 checks that
// the error begins with the prefix naming the URI.
TEST(ServicesShell, TheSystemLauncherReportsAMissingHandler) {
  TempDir tmp;
  kestrix_test::ScopedEnv data("XDG_DATA_HOME", tmp.path().string());
  kestrix_test::ScopedEnv dirs("XDG_DATA_DIRS", tmp.path().string());
  kestrix_test::ScopedEnv config("XDG_CONFIG_HOME", tmp.path().string());
  kestrix_test::ScopedEnv cdirs("XDG_CONFIG_DIRS", tmp.path().string());
  kestrix_test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=/nonexistent"));
  auto r = framework::launch_default_for_uri("kestrix-test-unknown-scheme:x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("failed to open kestrix-test-unknown-scheme:x: ", 0), 0u) << r.error();
}

// Each letter becomes a bracket of its lower and upper case, while digits and dots stay as they
// are, and "*." goes in front. For example, "7z" gives "*.7[zZ]". A lone "*" stays "*", but a '*'
// after other characters becomes "[*]".
TEST(ServicesDialog, FilterPatternsMatchAnyLetterCase) {
  EXPECT_EQ(framework::case_insensitive_patterns({"jpg", "jpeg", "png", "pdf"}),
            (std::vector<std::string>{"*.[jJ][pP][gG]", "*.[jJ][pP][eE][gG]", "*.[pP][nN][gG]", "*.[pP][dD][fF]"}));
  EXPECT_EQ(framework::case_insensitive_patterns({"tar.gz", "7z", "*", "a*"}),
            (std::vector<std::string>{"*.[tT][aA][rR].[gG][zZ]", "*.7[zZ]", "*", "*.[aA][*]"}));
}

// The backend records the request and answers with whatever reply holds at that moment. A vector
// becomes a JSON array of paths, and an empty optional becomes null, which still counts as
// success. A filter name that is not ASCII passes through unchanged.
TEST(ServicesDialog, RequestsReachTheBackendAndAnswersReachThePage) {
  TestHost host;
  framework::DialogRequest seen;
  std::optional<std::vector<std::string>> reply;
  auto service = framework::make_dialog_service(
      [&](const framework::DialogRequest& r, framework::ServiceHost&, framework::DialogAnswer answer) {
        seen = r;
        answer(reply);
      });
  ASSERT_TRUE(service->init(nullptr, host).ok());
  json args = {{"multiple", true},
               {"filters", {{{"name", "发票文件"}, {"extensions", {"jpg", "jpeg", "png", "pdf"}}}}}};
  reply = std::vector<std::string>{"/h/a.pdf", "/h/b.PNG"};
  auto a = kestrix_test::call(*service, "open", args);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value, (json{"/h/a.pdf", "/h/b.PNG"}));
  EXPECT_TRUE(seen.multiple);
  ASSERT_EQ(seen.filters.size(), 1u);
  EXPECT_EQ(seen.filters[0].name, "发票文件");
  EXPECT_EQ(seen.filters[0].extensions, (std::vector<std::string>{"jpg", "jpeg", "png", "pdf"}));
  reply.reset();
  auto cancelled = kestrix_test::call(*service, "open", args);
  ASSERT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.value.is_null());
  // filters must be a list of objects, so a bare string is refused with an error naming the
  // argument and the command.
  EXPECT_EQ(kestrix_test::call(*service, "open", {{"filters", "pdf"}}).error,
            "invalid args `filters` for command `dialog|open`: expected a list of {name, extensions}");
  EXPECT_EQ(kestrix_test::call(*service, "save", {}).error, "Command dialog|save not allowed by ACL");
}

// The preset backend reads its answer from the file on each open, so rewriting the file between
// calls changes the answer. An array of strings or null succeeds, while non-string items, an
// object or text that is not JSON fail the call.
TEST(ServicesDialog, PresetAnswersForTestBuilds) {
  TempDir tmp;
  TestHost host;
  const auto file = tmp.path() / "answer.json";
  auto service = framework::make_dialog_service(framework::preset_dialog_backend(file.string()));
  ASSERT_TRUE(service->init(nullptr, host).ok());
  struct Case {
    std::string content;
    bool ok;
    json value;
  };
  const std::vector<Case> cases = {
      {R"(["/h/a.pdf"])", true, {"/h/a.pdf"}},
      {"null", true, nullptr},
      {"[1]", false, nullptr},
      {"{}", false, nullptr},
      {"garbage", false, nullptr},
  };
  for (const auto& c : cases) {
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the call.
    std::ofstream(file, std::ios::trunc) << c.content;
    auto a = kestrix_test::call(*service, "open", {{"multiple", true}});
    EXPECT_EQ(a.ok, c.ok) << c.content;
    if (c.ok) {
      EXPECT_EQ(a.value, c.value);
    }
  }
}

// 电费.pdf written in GBK, as an archive made on Windows leaves it: a lead
// byte, then a cut-off three-byte sequence, then a lone continuation byte.
const std::string kGbkName = "/h/\xB5\xE7\xB7\xD1.pdf";
// What the page's "file-drop" event shows of that name: one U+FFFD for each
// ill-formed part (three, where a repair byte by byte would give four).
const std::string kGbkShown = "/h/\uFFFD\uFFFD\uFFFD.pdf";

// The answer keeps all three paths. Only the ill-formed one is altered, as kGbkShown shows. The
// drop payload decodes the percent escapes to the same bytes.
TEST(ServicesDialog, ANameThatIsNotUtf8KeepsEveryPathOfThePick) {
  TestHost host;
  auto service = framework::make_dialog_service(
      [&](const framework::DialogRequest&, framework::ServiceHost&, framework::DialogAnswer answer) {
        answer(std::optional<std::vector<std::string>>({"/h/a.pdf", kGbkName, "/h/发票.png"}));
      });
  ASSERT_TRUE(service->init(nullptr, host).ok());
  auto a = kestrix_test::call(*service, "open", {{"multiple", true}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, (json{"/h/a.pdf", kGbkShown, "/h/发票.png"}));
  // The same name dropped on the window, as the window writes the event.
  auto drop = framework::file_drop_payload({"file:///h/%B5%E7%B7%D1.pdf"}, 0, 0, 1);
  ASSERT_TRUE(drop.has_value());
  // Dumping with the replace handler turns the ill-formed bytes into U+FFFD, giving the same text
  // as the dialog's answer.
  EXPECT_EQ(json::parse(drop->dump(-1, ' ', false, json::error_handler_t::replace))["paths"], (json{kGbkShown}));
}

// A JSON string cannot carry these bytes, so the preset gives such a path as a file URI whose
// escapes are decoded. %20 becomes a space, and plain paths pass unchanged.
TEST(ServicesDialog, PresetAnswersNameAPathJsonCannotHoldByItsFileUri) {
  TempDir tmp;
  TestHost host;
  const auto file = tmp.path() / "answer.json";
  auto service = framework::make_dialog_service(framework::preset_dialog_backend(file.string()));
  ASSERT_TRUE(service->init(nullptr, host).ok());
  std::ofstream(file, std::ios::trunc)
      << R"(["/h/a.pdf", "file:///h/%B5%E7%B7%D1.pdf", "file:///h/%E5%8F%91%20b.png"])";
  auto a = kestrix_test::call(*service, "open", {{"multiple", true}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, (json{"/h/a.pdf", kGbkShown, "/h/发 b.png"}));
  // "file:a.pdf" has no // and no absolute path, so it is refused with an error naming it.
  std::ofstream(file, std::ios::trunc) << R"(["file:a.pdf"])";
  EXPECT_EQ(kestrix_test::call(*service, "open", json::object()).error,
            "dialog preset: not a local file URI: file:a.pdf");
}

// --- The registry ---------------------------------------------------------

struct FakeService : framework::Service {
  // Logs each init as its name plus the config as compact JSON, and fails init when asked to. In
  // call it throws on op "throw" and otherwise answers with its name and the call's scope allow
  // list.
  FakeService(std::string n, std::vector<std::string>* log, bool fail_init = false)
      : n_(std::move(n)), log_(log), fail_init_(fail_init) {}
  std::string_view name() const override { return n_; }
  common::Result<void> init(const json* config, framework::ServiceHost&) override {
    log_->push_back(n_ + (config ? ":" + config->dump() : ""));
    if (fail_init_) return common::make_error("bad config");
    return {};
  }
  void call(framework::ServiceCall call) override {
    if (call.op == "throw") throw std::runtime_error("boom");
    // Echoing scopes.allow lets the dispatch test see which scope the manifest attached.
    call.responder.resolve({{"service", n_}, {"allow", call.scopes.allow}});
  }
  std::string n_;
  std::vector<std::string>* log_;
  bool fail_init_;
};

// Grants each "service|op" key to window main with local origin, all under scope s, whose allow
// list is [{"x": 1}].
json manifest_for(std::initializer_list<const char*> keys) {
  json grants = json::object();
  // The triple braces make each grant an array holding one object.
  for (const char* k : keys) grants[k] = {{{"windows", {"main"}}, {"local", true}, {"scope", "s"}}};
  return {{"grants", grants}, {"scopes", {{"s", {{"allow", {{{"x", 1}}}}}}}}};
}

// Expects every dispatch here to have answered exactly once by the time it returns. The origin
// defaults to window main, local.
Answer dispatch(framework::ServiceRegistry& r, const std::string& service, const std::string& op,
                framework::CallOrigin origin = {"main", true}) {
  Waiter w;
  r.dispatch(origin, service, op, json::object(), w.responder());
  EXPECT_EQ(w.count(), 1);
  return w.wait();
}

// Adding a name a second time replaces its service and moves the name to the end: http, fs, shell,
// http gives fs, shell, http. init_all follows that order and passes each service only its own
// config member. It stops at the first failure, so c is never initialised.
TEST(ServicesRegistry, OrderReplacementAndInitialisation) {
  std::vector<std::string> log;
  TestHost host;
  framework::ServiceRegistry r;
  r.add(std::make_unique<FakeService>("http", &log));
  r.add(std::make_unique<FakeService>("fs", &log));
  r.add(std::make_unique<FakeService>("shell", &log));
  r.add(std::make_unique<FakeService>("http", &log));
  EXPECT_EQ(r.names(), (std::vector<std::string>{"fs", "shell", "http"}));
  ASSERT_TRUE(r.init_all({{"shell", {{"open", true}}}}, host).ok());
  EXPECT_EQ(log, (std::vector<std::string>{"fs", "shell:{\"open\":true}", "http"}));

  log.clear();
  framework::ServiceRegistry failing;
  failing.add(std::make_unique<FakeService>("a", &log));
  failing.add(std::make_unique<FakeService>("b", &log, true));
  failing.add(std::make_unique<FakeService>("c", &log));
  auto res = failing.init_all(json::object(), host);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error(), "failed to initialise service b: bad config");
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
}

// A call passes only when its key is granted, its window matches and its origin is local.
// "gone|op" is granted, but with no such service it gets the same ACL error. A service that throws
// is answered with the exception's text.
TEST(ServicesRegistry, DispatchChecksTheManifestAndAlwaysAnswers) {
  std::vector<std::string> log;
  framework::ServiceRegistry r;
  r.add(std::make_unique<FakeService>("fs", &log));
  auto before = dispatch(r, "fs", "exists");
  EXPECT_EQ(before.error, "Command fs|exists not allowed by ACL");  // no manifest yet

  ASSERT_TRUE(r.set_manifest(manifest_for({"fs|exists", "fs|throw", "gone|op"})).ok());
  auto ok = dispatch(r, "fs", "exists");
  ASSERT_TRUE(ok.ok);
  // Matches scope s's allow list, so the scope the grant named reached the service.
  EXPECT_EQ(ok.value["allow"], (json{{{"x", 1}}}));
  EXPECT_EQ(dispatch(r, "fs", "mkdir").error, "Command fs|mkdir not allowed by ACL");
  EXPECT_EQ(dispatch(r, "fs", "exists", {"other", true}).error, "Command fs|exists not allowed by ACL");
  EXPECT_EQ(dispatch(r, "fs", "exists", {"main", false}).error, "Command fs|exists not allowed by ACL");
  EXPECT_EQ(dispatch(r, "gone", "op").error, "Command gone|op not allowed by ACL");
  EXPECT_EQ(dispatch(r, "fs", "throw").error, "boom");
  // A manifest whose grants is not an object is refused.
  EXPECT_FALSE(r.set_manifest(json{{"grants", 1}}).ok());
}

}  // namespace
