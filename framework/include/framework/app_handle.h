// The application handle that setup hooks and commands receive: identity,
// managed state, the runtime and the user's folders. It knows nothing of
// windows, so the core and its tests can use it without a display.
#pragma once

#include "common/result.h"
#include "framework/paths.h"
#include "framework/runtime.h"
#include "framework/state.h"

#include <filesystem>
#include <string>

namespace framework {

class AppHandle {
 public:
  explicit AppHandle(std::string identifier, std::size_t workers = 4)
      : identifier_(std::move(identifier)), runtime_(workers) {}

  const std::string& identifier() const { return identifier_; }
  StateRegistry& state() { return state_; }
  Runtime& runtime() { return runtime_; }

  common::Result<std::filesystem::path> app_data_dir() const { return paths::app_data_dir(identifier_); }

 private:
  std::string identifier_;
  StateRegistry state_;
  Runtime runtime_;
};

}  // namespace framework
