// The application's context: identity, the main window, the services'
// configuration, package information, the default window icon, the
// permission data and the embedded assets. Constants of the build; nothing
// here reads the environment or the disk.
#pragma once

#include "framework/assets.h"
#include "framework/context.h"

#include <span>

namespace kestrix::config {

inline constexpr const char* kProductName = "Kestrix";
inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kIdentifier = "com.kestrix.desktop";
inline constexpr const char* kProgramName = "vornel";
inline constexpr const char* kWindowTitle = "Kestrix - Solvanta";
// The one window; the permission manifest grants to this label only.
inline constexpr const char* kMainWindowLabel = "main";

// The compiled-in table of the built user interface (generated at build).
std::span<const framework::EmbeddedFile> embedded_assets();

// What run() moves into the context thread.
struct EmbeddedAssets {
  std::span<const framework::EmbeddedFile> files;
};

framework::Context build_app_context(EmbeddedAssets assets);

// The body of the context thread.
framework::Context context_thread_main(EmbeddedAssets assets);

}  // namespace kestrix::config
