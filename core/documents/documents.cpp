#include "core/documents/documents.h"

#include "common/glib_ref.h"

#include "core/documents/file_io.h"
#include "core/documents/pdf_text.h"

#include <gio/gio.h>

namespace kestrix::documents {

common::CommandResult reveal_path(const std::string& path) {
  // A path cut at an embedded NUL would name another file: open nothing.
  if (path.find('\0') != std::string::npos) return nlohmann::json(nullptr);
  common::GRef<GFile> file(g_file_new_for_path(path.c_str()));
  common::GChars uri(g_file_get_uri(file.get()));
  GError* error = nullptr;
  // Synchronous up to the hand-over: returns once the handler has been started
  // (or activated over D-Bus), never waiting for the opened application.
  if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) {
    g_clear_error(&error);
  }
  return nlohmann::json(nullptr);
}

common::CommandResult get_file_metadata(const std::string& path) {
  const auto size = TRY(file_size(path));
  return nlohmann::json{{"size", size}};
}

common::CommandResult read_file_base64(const std::string& path) {
  std::string text = TRY(read_file_as_base64(path));
  return nlohmann::json(std::move(text));
}

common::CommandResult extract_pdf_text(const std::string& path) {
  auto data = TRY(read_whole_file(path));
  std::string text = TRY(extract_text_from_pdf(std::move(data)));
  return nlohmann::json(std::move(text));
}

}  // namespace kestrix::documents
