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
  auto size = file_size(path);
  if (!size.ok()) return common::make_error(size.error());
  return nlohmann::json{{"size", size.value()}};
}

common::CommandResult read_file_base64(const std::string& path) {
  auto text = read_file_as_base64(path);
  if (!text.ok()) return common::make_error(text.error());
  return nlohmann::json(std::move(text).value());
}

common::CommandResult extract_pdf_text(const std::string& path) {
  auto data = read_whole_file(path);
  if (!data.ok()) return common::make_error(data.error());
  auto text = extract_text_from_pdf(std::move(data).value());
  if (!text.ok()) return common::make_error(text.error());
  return nlohmann::json(std::move(text).value());
}

}  // namespace kestrix::documents
