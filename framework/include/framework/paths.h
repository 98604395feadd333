// The user's folders, looked up afresh on every call (nothing is cached, so a
// test can point XDG_DATA_HOME or HOME elsewhere between calls). None of these
// creates or checks the folder it names.
#pragma once

#include "common/result.h"

#include <filesystem>
#include <string>

namespace framework::paths {

// $XDG_DATA_HOME (when set and absolute) or $HOME/.local/share, joined with
// the application identifier. "unknown path" when neither can be found.
common::Result<std::filesystem::path> app_data_dir(const std::string& identifier);

// The user's home folder ($HOME, else the password database).
common::Result<std::filesystem::path> home_dir();

// The XDG desktop folder (XDG_DESKTOP_DIR of user-dirs.dirs, else $HOME/Desktop).
common::Result<std::filesystem::path> desktop_dir();

}  // namespace framework::paths
