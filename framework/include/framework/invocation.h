// One call of an application command from the page: the name, the argument
// object and the responder that settles the page's promise exactly once.
//
// The responder may be moved to a worker thread; resolve/reject may be called
// from any thread (the transport hands the answer back to the main loop).
#pragma once

#include "core/common/result.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace framework {

class AppHandle;

class Responder {
 public:
  // settle(ok, payload): ok → payload is the JSON value text of the answer;
  // !ok → payload is the JSON string text of the rejection.
  using Settle = std::function<void(bool ok, std::string payload)>;

  Responder() = default;
  explicit Responder(Settle settle)
      : state_(std::make_shared<State>(std::move(settle))) {}

  void resolve(const nlohmann::json& value) const;
  // Resolves with JSON text that the caller has made itself and vouches for
  // (valid JSON): for large answers that the caller serialises faster than
  // the generic writer does, such as a megabyte-sized HTTP body.
  void resolve_json_text(std::string text) const;
  void reject(const std::string& message) const;
  bool settled() const { return state_ && state_->done.load(); }

 private:
  struct State {
    explicit State(Settle s) : settle(std::move(s)) {}
    Settle settle;
    std::atomic<bool> done{false};
  };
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
using SetupHook = std::function<kestrix::Result<void>(AppHandle&)>;

}  // namespace framework
