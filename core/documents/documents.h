// The document commands: what the page cannot do itself with the files the
// user picked, mail collection saved or an export wrote.
//
// Each takes the path exactly as the page sent it (no check of extension,
// size or location) and answers a common::CommandResult: the JSON value, or the
// error text that rejects the call. File failures answer the operating
// system's message + " (os error N)"; PDF failures "PDF error: " + the
// reader's message. Nothing is cached or written between calls.
//
// Called on the main thread by the command dispatcher, one at a time; they
// take no lock. Reading and extracting hold the caller for as long as the file
// takes (extraction is stopped after about 20 s).
#pragma once

#include "common/result.h"

#include <string>

namespace kestrix::documents {

// Hands the path to the desktop's default-application launcher (files open in
// the application registered for their type, folders in the file manager) and
// answers null once the launcher has taken it. Every launch failure is
// dropped: the answer is always null.
common::CommandResult reveal_path(const std::string& path);

// {"size": n}: the length the file system reports for the path, links followed.
common::CommandResult get_file_metadata(const std::string& path);

// The whole file in standard padded base64 on one line ("" for an empty file).
common::CommandResult read_file_base64(const std::string& path);

// The text of the PDF at `path`, laid out for the recognition model.
common::CommandResult extract_pdf_text(const std::string& path);

}  // namespace kestrix::documents
