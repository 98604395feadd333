/*
 * Serves files embedded as Brotli-compressed blobs: AssetProvider finds a blob by key and
 * decompresses it on every request, and serve_asset maps a request path onto a list of candidate
 * keys and returns the first one present. content_type_for labels the body from an .svg suffix
 * first, then from the body's leading bytes, then from a lowercased extension table, and otherwise
 * defaults to text/html. A key that is listed but fails to decompress ends the search with an
 * error rather than moving on to the next candidate.
 */
#include "framework/assets.h"

#include "common/percent.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

namespace framework {

namespace {

std::optional<std::string> brotli_decompress(const EmbeddedFile& file) {
  // The buffer is sized from the recorded original_size. The decoder takes decoded as its buffer
  // limit and writes back the number of bytes it produced, so a blob that decodes to any other
  // length is refused.
  std::string out(file.original_size, '\0');
  std::size_t decoded = out.size();
  if (BrotliDecoderDecompress(file.size, file.data, &decoded, reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != file.original_size)
    return std::nullopt;
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_with_bytes(std::string_view body, std::string_view magic, std::size_t offset = 0) {
  return body.size() >= offset + magic.size() && body.substr(offset, magic.size()) == magic;
}

// Types recognised by their leading bytes; text formats (HTML, scripts,
// style sheets) have no signature and fall through to the extension.
std::optional<std::string_view> sniff(std::string_view b) {
  using namespace std::string_view_literals;
  if (starts_with_bytes(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with_bytes(b, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts_with_bytes(b, "GIF87a"sv) || starts_with_bytes(b, "GIF89a"sv)) return "image/gif";
  if (starts_with_bytes(b, "RIFF"sv) && starts_with_bytes(b, "WEBP"sv, 8)) return "image/webp";
  if (starts_with_bytes(b, "BM"sv) && b.size() >= 14) return "image/bmp";
  if (starts_with_bytes(b, "\x00\x00\x01\x00"sv)) return "image/x-icon";
  if (starts_with_bytes(b, "%PDF"sv)) return "application/pdf";
  if (starts_with_bytes(b, "wOFF"sv)) return "application/font-woff";
  if (starts_with_bytes(b, "wOF2"sv)) return "application/font-woff";
  if (starts_with_bytes(b, "\x00\x01\x00\x00\x00"sv)) return "application/font-sfnt";
  if (starts_with_bytes(b, "OTTO"sv)) return "application/font-sfnt";
  if (starts_with_bytes(b,
                        "\x00"
                        "asm"sv))
    return "application/wasm";
  if (starts_with_bytes(b, "PK\x03\x04"sv)) return "application/zip";
  if (starts_with_bytes(b, "\x1f\x8b"sv)) return "application/gzip";
  return std::nullopt;
}

struct ExtensionType {
  std::string_view ext;
  std::string_view type;
};

// Entries are matched exactly against the lowercased extension, and the first match wins. Sniffed
// body types take precedence, so a .woff file whose bytes match is labelled application/font-woff,
// not font/woff.
constexpr ExtensionType kExtensionTypes[] = {
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"less", "text/css"},
    {"sass", "text/css"},
    {"styl", "text/css"},
    {"json", "application/json"},
    {"svg", "image/svg+xml"},
    {"ico", "image/vnd.microsoft.icon"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"bmp", "image/bmp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
    {"xml", "application/xml"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mp3", "audio/mpeg"},
};

}  // namespace

std::optional<std::string> AssetProvider::get(std::string_view key) const {
  // The scan is linear, so with duplicate keys the first one wins. Each call decompresses the blob
  // again.
  for (const auto& f : files_)
    if (f.key == key) return brotli_decompress(f);
  return std::nullopt;
}

bool AssetProvider::contains(std::string_view key) const {
  return std::any_of(files_.begin(), files_.end(), [&](const EmbeddedFile& f) { return f.key == key; });
}

std::vector<std::string> AssetProvider::list() const {
  std::vector<std::string> keys;
  keys.reserve(files_.size());
  for (const auto& f : files_) keys.emplace_back(f.key);
  return keys;
}

std::string content_type_for(std::string_view path, std::string_view body) {
  // Example: '/a/logo.PNG' with a non-image body is not sniffed. Its extension is taken from the
  // last path segment only and lowercased to 'png', which gives image/png. '/a.b/readme' has no
  // dot in its last segment and gets text/html.
  if (ends_with(path, ".svg")) return "image/svg+xml";
  if (auto sniffed = sniff(body)) return std::string(*sniffed);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& e : kExtensionTypes)
      if (e.ext == ext) return std::string(e.type);
  }
  return "text/html";
}

common::Result<AssetResponse> serve_asset(const AssetProvider& assets, std::string_view request_path) {
  std::string_view raw = request_path;
  // Only one trailing slash is dropped, and this happens before percent decoding, so an encoded
  // slash at the end survives. Example: '/docs/' becomes 'docs', and the candidates are '/docs',
  // '/docs.html', '/docs/index.html', then '/index.html'. Both '' and '/' give 'index.html'.
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = common::percent_decode(raw);
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  // The last candidate makes any unmatched path fall back to the root index page when that page
  // exists.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    if (!assets.contains(key)) continue;
    auto body = assets.get(key);
    if (!body) return common::make_error("asset not found: " + path);
    AssetResponse response;
    response.key = key;
    response.content_type = content_type_for(key, *body);
    response.body = std::move(*body);
    return response;
  }
  return common::make_error("asset not found: " + path);
}

}  // namespace framework
