// Everything the framework needs to know about an application that is not
// code: configuration, identity, package information, the default window
// icon, the permission data and the embedded assets. Built once, read-only
// afterwards.
#pragma once

#include "framework/assets.h"
#include "framework/web_names.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace framework {

struct WindowConfig {
  std::string label;
  std::string url;  // start page, relative to the asset root
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height;
  std::optional<int> max_width, max_height;
  bool center = false;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
};

struct BuildConfig {
  std::string dev_url;
  std::string frontend_dist;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  BuildConfig build;
  std::vector<std::string> bundle_icons;
  // One section per service that has one, keyed by the service's name.
  nlohmann::json services = nlohmann::json::object();
  std::optional<std::string> csp;  // none: pages are served unchanged
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the program's name
};

struct Icon {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // straight alpha, rows top to bottom
};

// The credential service names its entries' schema after the identifier
// (IDENTIFIER + ".Credential"), so stored entries follow the application.
struct Context {
  Config config;
  WebNames web;
  std::unique_ptr<AssetProvider> assets;
  Icon default_window_icon;
  PackageInfo package;
  nlohmann::json permissions = nlohmann::json::object();  // the permission manifest
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; fails on anything else.
common::Result<SemVer> parse_semver(const std::string& text);

}  // namespace framework
