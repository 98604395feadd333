// The bridge's routing, independent of any window: one JSON envelope in, one
// settled responder out. The window layer feeds it the messages the page
// posts; the headless runner calls dispatch_command directly.
//
//   {"kind":"command","name":N,"args":{...}}            → the command handler
//   {"kind":"service","service":S,"op":O,"args":{...}}  → the platform services
//   {"kind":"ready"}                                     → the page has rendered
#pragma once

#include "framework/app_handle.h"
#include "framework/invocation.h"
#include "framework/service.h"

#include <functional>
#include <string>
#include <string_view>

namespace framework {

// Hands one call to the application's handler; a name the handler does not
// know is rejected with "Command NAME not found".
void dispatch_command(AppHandle& app, const CommandHandler& handler, std::string name, nlohmann::json args,
                      Responder responder);

class Bridge {
 public:
  using ServiceRoute = std::function<void(const CallOrigin&, const std::string& service, const std::string& op,
                                          nlohmann::json args, Responder)>;

  // The application's commands are open to the pages of the window labelled
  // window_label (WebNames::window_label).
  Bridge(AppHandle& app, std::string window_label, CommandHandler handler, ServiceRoute services)
      : app_(app),
        window_label_(std::move(window_label)),
        handler_(std::move(handler)),
        services_(std::move(services)) {}

  // Called when the page announces its first render ({"kind":"ready"}).
  void on_page_ready(std::function<void()> fn) { page_ready_ = std::move(fn); }

  // Always settles the responder exactly once (possibly later, from a worker).
  void handle(const CallOrigin& origin, std::string_view message, Responder responder) const;

 private:
  AppHandle& app_;
  std::string window_label_;
  CommandHandler handler_;
  ServiceRoute services_;
  std::function<void()> page_ready_;
};

}  // namespace framework
