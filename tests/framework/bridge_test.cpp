/*
 * Tests the bridge that routes JSON envelopes from a page to command handlers, the bracket-depth
 * guard that screens incoming text, and the Responder that settles each call once. Settled records
 * every settlement under a mutex, so a test can block until an answer that may come from a runtime
 * worker arrives. echo_handler stands in for an application's command table: it resolves inline,
 * answers later from a spawned task, throws, or declines a name. Bridge tests build an AppHandle
 * and a Bridge for one window label, then feed envelopes with a CallOrigin. Responder tests use
 * with_answer to check the transport Answer form against the JSON-text form.
 */
#include "framework/bridge.h"
#include "framework/json_depth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using nlohmann::json;

// Collects what a responder was settled with, however many times it is called.
struct Settled {
  // Guards count, ok and payload, because the callback can run on a runtime worker while the test
  // thread reads them.
  std::mutex m;
  std::condition_variable cv;
  // Number of times the callback ran; tests expect it to stay at 1 after a second resolve or
  // reject.
  int count = 0;
  bool ok = false;
  std::string payload;

  // The callback captures this, so the Settled must stay alive until the responder has settled.
  framework::Responder responder() {
    return framework::Responder([this](bool success, std::string text) {
      std::lock_guard lock(m);
      ++count;
      ok = success;
      payload = std::move(text);
      // Wakes wait(); notify_all covers a test that has more than one waiter.
      cv.notify_all();
    });
  }
  void wait() {
    std::unique_lock lock(m);
    // The predicate form returns at once if the answer came before the wait began, and it ignores
    // spurious wakeups.
    cv.wait(lock, [&] { return count > 0; });
  }
};

// Returning false tells the bridge the name is not handled; the bridge then answers "Command NAME
// not found" with the name exactly as sent.
bool echo_handler(framework::Invocation&& inv) {
  if (inv.command == "echo") {
    inv.responder.resolve(inv.args);
    return true;
  }
  if (inv.command == "later") {
    // The whole invocation, responder included, moves into the task, so the call is settled only
    // after the handler has returned, from a worker thread.
    inv.app->runtime().spawn([inv = std::move(inv)] { inv.responder.reject("from a worker"); });
    return true;
  }
  // The bridge turns the exception's message into the rejection text, "boom" in the table below.
  if (inv.command == "throws") throw std::runtime_error("boom");
  return false;
}

// Window "main", loaded locally: the only origin the bridges built with label "main" admit.
const framework::CallOrigin kMain{"main", true};

// Names match exactly: "Echo" and "echo " (with a trailing space) are unknown. The service
// envelope for fs|exists is refused by the ACL check, and an unknown kind is refused as an invalid
// message.
TEST(Bridge, RoutesCommandsAndAnswersUnknownNames) {
  framework::AppHandle app("test.app", 1);
  framework::Bridge bridge(app, "main", echo_handler, nullptr);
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
    // Waiting is needed because some answers come only after handle has returned.
    s.wait();
    EXPECT_EQ(s.ok, c.ok) << c.envelope;
    EXPECT_EQ(s.payload, c.payload) << c.envelope;
  }
  // Text that does not parse is checked without waiting, so this refusal is given before handle
  // returns.
  Settled garbage;
  bridge.handle(kMain, "{not json", garbage.responder());
  EXPECT_EQ(garbage.payload, R"("invalid bridge message")");
}

// Wraps inner in depth bracket pairs, so nested(2) is "[[1]]".
std::string nested(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// The limit is 512 levels: nested(512) passes and nested(513) fails, and the enclosing object adds
// one, so 511 inside {"a":…} is exactly 512. After the escaped backslash the next quote closes the
// string, so the 600 brackets that follow are counted. The depth never drops below zero, so 100000
// stray closers followed by nested(10) count as depth 10.
TEST(JsonDepth, CountsBracketsOutsideStringsOnly) {
  struct Case {
    std::string text;
    bool within;
  } cases[] = {
      {nested(512), true},
      {nested(513), false},
      {"{\"a\":" + nested(511) + "}", true},
      {"{\"a\":" + nested(512) + "}", false},
      {"[\"" + std::string(2000, '[') + "\"]", true},      // inside a string
      {"[\"\\\"" + std::string(2000, '{') + "\"]", true},  // after an escaped quote
      {"[\"\\\\\"," + nested(600) + "]", false},           // an escaped backslash ends nothing
      {std::string(100000, ']') + nested(10), true},       // unbalanced closers do not go negative
      {"", true},
  };
  // Only the first 40 characters go into a failure message, since some cases run to 100000
  // characters.
  for (const auto& c : cases) EXPECT_EQ(framework::json_depth_within(c.text), c.within) << c.text.substr(0, 40);
}

// A message nested hundreds of thousands of levels deep is refused before
// anything recursive touches it; one at the limit still goes through.
TEST(Bridge, RefusesMessagesNestedBeyondTheLimit) {
  framework::AppHandle app("test.app", 1);
  framework::Bridge bridge(app, "main", echo_handler, nullptr);
  Settled deep;
  // 300000 levels are refused as a whole, with the limit named in the message.
  bridge.handle(kMain, R"({"kind":"command","name":"echo","args":{"a":)" + nested(300000) + "}}", deep.responder());
  deep.wait();
  EXPECT_FALSE(deep.ok);
  EXPECT_EQ(deep.payload, R"("invalid bridge message: JSON nested deeper than 512 levels")");

  Settled at_limit;
  // Outer object 1, args object 2, then 510 brackets: 512 levels in all, exactly at the limit.
  bridge.handle(kMain, R"({"kind":"command","name":"echo","args":{"a":)" + nested(510) + "}}", at_limit.responder());
  at_limit.wait();
  EXPECT_TRUE(at_limit.ok) << at_limit.payload;
}

// Both a page in another window and a non-local page in "main" get the ACL refusal, answered
// before handle returns.
TEST(Bridge, RefusesCommandsFromOtherWindowsAndRemotePages) {
  framework::AppHandle app("test.app", 1);
  framework::Bridge bridge(app, "main", echo_handler, nullptr);
  json envelope = {{"kind", "command"}, {"name", "echo"}, {"args", json::object()}};
  for (const framework::CallOrigin& origin :
       {framework::CallOrigin{"other", true}, framework::CallOrigin{"main", false}}) {
    Settled s;
    bridge.handle(origin, envelope.dump(), s.responder());
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.payload, R"("Command echo not allowed by ACL")");
  }
}

// The window whose page may call the commands is the context's, whatever
// its label.
TEST(Bridge, OpensCommandsToTheWindowItIsGiven) {
  framework::AppHandle app("test.app", 1);
  // The label the bridge is built with decides which window's local page may call.
  framework::Bridge bridge(app, "ledger", echo_handler, nullptr);
  json envelope = {{"kind", "command"}, {"name", "echo"}, {"args", {{"a", 1}}}};
  struct Case {
    framework::CallOrigin origin;
    bool ok;
    std::string payload;
  } cases[] = {
      {{"ledger", true}, true, R"({"a":1})"},
      {{"main", true}, false, R"("Command echo not allowed by ACL")"},
      {{"ledger", false}, false, R"("Command echo not allowed by ACL")"},
  };
  for (const auto& c : cases) {
    Settled s;
    bridge.handle(c.origin, envelope.dump(), s.responder());
    s.wait();
    EXPECT_EQ(s.ok, c.ok) << c.origin.window_label;
    EXPECT_EQ(s.payload, c.payload) << c.origin.window_label;
  }
}

// The answer comes from the "later" branch of echo_handler, on a runtime worker.
TEST(Bridge, SpawnedCommandsAnswerFromAWorker) {
  framework::AppHandle app("test.app", 2);
  framework::Bridge bridge(app, "main", echo_handler, nullptr);
  Settled s;
  bridge.handle(kMain, R"({"kind":"command","name":"later"})", s.responder());
  s.wait();
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.payload, R"("from a worker")");
}

TEST(Responder, SettlesOnceAndEscapesRejections) {
  Settled s;
  auto r = s.responder();
  // The rejection text is written as a JSON string, with quote and newline escaped; the resolve
  // that follows is ignored.
  r.reject("a \"quoted\"\nline");
  r.resolve(json(1));
  EXPECT_EQ(s.count, 1);
  EXPECT_EQ(s.payload, R"("a \"quoted\"\nline")");

  Settled bad;
  // A string that is not valid UTF-8 cannot be written, so the responder fails rather than
  // resolving.
  bad.responder().resolve(json(std::string("\xff")));  // not UTF-8: the writer's message instead
  EXPECT_FALSE(bad.ok);
}

// Each payload must equal nlohmann's own dump of the same string, control bytes and the byte 0x7f
// included.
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
    EXPECT_EQ(s.payload, json(text).dump()) << text;
  }
  // Each of these byte strings must make the writer fail, which rejects the call.
  for (const std::string bad : {"\xc0\x80", "\xed\xa0\x80", "\xe4\xb8", "\xf4\x90\x80\x80", "a\x80"}) {
    Settled s;
    s.responder().resolve(json(bad));
    EXPECT_FALSE(s.ok) << bad;
  }
}

// What the transport receives against what the JSON-text form gives for the
// same answer: a text answer must be exactly the string the page would have
// parsed out of the quoted form, every other answer the same JSON text.
TEST(Responder, TransportAnswersMatchTheJsonTextForm) {
  // 3 << 20 is 3145728 bytes. Every 997 bytes one of the six specials goes in, and the next three
  // bytes become a three-byte sequence; replace swaps three bytes for three, so the size never
  // changes, and i + 3 < size keeps the swap in range.
  std::string large(3 << 20, 'x');
  for (std::size_t i = 0; i + 3 < large.size(); i += 997) {
    static const char specials[] = "\"\\\n\x01\t/";
    large[i] = specials[i % 6];
    large.replace(i + 1, 3, "\xe4\xb8\xad");
  }
  const json cases[] = {
      json(""),
      json("plain"),
      json(std::string("nul \0 inside", 12)),
      json("\xef\xbb\xbf byte-order mark first"),
      json("中文 \xf0\x9f\x98\x80 \"q\" \\"),
      json(large),
      json("[{\"id\":\"a\",\"items\":\"[]\"}]"),
      json::array({1, "two", nullptr}),
      json::object({{"size", 42}, {"name", "发票.pdf"}}),
      json(nullptr),
      json(true),
      json(3.5),
      json(std::string("\xff")),
      json(std::string("ok then \xc0\x80")),
      json::array({std::string("\xed\xa0\x80")}),
  };
  for (const auto& value : cases) {
    Settled legacy;
    legacy.responder().resolve(value);

    // Both resolve overloads are run, the one that takes a const reference and the one that takes
    // an rvalue.
    for (bool moved : {false, true}) {
      framework::Answer got;
      int calls = 0;
      auto responder = framework::Responder::with_answer([&](framework::Answer a) {
        ++calls;
        got = std::move(a);
      });
      json copy = value;
      if (moved)
        responder.resolve(std::move(copy));
      else
        responder.resolve(copy);
      ASSERT_EQ(calls, 1);
      const std::string shown =
          value.is_string() ? value.get_ref<const std::string&>().substr(0, 40) : value.type_name();
      // The transport fails exactly when the JSON-text form does.
      EXPECT_EQ(got.kind != framework::Answer::Kind::failed, legacy.ok) << shown;
      // A text answer carries the raw string, not its quoted JSON form.
      if (got.kind == framework::Answer::Kind::text) {
        EXPECT_TRUE(value.is_string()) << shown;
        EXPECT_EQ(got.payload, value.get_ref<const std::string&>()) << shown;
      }
      // json_text called on the moved Answer must rebuild the same text the JSON-text responder
      // gave.
      EXPECT_EQ(std::move(got).json_text(), legacy.payload) << shown;
    }
  }
}

// A text its writer has checked already reaches the transport exactly as the
// same string answer does.
TEST(Responder, CheckedTextsAnswerAsTheStringAnswerDoes) {
  const std::string cases[] = {"", "[]", "[{\"id\":\"a\",\"sellerName\":\"发票 \\\"x\\\"\"}]",
                               std::string(100000, 'x') + "\xf0\x9f\x98\x80"};
  for (const auto& text : cases) {
    std::vector<framework::Answer> checked, plain;
    auto a = framework::Responder::with_answer([&](framework::Answer x) { checked.push_back(std::move(x)); });
    // resolve_checked_text settles with text its caller vouches for; the calls after it are
    // ignored.
    a.resolve_checked_text(text);
    a.resolve_checked_text("later");
    a.reject("too late");
    framework::Responder::with_answer([&](framework::Answer x) { plain.push_back(std::move(x)); }).resolve(json(text));
    ASSERT_EQ(checked.size(), 1u);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(checked[0].kind, plain[0].kind);
    EXPECT_EQ(checked[0].payload, plain[0].payload);
    // Both the kind and the payload, and the JSON text rebuilt from each, must agree.
    EXPECT_EQ(std::move(checked[0]).json_text(), std::move(plain[0]).json_text());
  }
}

TEST(Responder, TransportFormSettlesOnce) {
  std::vector<framework::Answer> got;
  auto responder = framework::Responder::with_answer([&](framework::Answer a) { got.push_back(std::move(a)); });
  // resolve_json_text hands the text over as a json kind, byte for byte; the resolve and the
  // reject after it are dropped.
  responder.resolve_json_text(R"({"body":"x"})");
  responder.resolve(json("later"));
  responder.reject("too late");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, framework::Answer::Kind::json);
  EXPECT_EQ(got[0].payload, R"({"body":"x"})");

  std::vector<framework::Answer> refused;
  framework::Responder::with_answer([&](framework::Answer a) { refused.push_back(std::move(a)); }).reject("a \"b\"");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].kind, framework::Answer::Kind::failed);
  // A rejection's payload is the message as a quoted, escaped JSON string.
  EXPECT_EQ(refused[0].payload, R"("a \"b\"")");
}

}  // namespace
