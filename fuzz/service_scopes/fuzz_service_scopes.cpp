// libFuzzer target over what the services take from the page before any
// check has passed: URLs against the AI scope, paths against the home
// scope (resolved in a real home folder with links in and out of it),
// window-label and path globs, permission manifests, base64 and the
// answer's JSON writer. Properties checked besides "no crash": an admitted
// URL is admitted again in its sent form and keeps the scope's host; an
// admitted path lies under the home folder and outside its denied folder,
// check_path admits exactly what admit_path admits as reachable, and the
// open of an admitted path reaches that very path, with openat2 and with
// the component walk alike; the JSON writer's text parses back to its input.
#include "framework/acl.h"
#include "framework/scopes.h"

#include "common/json_text.h"
#include "common/utf8.h"

#include "../../framework/services/base64.h"
#include "tests/support/thread_identity.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

namespace fs = std::filesystem;

const framework::ScopeSet& ai_scope() {
  static const framework::ScopeSet s{{{{"url", "https://open.bigmodel.cn/**"}}}, {}};
  return s;
}

const framework::ScopeSet& home_scope() {
  static const framework::ScopeSet s{{{{"path", "$HOME/**"}}}, {{{"path", "$HOME/secret/**"}}}};
  return s;
}

// A home folder in a fresh temporary folder, beside a folder outside it;
// made once, never changed by a run, removed when the process ends.
// "nosuch", "Desktop" and "Documents/sub" do not exist.
struct Home {
  fs::path root, home;
  Home() {
    std::string name = (fs::temp_directory_path() / "kestrix-fuzz-XXXXXX").string();
    if (!::mkdtemp(name.data())) std::abort();
    root = fs::canonical(name);
    home = root / "home";
    fs::create_directories(home / "docs/sub");
    fs::create_directories(home / "Documents");
    fs::create_directories(home / "secret");
    fs::create_directories(root / "outside");
    std::ofstream(home / "docs/a.txt") << "a";
    std::ofstream(home / "file.txt") << "f";
    std::ofstream(home / "secret/key") << "k";
    std::ofstream(root / "outside/passwd") << "p";
    if (::mkfifo((home / "fifo").c_str(), 0600) != 0) std::abort();
    fs::create_directory_symlink("docs", home / "link_in");
    fs::create_directory_symlink("docs/sub", home / "link_deep");
    fs::create_directory_symlink("../outside", home / "link_out");
    fs::create_directory_symlink("/", home / "link_root");
    fs::create_directory_symlink(home / "secret", home / "link_secret");
    fs::create_directory_symlink(home, root / "home_link");
    fs::create_symlink("nosuch/x", home / "dangling");
    fs::create_symlink("loop2", home / "loop1");
    fs::create_symlink("loop1", home / "loop2");
    fs::create_symlink("nosuch/../link_out", home / "tricky");
    fs::create_symlink("../../home_link/docs/a.txt", home / "docs/round");
  }
  ~Home() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

const Home& home() {
  static const Home h;
  return h;
}

bool lies_under(const fs::path& path, const fs::path& folder) {
  const std::string& p = path.native();
  const std::string& f = folder.native();
  return p.compare(0, f.size(), f) == 0 && (p.size() == f.size() || p[f.size()] == '/');
}

// Opens paths on a thread of its own on which openat2 answers ENOSYS, so
// that the component walk opens them there.
class WalkingOpener {
 public:
  WalkingOpener() : thread_([this] { run(); }) {}
  ~WalkingOpener() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // The descriptor, or -1 with the errno in error.
  int open(const fs::path& path, int flags, int& error) {
    std::unique_lock<std::mutex> lock(mutex_);
    path_ = path;
    flags_ = flags;
    pending_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !pending_; });
    error = error_;
    return fd_;
  }

 private:
  void run() {
    if (!test_support::refuse_thread_syscall(SYS_openat2, ENOSYS)) std::abort();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return pending_ || stop_; });
      if (stop_) return;
      fd_ = framework::scopes::open_resolved(path_, flags_);
      error_ = errno;
      pending_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  fs::path path_;
  int flags_ = 0, fd_ = -1, error_ = 0;
  bool pending_ = false, stop_ = false;
  std::thread thread_;
};

WalkingOpener& walking_opener() {
  // openat2 is asked about first here, where no filter stands in its way.
  static const bool usable = framework::scopes::openat2_usable();
  (void)usable;
  static WalkingOpener opener;
  return opener;
}

// An admitted path, opened without following links, is that very path, or
// fails, never on a link; the walk answers the same as openat2.
void check_open(const fs::path& path) {
  const int fd = framework::scopes::open_resolved(path, O_PATH);
  const int error = errno;
  int walk_error = 0;
  const int walked = walking_opener().open(path, O_PATH, walk_error);
  if ((fd < 0) != (walked < 0)) std::abort();
  if (fd < 0) {
    // Nothing changes the folder while it runs: a link in an admitted path
    // would mean one was left unresolved.
    if (error != walk_error || error == ELOOP) std::abort();
    return;
  }
  struct stat a {
  }, b{};
  if (::fstat(fd, &a) != 0 || ::fstat(walked, &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino) std::abort();
  char opened[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), opened, sizeof opened);
  if (n <= 0 || std::string(opened, static_cast<std::size_t>(n)) != path.native()) std::abort();
  ::close(fd);
  ::close(walked);
}

void check_home_path(const std::string& rest, bool literal_leading_dot) {
  const Home& h = home();
  const framework::scopes::PathVariables vars{{"HOME", h.home}};
  // Now below the home folder, now from the folder that holds it.
  const std::string path = (rest.empty() || rest.front() != '/' ? h.home.native() + "/" : h.root.native()) + rest;
  auto admitted = framework::scopes::admit_path(home_scope(), path, vars, literal_leading_dot);
  auto checked = framework::scopes::check_path(home_scope(), path, vars, literal_leading_dot);
  if (checked.ok() != (admitted.ok() && admitted->unreachable == 0)) std::abort();
  if (!admitted) {
    if (admitted.error() != "forbidden path: " + path || checked.error() != admitted.error()) std::abort();
    return;
  }
  if (!lies_under(admitted->path, h.home) || lies_under(admitted->path, h.home / "secret")) std::abort();
  if (admitted->unreachable != 0) {
    if (admitted->unreachable != ENOTDIR) std::abort();
    return;
  }
  if (*checked != admitted->path) std::abort();
  check_open(admitted->path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const char selector = all[0];
  const std::string input(all.substr(1));

  switch (selector % 6) {
    case 0: {
      auto r = framework::scopes::check_url(ai_scope(), input);
      if (r) {
        auto again = framework::scopes::check_url(ai_scope(), *r);
        auto parsed = framework::scopes::parse_url(*r);
        if (!again || *again != *r || !parsed || parsed->host != "open.bigmodel.cn" || parsed->scheme != "https" ||
            parsed->port != 443 || parsed->has_user_info)
          std::abort();
      }
      break;
    }
    case 1:
      check_home_path(input, (selector & 8) == 0);
      break;
    case 2: {
      std::size_t cut = input.find('\n');
      std::string pattern = input.substr(0, cut), subject = cut == std::string::npos ? "" : input.substr(cut + 1);
      (void)framework::acl::label_matches(pattern, subject);
      (void)framework::scopes::path_glob_matches(pattern, subject, (selector & 8) != 0);
      break;
    }
    case 3: {
      auto j = nlohmann::json::parse(input, nullptr, false);
      if (!j.is_discarded()) {
        auto m = framework::acl::Manifest::from_json(j);
        if (m) (void)m->check(framework::CallOrigin{"main", true}, "fs", "exists");
      }
      break;
    }
    case 4: {
      auto decoded = framework::detail::base64_decode(input);
      if (decoded && framework::detail::base64_encode(*decoded) != input) std::abort();
      if (framework::detail::base64_decode(framework::detail::base64_encode(input)) != input) std::abort();
      break;
    }
    case 5: {
      if (!common::is_valid_utf8(input)) {
        std::string refused;
        if (common::quote_json_string_checked(input, refused)) std::abort();
        break;
      }
      std::string text;
      common::append_json_string(text, input);
      auto back = nlohmann::json::parse(text, nullptr, false);
      if (back.is_discarded() || !back.is_string() || back.get<std::string>() != input) std::abort();
      // The in-place writer makes exactly the same text between its frame.
      std::string in_place = input;
      common::wrap_json_string_in_place(in_place, "{\"body\":", "}");
      if (in_place != "{\"body\":" + text + "}") std::abort();
      break;
    }
  }
  return 0;
}
