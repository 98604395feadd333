#include "framework/scopes.h"

#include "common/file.h"
#include "common/os_error.h"
#include "common/percent.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace framework::scopes {
namespace fs = std::filesystem;
namespace {

std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('/', start);
    out.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// One component against one pattern component ("*" and "?" only).
bool component_matches(std::string_view pattern, std::string_view name, bool literal_leading_dot) {
  if (literal_leading_dot && !name.empty() && name.front() == '.' && !pattern.empty() &&
      (pattern.front() == '*' || pattern.front() == '?'))
    return false;
  return glob_matches(pattern, name);
}

// Dynamic programming over components: "**" absorbs zero or more of them.
bool components_match(const std::vector<std::string_view>& pattern, std::size_t pi,
                      const std::vector<std::string_view>& path, std::size_t si, bool literal_leading_dot) {
  const std::size_t np = pattern.size() - pi, ns = path.size() - si;
  // reach[j]: pattern[pi..pi+i) matches path[si..si+j)
  std::vector<char> reach(ns + 1, 0), next(ns + 1, 0);
  reach[0] = 1;
  for (std::size_t i = 0; i < np; ++i) {
    std::string_view pc = pattern[pi + i];
    std::fill(next.begin(), next.end(), 0);
    if (pc == "**") {
      bool carry = false;
      for (std::size_t j = 0; j <= ns; ++j) {
        if (reach[j]) carry = true;
        next[j] = carry;
        // A hidden component stops "**" from spanning further.
        if (j < ns && literal_leading_dot && !path[si + j].empty() && path[si + j].front() == '.') carry = false;
      }
    } else {
      for (std::size_t j = 0; j < ns; ++j)
        if (reach[j] && component_matches(pc, path[si + j], literal_leading_dot)) next[j + 1] = 1;
    }
    reach.swap(next);
  }
  return reach[ns] != 0;
}

// --- URL helpers -------------------------------------------------------

struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// RFC 3986 6.2.2: escapes of unreserved characters stand for the characters
// themselves, other escapes get upper-case digits. A "%" that starts no
// escape, and any byte outside ASCII, is escaped itself, so that decoding
// can never assemble a new escape ("%%32e" would otherwise become "%2e"):
// the result reads the same however often it is normalised, and a server
// that decodes once more sees what was matched.
std::string normalize_escapes(std::string_view in) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size());
  auto escape = [&](unsigned char c) {
    out.push_back('%');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    if (c == '%') {
      auto decoded = common::percent_escape_at(in, i);
      if (!decoded) {
        escape('%');
        continue;
      }
      if (unreserved(*decoded))
        out.push_back(static_cast<char>(*decoded));
      else
        escape(*decoded);
      i += 2;
    } else if (c >= 0x80) {
      escape(c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// The components of a path with every "." and ".." applied to the text
// alone; ".." at the top stays there. Empty components are kept (a URL's
// "a//b" has three) or dropped (a file's is "a/b"). ends_in_folder tells
// whether a dot segment came last, which leaves a trailing "/".
std::vector<std::string_view> apply_dot_segments(std::string_view in, bool drop_empty, bool& ends_in_folder) {
  std::vector<std::string_view> out;
  ends_in_folder = false;
  auto parts = split_components(in);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view p = parts[i];
    bool last = i + 1 == parts.size();
    if (p == ".") {
      ends_in_folder = last;
    } else if (p == "..") {
      if (!out.empty()) out.pop_back();
      ends_in_folder = last;
    } else if (!p.empty() || !drop_empty) {
      out.push_back(p);
      ends_in_folder = false;
    }
  }
  return out;
}

// "/" before each component; "/" alone for none.
template <class Components>
std::string joined_path(const Components& parts) {
  std::string out;
  for (const auto& p : parts) out.append("/").append(p);
  return out.empty() ? std::string("/") : out;
}

// RFC 3986 5.2.4.
std::string remove_dot_segments(std::string_view in) {
  bool trailing_slash = false;
  const auto out = apply_dot_segments(in, false, trailing_slash);
  std::string result = joined_path(out);
  if (trailing_slash && !out.empty()) result.push_back('/');
  return result;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

common::Error url_refused(std::string_view url) {
  return common::make_error("url not allowed on the configured scope: " + std::string(url));
}

common::Error path_refused(std::string_view path) { return common::make_error("forbidden path: " + std::string(path)); }

}  // namespace

bool path_glob_matches(std::string_view pattern, std::string_view path, bool literal_leading_dot) {
  return components_match(split_components(pattern), 0, split_components(path), 0, literal_leading_dot);
}

common::Result<Url> parse_url(std::string_view text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return common::make_error("invalid URL: unexpected whitespace or control character");
  CurlUrl u;
  if (!u.h) return common::make_error("invalid URL: out of memory");
  std::string s(text);
  if (CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, s.c_str(), 0); rc != CURLUE_OK)
    return common::make_error(std::string("invalid URL: ") + curl_url_strerror(rc));
  Url url;
  url.scheme = lower(u.get(CURLUPART_SCHEME).value_or(""));
  if (url.scheme != "http" && url.scheme != "https") return common::make_error("invalid URL: unsupported scheme");
  url.host = lower(u.get(CURLUPART_HOST).value_or(""));
  if (url.host.empty()) return common::make_error("invalid URL: no host");
  url.has_user_info = u.get(CURLUPART_USER) || u.get(CURLUPART_PASSWORD) || u.get(CURLUPART_OPTIONS);
  auto port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  try {
    url.port = port ? std::stol(*port) : 0;
  } catch (...) {
    return common::make_error("invalid URL: bad port");
  }
  url.path = remove_dot_segments(normalize_escapes(u.get(CURLUPART_PATH).value_or("/")));
  if (auto q = u.get(CURLUPART_QUERY)) url.query = *q;

  // Re-serialise from the checked parts: what is sent is what was matched.
  if (curl_url_set(u.h, CURLUPART_PATH, url.path.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.h, CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK ||
      curl_url_set(u.h, CURLUPART_HOST, url.host.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.h, CURLUPART_SCHEME, url.scheme.c_str(), 0) != CURLUE_OK)
    return common::make_error("invalid URL: cannot normalise");
  auto whole = u.get(CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  if (!whole) return common::make_error("invalid URL: cannot normalise");
  url.text = std::move(*whole);
  return url;
}

bool url_pattern_matches(const Url& pattern, const Url& url) {
  return !url.has_user_info && pattern.scheme == url.scheme && pattern.host == url.host && pattern.port == url.port &&
         path_glob_matches(pattern.path, url.path, false);
}

common::Result<std::string> check_url(const ScopeSet& scopes, std::string_view text) {
  auto url = parse_url(text);
  if (!url) return url_refused(text);
  auto matches = [&](const std::vector<nlohmann::json>& entries) {
    for (const auto& e : entries) {
      auto it = e.find("url");
      if (it == e.end() || !it->is_string()) continue;
      auto pattern = parse_url(it->get<std::string>());
      if (pattern && url_pattern_matches(*pattern, *url)) return true;
    }
    return false;
  };
  if (!matches(scopes.allow) || matches(scopes.deny)) return url_refused(text);
  return url->text;
}

namespace {

// The components of an absolute path, empty ones left out: "/" has none.
std::vector<std::string_view> components_of(std::string_view path) {
  std::vector<std::string_view> out;
  for (auto c : split_components(path))
    if (!c.empty()) out.push_back(c);
  return out;
}

// A file path's text with its dots applied, as if no component were a link.
std::string lexical_path(std::string_view path) {
  bool ends_in_folder = false;
  return joined_path(apply_dot_segments(path, true, ends_in_folder));
}

common::Result<ResolvedPath> resolve(std::string_view text) {
  if (text.empty()) return common::make_error("empty path");
  if (text.find('\0') != std::string_view::npos) return common::make_error("path contains a NUL character");
  if (text.front() != '/') return common::make_error("path is not absolute");

  std::deque<std::string> pending;
  for (auto c : split_components(text))
    if (!c.empty() && c != ".") pending.emplace_back(c);

  std::vector<std::string> resolved;  // components below "/"
  // Past the first component that does not exist: why it does not, and
  // where that component stands in `resolved`.
  int missing = 0;
  std::size_t missing_at = 0;
  int links = 0;
  auto joined = [&] { return joined_path(resolved); };
  while (!pending.empty()) {
    std::string c = std::move(pending.front());
    pending.pop_front();
    if (c == "..") {
      // Nothing lies below a file, not even its "..": the kernel fails the
      // whole path here.
      if (missing == ENOTDIR) return ResolvedPath{joined(), missing};
      if (!resolved.empty()) resolved.pop_back();
      // Climbing back out of what does not exist lands in a folder that
      // does: what follows is looked at again from there, links included.
      if (missing && resolved.size() <= missing_at) missing = 0;
      continue;
    }
    resolved.push_back(c);
    if (missing) continue;
    const std::string here = joined();
    struct stat st {};
    if (lstat(here.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) {
        missing = errno;
        missing_at = resolved.size() - 1;
        continue;
      }
      return common::make_error(common::os_error_text(errno));
    }
    if (!S_ISLNK(st.st_mode)) {
      // Nothing lies below a file, not even its "..".
      if (!S_ISDIR(st.st_mode) && !pending.empty()) missing = ENOTDIR;
      continue;
    }
    if (++links > 40) return common::make_error(common::os_error_text(ELOOP));
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    ssize_t n = readlink(here.c_str(), target.data(), target.size());
    if (n < 0) return common::make_error(common::os_error_text(errno));
    target.resize(static_cast<std::size_t>(n));
    resolved.pop_back();
    if (!target.empty() && target.front() == '/') resolved.clear();
    auto parts = split_components(target);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
      if (!it->empty() && *it != ".") pending.emplace_front(*it);
  }
  return ResolvedPath{joined(), 0};
}

long openat2_no_links(int dir_fd, const char* path, int flags, mode_t mode) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = mode;
  how.resolve = RESOLVE_NO_SYMLINKS;
  return ::syscall(SYS_openat2, dir_fd, path, &how, sizeof how);
}

// Whether openat2 answers here, found out once per process: kernels before
// 5.6 lack it (ENOSYS), and the seccomp filters of some containers and
// sandboxes answer calls they do not know with EPERM, which a real open can
// answer too, so a call that fails so cannot tell which it was.
constexpr int kUsable = 1, kRefused = 2;
std::atomic<int> openat2_state{0};

// Without openat2: one component at a time, each opened from the folder
// before it with O_NOFOLLOW and looked at before going on.
int open_walking(int dir_fd, const std::string& path, int flags, mode_t mode) {
  std::vector<std::string_view> parts;
  for (auto c : split_components(path))
    if (!c.empty()) parts.push_back(c);
  common::UniqueFd owned;
  int at = dir_fd;
  if (!path.empty() && path.front() == '/') {
    owned = common::UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!owned.valid()) return -1;
    at = owned.get();
  }
  // A trailing "/" makes the last component a folder the path goes into,
  // as the kernel reads it: the open is then of "." inside it.
  const bool into_last = !parts.empty() && path.back() == '/';
  const std::size_t folders = into_last ? parts.size() : parts.size() - 1;
  for (std::size_t i = 0; i < folders; ++i) {
    common::UniqueFd next(::openat(at, std::string(parts[i]).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      // What cannot be made because it is to be a folder.
      if (errno == ENOENT && into_last && i + 1 == folders && (flags & O_CREAT)) errno = EISDIR;
      return -1;
    }
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) {
      errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
      return -1;
    }
    owned = std::move(next);
    at = owned.get();
  }
  if (parts.empty() || into_last) return ::openat(at, ".", flags | O_CLOEXEC, mode);
  const std::string last(parts.back());
  common::UniqueFd fd(::openat(at, last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) {
    // O_DIRECTORY makes a link "not a directory"; openat2 says ELOOP.
    struct stat st {};
    if (errno == ENOTDIR && ::fstatat(at, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      errno = ELOOP;
    return -1;
  }
  if (flags & O_PATH) {
    // O_PATH with O_NOFOLLOW hands out the link itself rather than failing.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -1;
    if (S_ISLNK(st.st_mode)) {
      errno = ELOOP;
      return -1;
    }
  }
  return fd.release();
}

// Whether path lies under an entry of the list. A "$NAME" entry starts at
// the variable's folder, resolved (it may itself be reached through a
// link), and with as_written also at the folder as the variable writes it.
bool lies_under(const std::vector<nlohmann::json>& entries, const std::vector<std::string_view>& path,
                const PathVariables& variables, bool literal_leading_dot, bool as_written) {
  for (const auto& e : entries) {
    auto it = e.find("path");
    if (it == e.end() || !it->is_string()) continue;
    const std::string pattern = it->get<std::string>();
    std::vector<std::string> bases;  // literal leading folders, compared exactly
    std::string rest = pattern;
    if (!pattern.empty() && pattern.front() == '$') {
      std::size_t slash = pattern.find('/');
      std::string name = pattern.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
      auto var = variables.find(name);
      if (var == variables.end() || var->second.empty()) continue;
      auto base = resolve(var->second.native());
      if (base && !base->unreachable) bases.push_back(base->path);
      if (as_written && var->second.is_absolute()) bases.push_back(lexical_path(var->second.native()));
      rest = slash == std::string::npos ? std::string() : pattern.substr(slash);
    } else if (!pattern.empty() && pattern.front() == '/') {
      bases.emplace_back("/");
    } else {
      continue;
    }
    auto pattern_parts = split_components(rest);
    if (rest.empty() || rest == "/") pattern_parts.clear();
    for (const auto& base : bases) {
      const auto base_parts = components_of(base);
      if (path.size() < base_parts.size() || !std::equal(base_parts.begin(), base_parts.end(), path.begin())) continue;
      const std::vector<std::string_view> tail(path.begin() + static_cast<std::ptrdiff_t>(base_parts.size()),
                                               path.end());
      if (components_match(pattern_parts, 0, tail, 0, literal_leading_dot)) return true;
    }
  }
  return false;
}

}  // namespace

common::Result<fs::path> resolve_path(std::string_view text) {
  auto r = resolve(text);
  if (!r) return common::make_error(r.error());
  if (r->unreachable) return common::make_error(common::os_error_text(r->unreachable));
  return std::move(r->path);
}

common::Result<ResolvedPath> admit_path(const ScopeSet& scopes, std::string_view text, const PathVariables& variables,
                                        bool literal_leading_dot) {
  auto lies_in_scope = [&](std::string_view path, bool as_written) {
    const auto parts = components_of(path);
    return lies_under(scopes.allow, parts, variables, literal_leading_dot, as_written) &&
           !lies_under(scopes.deny, parts, variables, literal_leading_dot, as_written);
  };
  auto resolved = resolve(text);
  if (!resolved || !lies_in_scope(resolved->path.native(), false)) return path_refused(text);
  // The text, with its dots applied, must lie in the scope too, whatever
  // exists on the way: as it is written, or where it leads (a link to the
  // home folder from elsewhere leads into it).
  const std::string lexical = lexical_path(text);
  if (!lies_in_scope(lexical, true)) {
    auto led = resolve(lexical);
    if (!led || !lies_in_scope(led->path.native(), false)) return path_refused(text);
  }
  return std::move(*resolved);
}

common::Result<fs::path> check_path(const ScopeSet& scopes, std::string_view text, const PathVariables& variables,
                                    bool literal_leading_dot) {
  auto admitted = admit_path(scopes, text, variables, literal_leading_dot);
  if (!admitted || admitted->unreachable) return path_refused(text);
  return std::move(admitted->path);
}

int open_resolved(const fs::path& path, int flags, mode_t mode) {
  return open_resolved_at(AT_FDCWD, path, flags, mode);
}

int open_resolved_at(int dir_fd, const fs::path& path, int flags, mode_t mode) {
  // open_how.mode must be zero unless a file may be created.
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  if (openat2_usable()) {
    const long fd = openat2_no_links(dir_fd, path.c_str(), flags, creates ? mode : 0);
    if (fd >= 0) return static_cast<int>(fd);
    // A filter put in place since it was probed.
    if (errno != ENOSYS) return -1;
  }
  return open_walking(dir_fd, path.native(), flags, creates ? mode : 0);
}

bool openat2_usable() {
  const int known = openat2_state.load(std::memory_order_relaxed);
  return known != 0 ? known == kUsable : detail::probe_openat2();
}

namespace detail {

bool probe_openat2() {
  const int saved = errno;
  // The root folder can always be opened so: any refusal is of the call.
  const long fd = openat2_no_links(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0);
  const int error = errno;
  errno = saved;
  if (fd >= 0) {
    ::close(static_cast<int>(fd));
    openat2_state.store(kUsable, std::memory_order_relaxed);
    return true;
  }
  // Anything else (no descriptor left, say) settles nothing: asked again.
  if (error == ENOSYS || error == EPERM) openat2_state.store(kRefused, std::memory_order_relaxed);
  return false;
}

}  // namespace detail

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Iterative glob with one back-track point: linear in practice, no recursion.
  std::size_t p = 0, s = 0, star = std::string_view::npos, mark = 0;
  while (s < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[s])) {
      ++p;
      ++s;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = s;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      s = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace framework::scopes
