// File access for the document commands. Failures carry the operating
// system's own message for the error code (common::os_error_text), which
// is what the page shows and stores for a file that could not be read.
#pragma once

#include "common/result.h"

#include <cstdint>
#include <string>

namespace kestrix::documents {

// The whole content of the file at `path` (links followed). Reads until the
// end of the file, so files that grow or report no size (pipes, /proc) are
// read whole too. A path with a NUL byte is refused as an invalid argument
// rather than silently cut at the NUL.
common::Result<std::string> read_whole_file(const std::string& path);

// The length in bytes the file system reports for `path`, following links.
common::Result<std::uint64_t> file_size(const std::string& path);

// The whole file at `path` (links followed) in standard padded base64, RFC
// 4648 alphabet, on one line. Read in chunks straight into the text, so a
// large image costs its base64 text in memory, not the file and the text.
common::Result<std::string> read_file_as_base64(const std::string& path);

}  // namespace kestrix::documents
