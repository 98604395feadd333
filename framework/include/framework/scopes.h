// Matching a service call's target against the scopes the permission engine
// handed it. Targets are parsed and normalised before any comparison, so
// spelling tricks (letter case, user information, dot segments, percent
// escapes, symbolic links) cannot move a target in or out of a scope; the
// normalised target is what the service then uses, never the raw text.
//
// All functions are pure apart from the path ones, which read the file
// system to resolve symbolic links, and the opens (open_resolved and the
// openat2 probe). Thread-safe.
#pragma once

#include "common/result.h"
#include "framework/service.h"

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace framework::scopes {

// Glob over '/'-separated components: "**" spans any number of components
// (none included), "*" any run of characters inside one, "?" one character.
// With literal_leading_dot, a wildcard never matches a component that begins
// with '.', so hidden files must be named explicitly.
bool path_glob_matches(std::string_view pattern, std::string_view path, bool literal_leading_dot);

// --- URLs: entries {"url": "SCHEME://HOST[:PORT]/PATH-GLOB"} ---------------

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case
  long port = 0;       // the effective port (scheme default when absent)
  bool has_user_info = false;
  std::string path;  // percent-escapes of unreserved characters decoded, dot segments removed
  std::string query;
  std::string text;  // the whole URL re-serialised from the parts above, without fragment
};

// Parses an absolute http or https URL. Anything else fails.
common::Result<Url> parse_url(std::string_view text);

bool url_pattern_matches(const Url& pattern, const Url& url);

// Admits url when it matches an allow entry and no deny entry, and answers
// the normalised URL to send. Otherwise "url not allowed on the configured
// scope: " + url.
common::Result<std::string> check_url(const ScopeSet& scopes, std::string_view url);

// --- Paths: entries {"path": "$VAR/GLOB"} -------------------------------

// What "$NAME" at the start of a pattern stands for ("HOME", "DESKTOP", ...).
using PathVariables = std::map<std::string, std::filesystem::path>;

// A path resolved as the kernel would walk it, with one difference: a ".."
// after a component that does not exist climbs the text ("a/nosuch/../x"
// is "a/x"), and what follows it is resolved again from there, links
// included. One that climbs out of a file ("f/../x") names nothing,
// whatever follows: the kernel answers ENOTDIR for it, and that is kept in
// `unreachable`, with `path` the resolved part up to and including the
// file. Nothing after it is looked at, so no link there is ever followed.
struct ResolvedPath {
  std::filesystem::path path;
  int unreachable = 0;  // 0 or ENOTDIR
};

// The absolute form of path with every symbolic link resolved and every "."
// and ".." applied as above; components that do not exist yet are kept as
// written. Fails for relative or empty paths and on resolution errors, an
// unreachable path (above) among them.
common::Result<std::filesystem::path> resolve_path(std::string_view path);

// Admits path when its resolved form lies inside an allow entry and outside
// every deny entry, and so does its text with every "." and ".." applied
// to it, whatever exists on the way (as written, or where that text leads
// through links); answers the resolved form. Otherwise "forbidden path: " +
// path; an unreachable path is refused too.
common::Result<std::filesystem::path> check_path(const ScopeSet& scopes, std::string_view path,
                                                 const PathVariables& variables, bool literal_leading_dot);

// As check_path, but an unreachable path that passes both checks is
// admitted with its errno, so that the operation fails as the kernel would
// fail it rather than with a refusal.
common::Result<ResolvedPath> admit_path(const ScopeSet& scopes, std::string_view path, const PathVariables& variables,
                                        bool literal_leading_dot);

// Opens a resolved path (as check_path and admit_path answer it) with
// open(2)'s flags and mode, following no symbolic link anywhere on the way:
// a link swapped in since the check makes the open fail with ELOOP instead
// of leading out of the scope. With dir_fd, a relative path is taken from
// that folder (itself opened so). Answers the descriptor, or -1 with errno.
// Where openat2 is refused (see openat2_usable), each component is opened
// from the one before it instead, with the same answers.
int open_resolved(const std::filesystem::path& path, int flags, mode_t mode = 0);
int open_resolved_at(int dir_fd, const std::filesystem::path& path, int flags, mode_t mode = 0);

// Whether open_resolved uses openat2: it is asked once, on first use, with
// an open that must succeed; ENOSYS or EPERM for it (an old kernel, or a
// seccomp filter) means the component walk from then on.
bool openat2_usable();

namespace detail {
// Asks again, from the calling thread, and keeps the answer: for tests that
// put a filter in front of openat2 and take it away.
bool probe_openat2();
}  // namespace detail

// "*" (any run) and "?" (any one character) against the whole text; no
// other character is special.
bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace framework::scopes
