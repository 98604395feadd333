// One call of an application command from the page: the name, the argument
// object and the responder that settles the page's promise exactly once.
//
// The responder may be moved to a worker thread; resolve/reject may be called
// from any thread (the transport hands the answer back to the main loop).
#pragma once

#include "common/result.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace framework {

class AppHandle;

// What a settled call carries to the transport. A string answer travels as
// its own text, tagged as such, so no transport has to quote a text of tens
// of megabytes as a JSON string only for the page to parse it back.
struct Answer {
  enum class Kind {
    json,    // payload: the JSON value text of the answer
    text,    // payload: the answer, a string, as its UTF-8 text (checked well-formed)
    failed,  // payload: the JSON string text of the rejection
  };
  Kind kind = Kind::json;
  std::string payload;

  // The answer as JSON value text (a text answer quoted as a JSON string),
  // or the rejection's JSON string text.
  std::string json_text() &&;
};

class Responder {
 public:
  // settle(ok, payload): ok → payload is the JSON value text of the answer;
  // !ok → payload is the JSON string text of the rejection.
  using Settle = std::function<void(bool ok, std::string payload)>;
  // The transport's form: a string answer arrives as its own text.
  using SettleAnswer = std::function<void(Answer)>;

  Responder() = default;
  explicit Responder(Settle settle);
  static Responder with_answer(SettleAnswer settle);

  void resolve(const nlohmann::json& value) const;
  // The same, taking a string answer's text over instead of copying it.
  void resolve(nlohmann::json&& value) const;
  // Resolves with JSON text that the caller has made itself and vouches for
  // (valid JSON): for large answers that the caller serialises faster than
  // the generic writer does, such as a megabyte-sized HTTP body.
  void resolve_json_text(std::string text) const;
  // Resolves with a string answer that the caller has written from texts it
  // checked to be well-formed UTF-8 itself (a list of stored texts, tens of
  // megabytes), so that the whole text is not checked a second time.
  void resolve_checked_text(std::string text) const;
  void reject(const std::string& message) const;
  bool settled() const { return state_ && state_->done.load(); }

 private:
  struct State {
    explicit State(SettleAnswer s) : settle(std::move(s)) {}
    SettleAnswer settle;
    std::atomic<bool> done{false};
  };
  void resolve_string(std::string text) const;
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;
  nlohmann::json args;  // the argument object
  Responder responder;
  AppHandle* app = nullptr;
};

// The application's command handler: answers whether the name was one of its
// commands. For a name it doesn't know it answers false and settles nothing;
// the caller then rejects with "Command NAME not found".
using CommandHandler = std::function<bool(Invocation&&)>;

// The setup hook: runs once on the main thread after the windows exist.
using SetupHook = std::function<common::Result<void>(AppHandle&)>;

}  // namespace framework
