// The dialog service: reads the page's request and hands it to a backend
// (the native file chooser in the window layer, or a preset answer in test
// builds); the backend answers the chosen paths, or nothing on cancel.
#include "framework/services.h"

#include "call_args.h"

namespace framework {

std::vector<std::string> case_insensitive_patterns(const std::vector<std::string>& extensions) {
  std::vector<std::string> out;
  for (const auto& ext : extensions) {
    std::string pattern = "*.";
    for (unsigned char c : ext) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        char lo = static_cast<char>(c | 0x20), up = static_cast<char>(c & ~0x20);
        pattern += '[';
        pattern += lo;
        pattern += up;
        pattern += ']';
      } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
        // A pattern character in an extension is meant literally.
        pattern += '[';
        pattern += static_cast<char>(c);
        pattern += ']';
      } else {
        pattern += static_cast<char>(c);
      }
    }
    if (ext == "*") pattern = "*";
    out.push_back(std::move(pattern));
  }
  return out;
}

namespace {

using nlohmann::json;

common::Result<std::vector<DialogRequest::Filter>> read_filters(const json& v) {
  std::vector<DialogRequest::Filter> out;
  if (v.is_null()) return out;
  auto bad = [] {
    return common::make_error(
        "invalid args `filters` for command `dialog|open`: expected a list of {name, extensions}");
  };
  if (!v.is_array()) return bad();
  for (const auto& f : v) {
    if (!f.is_object()) return bad();
    DialogRequest::Filter filter;
    auto name = f.find("name");
    auto exts = f.find("extensions");
    if (name == f.end() || !name->is_string() || exts == f.end() || !exts->is_array()) return bad();
    filter.name = name->get<std::string>();
    for (const auto& e : *exts) {
      if (!e.is_string()) return bad();
      filter.extensions.push_back(e.get<std::string>());
    }
    out.push_back(std::move(filter));
  }
  return out;
}

class DialogService final : public Service {
 public:
  explicit DialogService(DialogBackend backend) : backend_(std::move(backend)) {}

  std::string_view name() const override { return "dialog"; }

  common::Result<void> init(const json*, ServiceHost& host) override {
    host_ = &host;
    if (!backend_) return common::make_error("no dialog backend");
    return {};
  }

  void call(ServiceCall call) override {
    if (call.op != "open") return call.responder.reject(acl::refusal_text("dialog", call.op));
    if (!host_) return call.responder.reject("the dialog service is not initialised");
    detail::CallArgs args("dialog", call);
    DialogRequest request;
    auto multiple = args.flag("multiple", false);
    auto directory = args.flag("directory", false);
    auto title = args.optional_text("title");
    auto filters_arg = args.any("filters", false);
    if (args.failed()) return call.responder.reject(args.error());
    auto filters = read_filters(*filters_arg);
    if (!filters) return call.responder.reject(filters.error());
    request.multiple = *multiple;
    request.directory = *directory;
    request.title = title->value_or("");
    request.filters = std::move(*filters);
    Responder responder = call.responder;
    backend_(request, *host_, [responder](common::Result<std::optional<std::vector<std::string>>> answer) {
      if (!answer) return responder.reject(answer.error());
      if (!*answer) return responder.resolve(nullptr);
      // A name that is not UTF-8 (GBK bytes from an archive made on Windows)
      // must not cost the other picked files the whole answer: it reaches the
      // page as a dropped file's name does, written by the same JSON writer
      // that writes every event, each ill-formed part as U+FFFD. Opening
      // that path then fails on its own, as it does for the drop.
      responder.resolve_json_text(json(**answer).dump(-1, ' ', false, json::error_handler_t::replace));
    });
  }

 private:
  DialogBackend backend_;
  ServiceHost* host_ = nullptr;
};

}  // namespace

std::unique_ptr<Service> make_dialog_service(DialogBackend backend) {
  return std::make_unique<DialogService>(std::move(backend));
}

}  // namespace framework
