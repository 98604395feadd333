// The file-system service. Each call's path is resolved (symbolic links
// followed, "." and ".." applied) and checked against the call's path scope
// first; the operation then works on the resolved path, never on the text
// the page sent, and opens it without following any link on the way, so
// what was checked is what is touched, even when a link is swapped in
// between.
#include "framework/paths.h"
#include "framework/scopes.h"
#include "framework/services.h"

#include "common/file.h"
#include "common/os_error.h"
#include "common/utf8.h"

#include "base64.h"
#include "call_args.h"
#include "serial_queue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>

namespace framework {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t kMaxRead = std::size_t(1) << 30;

common::Error open_failed(const std::string& shown, int code) {
  return common::make_error("failed to open file at path: " + shown + " with error: " + common::os_error_text(code));
}

common::Result<std::string> read_whole(const scopes::ResolvedPath& path, const std::string& shown) {
  using Step = common::ReadFault::Step;
  auto failed = [&](const std::string& why) {
    return common::make_error("failed to read file at path: " + shown + " with error: " + why);
  };
  if (path.unreachable) return open_failed(shown, path.unreachable);
  // Non-blocking: a FIFO must not hold the worker until someone writes to it.
  common::UniqueFd fd(scopes::open_resolved(path.path, O_RDONLY | O_NONBLOCK));
  if (!fd.valid()) return open_failed(shown, errno);
  std::string data;
  const auto fault = common::read_file(std::move(fd), data, {.regular_only = true, .limit = kMaxRead});
  switch (fault.step) {
    case Step::None:
      return data;
    case Step::Open:
      return open_failed(shown, fault.code);
    case Step::NotRegular:
      return failed("not a regular file");
    case Step::TooLarge:
      return failed("the file is too large");
    case Step::Stat:
    case Step::Read:
      break;
  }
  return failed(common::os_error_text(fault.code));
}

// The file is saved over as a careful editor saves it: where the file can be
// replaced whole, the text goes to a temporary file beside it that takes on
// its owner, group, mode and attributes and is flushed and renamed over it,
// so a full disk or a crash leaves the earlier file as it was; where it
// cannot (a second link, a folder that takes no new file, another user's
// file), it is rewritten in place, as a plain save would.
common::Result<void> write_whole(const scopes::ResolvedPath& path, std::string_view data, const std::string& shown) {
  if (path.unreachable) return open_failed(shown, path.unreachable);
  const fs::path name = path.path.filename();
  if (name.empty()) return open_failed(shown, EISDIR);  // the root
  common::UniqueFd dir(scopes::open_resolved(path.path.parent_path(), O_PATH | O_DIRECTORY));
  if (!dir.valid()) return open_failed(shown, errno);
  // A new file gets the mode a plain create gives it. The temporary file is
  // named after its target, so one a power cut leaves behind says what it
  // was; a name too long for that gets a plain one.
  std::string temp = "." + name.string() + ".XXXXXX";
  if (temp.size() > NAME_MAX) temp = ".write.XXXXXX";
  const common::ReplaceOptions options{.temp_name = std::move(temp), .mode = 0666, .sync = true, .apply_umask = true};
  auto failed = [&](const std::string& why) {
    return common::make_error("failed to write file at path: " + shown + " with error: " + why);
  };
  using Step = common::RewriteFault::Step;
  const auto fault = common::rewrite_file_at(dir.get(), name, data, options);
  switch (fault.step) {
    case Step::None:
      return {};
    case Step::Open:
    case Step::CreateTemp:
      return open_failed(shown, fault.code);
    case Step::NotRegular:
      return failed("not a regular file");
    case Step::Write:
    case Step::Rename:
      break;
  }
  return failed(common::os_error_text(fault.code));
}

// Answers 0 or the errno. Each folder is made inside, and opened from, the
// one before it, never by its path, so no link can lead elsewhere midway.
int make_folders(const fs::path& path) {
  common::UniqueFd at(scopes::open_resolved("/", O_PATH | O_DIRECTORY));
  if (!at.valid()) return errno;
  for (const auto& part : path.relative_path()) {
    if (part.empty()) continue;
    common::UniqueFd next(scopes::open_resolved_at(at.get(), part, O_PATH | O_DIRECTORY));
    if (!next.valid() && errno == ENOENT) {
      if (::mkdirat(at.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return errno;
      next = common::UniqueFd(scopes::open_resolved_at(at.get(), part, O_PATH | O_DIRECTORY));
    }
    if (!next.valid()) return errno;
    at = std::move(next);
  }
  return 0;
}

int make_folder(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty()) return EEXIST;  // the root
  common::UniqueFd dir(scopes::open_resolved(path.parent_path(), O_PATH | O_DIRECTORY));
  if (!dir.valid()) return errno;
  return ::mkdirat(dir.get(), name.c_str(), 0777) == 0 ? 0 : errno;
}

class FsService final : public Service {
 public:
  std::string_view name() const override { return "fs"; }

  common::Result<void> init(const json* config, ServiceHost& host) override {
    if (config && !config->is_null()) {
      if (!config->is_object()) return common::make_error("the configuration must be an object");
      if (auto it = config->find("requireLiteralLeadingDot"); it != config->end()) {
        if (!it->is_boolean()) return common::make_error("`requireLiteralLeadingDot` must be a boolean");
        literal_leading_dot_ = it->get<bool>();
      }
    }
    host_ = &host;
    queue_ = std::make_shared<detail::SerialQueue>(host.app().runtime());
    return {};
  }

  void call(ServiceCall call) override {
    if (!queue_) return call.responder.reject("the file-system service is not initialised");
    static const char* ops[] = {"exists", "mkdir", "read_file", "read_text_file", "write_text_file"};
    bool known = false;
    for (const char* op : ops) known = known || call.op == op;
    if (!known) return call.responder.reject(acl::refusal_text("fs", call.op));
    // Variables are looked up per call: nothing is cached, as the user's
    // folders may move between calls.
    scopes::PathVariables vars;
    if (auto h = paths::home_dir()) vars["HOME"] = *h;
    if (auto d = paths::desktop_dir()) vars["DESKTOP"] = *d;
    if (auto a = host_->app().app_data_dir()) vars["APPDATA"] = *a;
    std::string op = call.op;
    Responder responder = call.responder;
    queue_->post("fs", std::move(op), std::move(responder),
                 [dot = literal_leading_dot_, call = std::move(call), vars = std::move(vars)]() mutable {
                   run(std::move(call), vars, dot);
                 });
  }

  // An export being written when the window closes still reaches the disk.
  bool flush(std::chrono::steady_clock::time_point deadline) override { return !queue_ || queue_->wait_idle(deadline); }

 private:
  static void run(ServiceCall call, const scopes::PathVariables& vars, bool literal_leading_dot) {
    detail::CallArgs args("fs", call);
    auto path = args.text("path");
    if (!path) return call.responder.reject(args.error());
    auto resolved = scopes::admit_path(call.scopes, *path, vars, literal_leading_dot);
    if (!resolved) return call.responder.reject(resolved.error());
    const scopes::ResolvedPath& p = *resolved;

    if (call.op == "exists") {
      int e = p.unreachable;
      if (e == 0) {
        common::UniqueFd fd(scopes::open_resolved(p.path, O_PATH));
        if (!fd.valid()) e = errno;
      }
      if (e == 0) return call.responder.resolve(true);
      if (e == ENOENT || e == ENOTDIR) return call.responder.resolve(false);
      return call.responder.reject("failed to check path: " + *path + " with error: " + common::os_error_text(e));
    }
    if (call.op == "mkdir") {
      auto recursive = args.flag("recursive", false);
      if (!recursive) return call.responder.reject(args.error());
      int e = p.unreachable;
      if (e == 0) e = *recursive ? make_folders(p.path) : make_folder(p.path);
      if (e != 0)
        return call.responder.reject("failed to create directory at path: " + *path +
                                     " with error: " + common::os_error_text(e));
      return call.responder.resolve(nullptr);
    }
    if (call.op == "write_text_file") {
      auto contents = args.text("contents");
      if (!contents) return call.responder.reject(args.error());
      // The text is written exactly as given, as UTF-8: a byte-order mark
      // appears only when the text itself begins with U+FEFF.
      if (auto r = write_whole(p, *contents, *path); !r) return call.responder.reject(r.error());
      return call.responder.resolve(nullptr);
    }
    auto data = read_whole(p, *path);
    if (!data) return call.responder.reject(data.error());
    if (call.op == "read_file") return call.responder.resolve(detail::base64_encode(*data));
    if (!common::is_valid_utf8(*data))
      return call.responder.reject("failed to read file at path: " + *path +
                                   " with error: stream did not contain valid UTF-8");
    call.responder.resolve(std::move(*data));
  }

  ServiceHost* host_ = nullptr;
  bool literal_leading_dot_ = true;
  std::shared_ptr<detail::SerialQueue> queue_;
};

class PathService final : public Service {
 public:
  std::string_view name() const override { return "path"; }
  common::Result<void> init(const json*, ServiceHost& host) override {
    host_ = &host;
    return {};
  }
  void call(ServiceCall call) override {
    common::Result<fs::path> r = common::make_error("unknown path");
    if (call.op == "desktop_dir")
      r = paths::desktop_dir();
    else if (call.op == "home_dir")
      r = paths::home_dir();
    else if (call.op == "app_data_dir" && host_)
      r = host_->app().app_data_dir();
    else
      return call.responder.reject(acl::refusal_text("path", call.op));
    if (!r) return call.responder.reject(r.error());
    call.responder.resolve(r->string());
  }

 private:
  ServiceHost* host_ = nullptr;
};

}  // namespace

std::unique_ptr<Service> make_fs_service() { return std::make_unique<FsService>(); }
std::unique_ptr<Service> make_path_service() { return std::make_unique<PathService>(); }

}  // namespace framework
