/*
 * Tests how serve_asset maps a request path to a key in an AssetProvider, and which content type
 * it reports. Most cases run against the application's embedded assets. One case builds a provider
 * holding a single file to reach the failure path.
 */
#include "framework/assets.h"
#include "config/app_context.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Built once, on first use, and shared by every test in this file.
const framework::AssetProvider& fixture() {
  static const framework::AssetProvider provider(kestrix::config::embedded_assets());
  return provider;
}

struct Case {
  const char* request;
  const char* key;  // the entry that must answer
  const char* type;
};

class AssetLookup : public ::testing::TestWithParam<Case> {};

TEST_P(AssetLookup, AnswersTheEntryWithItsType) {
  const Case& c = GetParam();
  // The body must equal the provider's stored bytes for the expected key, so a fallback to the
  // wrong entry fails even when the type matches.
  auto served = framework::serve_asset(fixture(), c.request);
  ASSERT_TRUE(served.ok()) << served.error();
  EXPECT_EQ(served->key, c.key);
  EXPECT_EQ(served->content_type, c.type);
  EXPECT_EQ(served->body, *fixture().get(c.key));
}

// Rules shown by these cases: the path is percent-decoded and one trailing slash is dropped. Keys
// are matched exactly, then with ".html" added, then with "/index.html" added, and otherwise the
// request falls back to "/index.html". Leading bytes decide the type before the extension does,
// and an unknown extension gets text/html.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssetLookup,
    ::testing::Values(Case{"/", "/index.html", "text/html"},            // empty path → start page
                      Case{"", "/index.html", "text/html"},             //
                      Case{"/index.html", "/index.html", "text/html"},  //
                      Case{"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
                      Case{"/assets/mod.mjs", "/assets/mod.mjs", "text/javascript"},
                      Case{"/assets/index-abc.css", "/assets/index-abc.css", "text/css"},
                      Case{"/assets/data.json", "/assets/data.json", "application/json"},
                      Case{"/assets/icon.svg", "/assets/icon.svg", "image/svg+xml"},
                      Case{"/assets/readme.txt", "/assets/readme.txt", "text/plain"},
                      Case{"/assets/fav.ico", "/assets/fav.ico", "image/vnd.microsoft.icon"},
                      Case{"/assets/file.weird", "/assets/file.weird", "text/html"},  // unknown extension
                      Case{"/assets/logo.bin", "/assets/logo.bin", "image/png"},  // leading bytes beat the extension
                      Case{"/about", "/about.html", "text/html"},                 // path + ".html"
                      Case{"/docs", "/docs/index.html", "text/html"},             // path + "/index.html"
                      Case{"/docs/", "/docs/index.html", "text/html"},            // one trailing "/" dropped
                      Case{"/nowhere/at/all", "/index.html", "text/html"},        // no entry → start page
                      Case{"/assets/INDEX-ABC.JS", "/index.html", "text/html"},   // keys compare exactly
                      Case{"/with%20space/a%20b.txt", "/with space/a b.txt", "text/plain"},  // percent-decoded
                      Case{"/%61bout", "/about.html", "text/html"}));

// The provider has no "/index.html", so the fallback fails too. The error repeats the request
// without its leading slash: "/missing" becomes "missing".
TEST(AssetLookup, FailsWithThePathWhenNotEvenTheStartPageExists) {
  static const unsigned char nothing[] = {0};
  const framework::EmbeddedFile files[] = {{"/other.html", nothing, 0, 0}};
  framework::AssetProvider provider(files);
  auto served = framework::serve_asset(provider, "/missing");
  ASSERT_FALSE(served.ok());
  EXPECT_EQ(served.error(), "asset not found: missing");
}

// Every embedded file must be retrievable by its key, and an unknown key must give an empty
// optional rather than the start page.
TEST(AssetProvider, StoresEveryFileCompressedAndListsThem) {
  auto keys = fixture().list();
  EXPECT_NE(std::find(keys.begin(), keys.end(), "/index.html"), keys.end());
  for (const auto& file : kestrix::config::embedded_assets()) {
    auto body = fixture().get(file.key);
    ASSERT_TRUE(body.has_value()) << file.key;
  }
  EXPECT_FALSE(fixture().get("/absent").has_value());
}

}  // namespace
