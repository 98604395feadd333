// The embedded user interface: a constant table of files, each stored as one
// brotli stream, decompressed afresh on every request (no cache). The table
// is read-only, so any thread may serve from it without a lock.
#pragma once

#include "common/result.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

struct EmbeddedFile {
  std::string_view key;  // the path as the page requests it, with a leading "/"
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;  // lets a request decompress in one go into one buffer
};

class AssetProvider {
 public:
  explicit AssetProvider(std::span<const EmbeddedFile> files) : files_(files) {}

  // The decompressed bytes of the entry with exactly this key.
  std::optional<std::string> get(std::string_view key) const;
  std::vector<std::string> list() const;
  bool contains(std::string_view key) const;

 private:
  std::span<const EmbeddedFile> files_;
};

struct AssetResponse {
  std::string key;  // the entry that answered
  std::string body;
  std::string content_type;
};

// The page-request lookup: trailing "/" dropped, percent-decoded, then the
// path itself, path + ".html", path + "/index.html" and "index.html".
// Fails with "asset not found: " + path when not even the start page exists.
common::Result<AssetResponse> serve_asset(const AssetProvider& assets, std::string_view request_path);

// ".svg" paths first, then the leading bytes, then the extension.
std::string content_type_for(std::string_view path, std::string_view body);

}  // namespace framework
