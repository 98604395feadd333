// Platform services: named operations that the page reaches through the
// bridge, each call checked against the permission manifest first.
//
// A service lives for the whole process. call() runs on the main thread and
// must not block it: slow work goes to host.app().runtime() and answers from
// there (the responder may be settled from any thread, exactly once).
#pragma once

#include "common/result.h"
#include "framework/app_handle.h"
#include "framework/invocation.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

// Where a call comes from: the window's label and whether the page is one of
// the application's own (served from its asset scheme). The bridge fills it
// from the web view that posted the message.
struct CallOrigin {
  std::string window_label;
  bool local = false;
};

// The scopes a call runs with: the allow and deny entries of the admitting
// grants plus the service-wide scope. Entries are service-specific objects,
// e.g. {"url": "https://host/**"} or {"path": "$HOME/**"}.
struct ScopeSet {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct ServiceCall {
  std::string op;
  nlohmann::json args;
  ScopeSet scopes;
  Responder responder;
};

// What the framework offers services. Implemented by the window layer; a
// headless host (tests) may leave the window-bound parts inert.
class ServiceHost {
 public:
  virtual ~ServiceHost() = default;
  virtual AppHandle& app() = 0;
  // Runs fn on the main loop's thread.
  virtual void post_to_main(std::function<void()> fn) = 0;
  // Dispatches a CustomEvent named the context's event prefix + name, with
  // detail = payload, on the page.
  virtual void emit(const std::string& name, const nlohmann::json& payload) = 0;
  // A script added to every page the main view loads, before the page's own.
  virtual void add_user_script(const std::string& source) = 0;
  // The main window as a GtkWindow*, for dialogs' parents (nullptr headless).
  virtual void* native_window() = 0;
};

class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;
  // config: the service's section of the configuration, or nullptr.
  virtual common::Result<void> init(const nlohmann::json* config, ServiceHost& host) = 0;
  virtual void call(ServiceCall call) = 0;
  // Before the process exits (the window closed, SIGTERM or SIGINT): finish
  // the work already accepted that must outlive the page (pending file and
  // credential writes), waiting no later than the deadline. Answers false
  // when work was still pending at the deadline. Called on the main thread.
  virtual bool flush(std::chrono::steady_clock::time_point /*deadline*/) { return true; }
};

}  // namespace framework
