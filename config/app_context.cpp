/*
 * Builds the framework context from build constants. configuration() describes the main window,
 * build paths, bundle icons and the shell service. build_app_context adds the web scheme and
 * origin, the parsed package version, the permission manifest, the window icon and an asset
 * provider over the embedded table. context_thread_main only forwards to it.
 */
#include "config/app_context.h"

#include "config/permissions.h"

#include <stdexcept>

namespace kestrix::config {

namespace {

// RGBA bytes of the window icon, from a generated file.
const std::uint8_t kWindowIcon[] = {
#include "config/window_icon.inc"
};

framework::Config configuration() {
  framework::Config c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;

  framework::WindowConfig main;
  main.label = kMainWindowLabel;
  main.url = "index.html";
  main.title = kWindowTitle;
  main.width = 960;
  main.height = 640;
  main.min_width = 720;
  main.min_height = 480;
  main.center = true;
  c.windows.push_back(main);

  c.build.dev_url = "http://localhost:1420";
  c.build.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.services = nlohmann::json::object({{"shell", {{"open", true}}}});
  c.csp = std::nullopt;
  return c;
}

}  // namespace

framework::Context build_app_context(EmbeddedAssets assets) {
  framework::Context ctx;
  ctx.config = configuration();
  ctx.web.scheme = "kestrix";
  ctx.web.origin = "kestrix://app/";
  ctx.web.message_handler = "kestrix";
  ctx.web.event_prefix = "kestrix:";
  ctx.web.window_label = kMainWindowLabel;

  auto version = framework::parse_semver(kVersion);
  // A version constant that does not parse stops startup with the parser's error text instead of
  // yielding a context.
  if (!version) throw std::runtime_error(version.error());
  ctx.package.name = kProductName;
  ctx.package.version = *version;
  ctx.package.crate_name = kProgramName;

  ctx.permissions = permission_manifest();

  // 16 * 16 * 4 = 1024 bytes: a table of any other size stops the build, so the width and height
  // below match rgba.
  static_assert(sizeof(kWindowIcon) == 16 * 16 * 4);
  ctx.default_window_icon.width = 16;
  ctx.default_window_icon.height = 16;
  ctx.default_window_icon.rgba.assign(std::begin(kWindowIcon), std::end(kWindowIcon));
  ctx.assets = std::make_unique<framework::AssetProvider>(assets.files);
  return ctx;
}

framework::Context context_thread_main(EmbeddedAssets assets) { return build_app_context(assets); }

}  // namespace kestrix::config
