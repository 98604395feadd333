/*
 * Finds the user's home folder, a per-application data folder and the desktop folder on a POSIX
 * system, following the XDG environment variables and falling back to folders under home. home_dir
 * is the base the other two build on, and its error is passed through them unchanged.
 */
#include "framework/paths.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace framework::paths {
namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one both answer null, so callers only need to test the pointer.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

}  // namespace

common::Result<fs::path> home_dir() {
  if (const char* h = env("HOME")) return fs::path(h);
  // When HOME is unset or empty, the home folder comes from the password database entry of the
  // real user ID.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return common::make_error("unknown path");
}

common::Result<fs::path> app_data_dir(const std::string& identifier) {
  // A relative XDG_DATA_HOME is ignored, so a value such as "data" falls through to
  // home/.local/share/identifier.
  if (const char* x = env("XDG_DATA_HOME"); x && fs::path(x).is_absolute()) return fs::path(x) / identifier;
  auto home = home_dir();
  if (!home) return home;
  return *home / ".local" / "share" / identifier;
}

common::Result<fs::path> desktop_dir() {
  auto home = home_dir();
  if (!home) return home;
  fs::path config;
  if (const char* x = env("XDG_CONFIG_HOME"); x && fs::path(x).is_absolute())
    config = x;
  else
    config = *home / ".config";
  // user-dirs.dirs is a shell fragment; only the simple quoted form that
  // xdg-user-dirs writes is understood, as GLib does.
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DESKTOP_DIR=\"";
    if (line.rfind(key, 0) != 0) continue;
    auto end = line.rfind('"');
    // The key is 17 characters long with its opening quote at index 16, so a line with no closing
    // quote (end 16) or an empty value (end 17) stops the search and falls back to Desktop.
    if (end <= key.size()) break;
    std::string value = line.substr(key.size(), end - key.size());
    // "$HOME/Bureau" becomes the home path followed by "/Bureau"; substr(5) drops the five
    // characters of "$HOME".
    if (value.rfind("$HOME", 0) == 0) return fs::path(home->string() + value.substr(5));
    if (!value.empty() && value[0] == '/') return fs::path(value);
    // Only the first XDG_DESKTOP_DIR line is used, and any other form of value gives the default.
    break;
  }
  return *home / "Desktop";
}

}  // namespace framework::paths
