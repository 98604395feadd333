// The window-free half of dropped files: what the page is told of a drop.
#include "framework/services.h"

#include "common/glib_ref.h"

#include <glib.h>

#include <cmath>

namespace framework {

std::optional<nlohmann::json> file_drop_payload(const std::vector<std::string>& uris, double x, double y, double zoom) {
  nlohmann::json paths = nlohmann::json::array();
  for (const auto& uri : uris) {
    if (common::GChars path{g_filename_from_uri(uri.c_str(), nullptr, nullptr)}) paths.push_back(path.get());
  }
  if (paths.empty()) return std::nullopt;
  // WebKit scales the page's CSS pixels by the zoom level into the view's
  // pixels; the page compares the point with its own layout.
  if (!std::isfinite(zoom) || zoom <= 0) zoom = 1;
  return nlohmann::json{{"paths", std::move(paths)}, {"x", x / zoom}, {"y", y / zoom}};
}

}  // namespace framework
