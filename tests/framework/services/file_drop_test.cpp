// What the page is told of a native drop: the local paths and the drop's
// point in the page's CSS pixels.
#include "framework/services.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using nlohmann::json;

TEST(FileDrop, KeepsLocalPathsInDropOrderWithThePoint) {
  auto payload = framework::file_drop_payload(
      {"file:///home/u/%E5%8F%91%E7%A5%A8%20%E4%B8%80.pdf", "https://example.com/remote.pdf", "file:///tmp/b.png",
       "trash:///c.pdf", "not a uri"},
      412, 96, 1.0);
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(*payload, (json{{"paths", {"/home/u/发票 一.pdf", "/tmp/b.png"}}, {"x", 412.0}, {"y", 96.0}}));
}

TEST(FileDrop, ConvertsTheViewsPixelsToCssPixelsByTheZoom) {
  struct Case {
    double x, y, zoom, css_x, css_y;
  } cases[] = {
      {300, 150, 1.0, 300, 150},
      {300, 150, 1.5, 200, 100},
      {300, 150, 0.5, 600, 300},
      {0, 0, 2.0, 0, 0},
      // A zoom that is no positive number leaves the point as it is.
      {300, 150, 0.0, 300, 150},
      {300, 150, -1.0, 300, 150},
      {300, 150, std::numeric_limits<double>::quiet_NaN(), 300, 150},
      {300, 150, std::numeric_limits<double>::infinity(), 300, 150},
  };
  for (const auto& c : cases) {
    auto payload = framework::file_drop_payload({"file:///a.pdf"}, c.x, c.y, c.zoom);
    ASSERT_TRUE(payload.has_value());
    EXPECT_DOUBLE_EQ((*payload)["x"].get<double>(), c.css_x) << "zoom " << c.zoom;
    EXPECT_DOUBLE_EQ((*payload)["y"].get<double>(), c.css_y) << "zoom " << c.zoom;
  }
}

TEST(FileDrop, ADropWithoutAnyLocalPathTellsThePageNothing) {
  EXPECT_FALSE(framework::file_drop_payload({}, 10, 10, 1.0).has_value());
  EXPECT_FALSE(framework::file_drop_payload({"https://example.com/a.pdf", "trash:///b.png"}, 10, 10, 1.0).has_value());
}

}  // namespace
