// The shell service: opens web, mail and telephone addresses with the
// system's default handler, and adds the page script that sends links meant
// for a new window here instead of into the web view.
#include "framework/services.h"

#include "call_args.h"
#include "serial_queue.h"

#include <gio/gio.h>

#include <regex>

namespace framework {

const std::string& link_handler_script_source();  // generated from link-handler.js

const std::string& link_handler_script() { return link_handler_script_source(); }

common::Result<void> launch_default_for_uri(const std::string& uri) {
  GError* error = nullptr;
  // g_app_info_launch_default_for_uri reports a missing handler, which
  // gtk_show_uri would swallow.
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string why = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return common::make_error("failed to open " + uri + ": " + why);
  }
  return {};
}

namespace {

using nlohmann::json;

constexpr std::size_t kMaxTarget = 8192;

bool word_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+": a word character right after
// the scheme, then one more character that is not a line terminator (a word
// character can always stand for the ".", so nothing longer is needed).
bool default_open_allowed(std::string_view s) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (s.substr(0, prefix.size()) != prefix) continue;
    std::size_t p = prefix.size();
    if (p + 1 >= s.size() || !word_char(static_cast<unsigned char>(s[p]))) continue;
    std::string_view next = s.substr(p + 1);
    if (next[0] == '\n' || next[0] == '\r') continue;
    if (next.substr(0, 3) == "\xE2\x80\xA8" || next.substr(0, 3) == "\xE2\x80\xA9") continue;
    return true;
  }
  return false;
}

class ShellService final : public Service {
 public:
  explicit ShellService(Launcher launcher) : launcher_(std::move(launcher)) {}

  std::string_view name() const override { return "shell"; }

  common::Result<void> init(const json* config, ServiceHost& host) override {
    if (config && !config->is_null()) {
      if (!config->is_object()) return common::make_error("the configuration must be an object");
      if (auto it = config->find("open"); it != config->end()) {
        if (it->is_boolean()) {
          mode_ = it->get<bool>() ? Mode::Default : Mode::Off;
        } else if (it->is_string()) {
          try {
            pattern_ = std::regex(it->get<std::string>(), std::regex::ECMAScript);
          } catch (const std::regex_error& e) {
            return common::make_error("`open` is not a valid regular expression: " + std::string(e.what()));
          }
          mode_ = Mode::Pattern;
        } else {
          return common::make_error("`open` must be a boolean or a regular expression");
        }
      }
    }
    queue_ = std::make_shared<detail::SerialQueue>(host.app().runtime());
    host.add_user_script(link_handler_script());
    return {};
  }

  void call(ServiceCall call) override {
    if (call.op != "open") return call.responder.reject(acl::refusal_text("shell", call.op));
    detail::CallArgs args("shell", call);
    auto target = args.text("path");
    auto with = args.optional_text("with");
    if (args.failed()) return call.responder.reject(args.error());
    if (*with) return call.responder.reject("opening with a chosen program is not allowed");
    if (!allowed(*target)) return call.responder.reject("target not allowed by the shell's open scope: " + *target);
    if (!queue_) return call.responder.reject("the shell service is not initialised");
    queue_->post("shell", call.op, call.responder,
                 [launcher = launcher_, target = std::move(*target), responder = call.responder] {
                   auto r = launcher(target);
                   if (!r) return responder.reject(r.error());
                   responder.resolve(nullptr);
                 });
  }

 private:
  enum class Mode { Off, Default, Pattern };

  bool allowed(const std::string& target) const {
    if (target.size() > kMaxTarget) return false;
    // Control characters have no place in an address handed to another
    // program, whatever the pattern would let through after its prefix.
    for (unsigned char c : target)
      if (c < 0x20 || c == 0x7f) return false;
    switch (mode_) {
      case Mode::Off:
        return false;
      case Mode::Default:
        return default_open_allowed(target);
      case Mode::Pattern:
        return std::regex_search(target, pattern_);
    }
    return false;
  }

  Launcher launcher_;
  Mode mode_ = Mode::Off;
  std::regex pattern_;
  std::shared_ptr<detail::SerialQueue> queue_;
};

}  // namespace

std::unique_ptr<Service> make_shell_service(Launcher launcher) {
  return std::make_unique<ShellService>(std::move(launcher));
}

}  // namespace framework
