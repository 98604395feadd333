// Saving attachments into the attachments folder.
//
// A saved file never replaces a different attachment: when the name is
// taken by other bytes, the attachment goes to the first free "name (2).ext",
// "name (3).ext", ...; the same bytes saved again replace their own file, so
// repeating a download answers the same path. Files are opened without
// following symbolic links, and a failed write leaves no file behind (an
// own copy being replaced is swapped in whole by a rename). Error texts are
// the operating system's.
#pragma once

#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix::mail {

// "attachment_" + the part number.
std::string default_file_name(std::uint64_t index);

// The bare last component of `name` (after the last slash or backslash,
// without a leading drive prefix such as "C:"); the default name when that
// is empty, "." or "..", or when there is no name at all.
std::string safe_file_name(const std::optional<std::string>& name, std::uint64_t index);

// "stem (n).ext" for n ≥ 2, the extension being the text from the last dot
// that does not begin the name.
std::string numbered_name(std::string_view name, unsigned n);

// Creates `folder` and any missing parents.
common::Result<void> ensure_folder(const std::filesystem::path& folder);

// Writes `bytes` under `name` (or its first free numbered form) in `folder`;
// answers the full path written.
common::Result<std::filesystem::path> save_attachment(const std::filesystem::path& folder, const std::string& name,
                                                      std::string_view bytes);

}  // namespace kestrix::mail
