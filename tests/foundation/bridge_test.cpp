/*
 * Tests how Bridge turns a JSON envelope and a call origin into exactly one answer through a
 * Responder callback (success flag plus JSON text). It also tests how Responder encodes that text.
 * echo_handler stands in for the application's command handler: it answers "echo" at once, answers
 * "later" from a runtime worker, throws for "throws", and returns false for anything else, which
 * the bridge reports as not found. Settled records each answer under a mutex, so a test can block
 * until an answer arrives from another thread.
 */
#include "framework/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

using nlohmann::json;

// Collects what a responder was settled with, however many times it is called.
struct Settled {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
  bool ok = false;
  std::string payload;

  framework::Responder responder() {
    // Each call overwrites ok and payload and increments count. A count of 1 after several settle
    // attempts shows that only the first one reached the callback.
    return framework::Responder([this](bool success, std::string text) {
      std::lock_guard lock(m);
      ++count;
      ok = success;
      payload = std::move(text);
      cv.notify_all();
    });
  }
  void wait() {
    std::unique_lock lock(m);
    // Waits with no timeout: if no answer ever comes, the test hangs instead of failing.
    cv.wait(lock, [&] { return count > 0; });
  }
};

bool echo_handler(framework::Invocation&& inv) {
  if (inv.command == "echo") {
    inv.responder.resolve(inv.args);
    return true;
  }
  if (inv.command == "later") {
    // The invocation is moved into the task, so its responder outlives this call. The handler
    // returns true immediately and the rejection is delivered later, from a worker thread.
    inv.app->runtime().spawn([inv = std::move(inv)] { inv.responder.reject("from a worker"); });
    return true;
  }
  // The bridge turns the exception into a rejection carrying its message, as the "boom" case
  // expects.
  if (inv.command == "throws") throw std::runtime_error("boom");
  return false;
}

// The origin the bridge accepts. The refusal test changes one field at a time (the label, then the
// flag) and gets an ACL rejection each time.
const framework::CallOrigin kMain{"main", true};

// Command names match exactly: "Echo" and "echo " are not found. Service envelopes are refused by
// the ACL under the name "fs|exists". An unknown kind and unparseable text both answer "invalid
// bridge message".
TEST(Bridge, RoutesCommandsAndAnswersUnknownNames) {
  framework::AppHandle app("test.app", 1);
  framework::Bridge bridge(app, echo_handler, nullptr);
  struct Case {
    json envelope;
    bool ok;
    std::string payload;
  } cases[] = {
      {{{"kind", "command"}, {"name", "echo"}, {"args", {{"a", 1}}}}, true, R"({"a":1})"},
      {{{"kind", "command"}, {"name", "x"}, {"args", json::object()}}, false, R"("Command x not found")"},
      {{{"kind", "command"}, {"name", "Echo"}}, false, R"("Command Echo not found")"},
      {{{"kind", "command"}, {"name", "echo "}}, false, R"("Command echo  not found")"},
      {{{"kind", "command"}, {"name", "throws"}}, false, R"("boom")"},
      {{{"kind", "service"}, {"service", "fs"}, {"op", "exists"}}, false, R"("Command fs|exists not allowed by ACL")"},
      {{{"kind", "nonsense"}}, false, R"("invalid bridge message")"},
  };
  for (const auto& c : cases) {
    Settled s;
    bridge.handle(kMain, c.envelope.dump(), s.responder());
    s.wait();
    EXPECT_EQ(s.ok, c.ok) << c.envelope;
    EXPECT_EQ(s.payload, c.payload) << c.envelope;
  }
  Settled garbage;
  bridge.handle(kMain, "{not json", garbage.responder());
  // No wait() here: the test expects the rejection of unparseable text to be given before handle
  // returns.
  EXPECT_EQ(garbage.payload, R"("invalid bridge message")");
}

TEST(Bridge, RefusesCommandsFromOtherWindowsAndRemotePages) {
  framework::AppHandle app("test.app", 1);
  framework::Bridge bridge(app, echo_handler, nullptr);
  json envelope = {{"kind", "command"}, {"name", "echo"}, {"args", json::object()}};
  for (const framework::CallOrigin& origin : {framework::CallOrigin{"other", true}, framework::CallOrigin{"main", false}}) {
    Settled s;
    bridge.handle(origin, envelope.dump(), s.responder());
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.payload, R"("Command echo not allowed by ACL")");
  }
}

TEST(Bridge, SpawnedCommandsAnswerFromAWorker) {
  framework::AppHandle app("test.app", 2);
  framework::Bridge bridge(app, echo_handler, nullptr);
  Settled s;
  bridge.handle(kMain, R"({"kind":"command","name":"later"})", s.responder());
  s.wait();
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.payload, R"("from a worker")");
}

TEST(Responder, SettlesOnceAndEscapesRejections) {
  Settled s;
  auto r = s.responder();
  // The reject settles the responder, and the later resolve is ignored. The rejection text arrives
  // as a JSON string with its quotes and newline escaped.
  r.reject("a \"quoted\"\nline");
  r.resolve(json(1));
  EXPECT_EQ(s.count, 1);
  EXPECT_EQ(s.payload, R"("a \"quoted\"\nline")");

  Settled bad;
  bad.responder().resolve(json(std::string("\xff")));  // not UTF-8: the writer's message instead
  EXPECT_FALSE(bad.ok);
}

TEST(Responder, WritesStringAnswersAsTheJsonWriterWould) {
  const std::string cases[] = {
      "",
      "plain ascii",
      "\"quotes\" and \\ backslashes",
      "controls \n\r\t\b\f \x01\x1f \x7f",
      "中文 发票 \xf0\x9f\x98\x80",
      std::string("nul \0 inside", 12),
      "[{\"id\":\"a\",\"items\":\"[]\"}]",
  };
  for (const auto& text : cases) {
    Settled s;
    s.responder().resolve(json(text));
    EXPECT_TRUE(s.ok);
    // The payload must match nlohmann's dump byte for byte, including control characters, an
    // embedded NUL and multibyte characters.
    EXPECT_EQ(s.payload, json(text).dump()) << text;
  }
  // None of these byte strings is valid UTF-8, so resolve must report failure instead of emitting
  // them.
  for (const std::string bad : {"\xc0\x80", "\xed\xa0\x80", "\xe4\xb8", "\xf4\x90\x80\x80", "a\x80"}) {
    Settled s;
    s.responder().resolve(json(bad));
    EXPECT_FALSE(s.ok) << bad;
  }
}

}  // namespace
