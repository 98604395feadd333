/*
 * Routes one JSON bridge message from a page. The envelope's kind selects one of three paths: a
 * ready notice, an application command passed to the registered handler, or a service call passed
 * with its origin to the services callback. Each path settles the responder by resolving it,
 * rejecting it or handing it on.
 */
#include "framework/bridge.h"

#include "framework/json_depth.h"

namespace framework {

void dispatch_command(AppHandle& app, const CommandHandler& handler, std::string name, nlohmann::json args,
                      Responder responder) {
  // A copy is kept because the original moves into the invocation. Copies share one settle-once
  // state, so if the handler already answered before throwing or returning false, the later reject
  // does nothing.
  Responder keep = responder;
  Invocation invocation{name, std::move(args), std::move(responder), &app};
  bool known = false;
  try {
    known = handler && handler(std::move(invocation));
  } catch (const std::exception& e) {
    keep.reject(e.what());
    return;
  }
  if (!known) keep.reject("Command " + name + " not found");
}

void Bridge::handle(const CallOrigin& origin, std::string_view message, Responder responder) const {
  // Nesting depth is checked on the raw text before parsing. Parsing runs without exceptions, so
  // malformed text yields a non-object and is rejected below.
  if (!json_depth_within(message)) {
    responder.reject("invalid bridge message: " + json_too_deep_text());
    return;
  }
  nlohmann::json envelope = nlohmann::json::parse(message, nullptr, false);
  if (!envelope.is_object() || !envelope.contains("kind") || !envelope["kind"].is_string()) {
    responder.reject("invalid bridge message");
    return;
  }
  const std::string kind = envelope["kind"];
  // Missing args default to an empty object, and present args pass through whatever their JSON
  // type.
  nlohmann::json args = envelope.contains("args") ? envelope["args"] : nlohmann::json::object();

  if (kind == "ready") {
    if (page_ready_) page_ready_();
    responder.resolve(nullptr);
    return;
  }
  if (kind == "command") {
    if (!envelope.contains("name") || !envelope["name"].is_string()) {
      responder.reject("invalid bridge message");
      return;
    }
    std::string name = envelope["name"];
    // The application's own commands are open to its own pages in its
    // window, and to nothing else.
    if (!origin.local || origin.window_label != window_label_) {
      responder.reject("Command " + name + " not allowed by ACL");
      return;
    }
    dispatch_command(app_, handler_, std::move(name), std::move(args), std::move(responder));
    return;
  }
  if (kind == "service") {
    if (!envelope.contains("service") || !envelope["service"].is_string() || !envelope.contains("op") ||
        !envelope["op"].is_string()) {
      responder.reject("invalid bridge message");
      return;
    }
    const std::string service = envelope["service"];
    const std::string op = envelope["op"];
    if (!services_) {
      responder.reject("Command " + service + "|" + op + " not allowed by ACL");
      return;
    }
    services_(origin, service, op, std::move(args), std::move(responder));
    return;
  }
  responder.reject("invalid bridge message");
}

}  // namespace framework
