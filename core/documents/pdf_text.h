// Text of a PDF document in memory, laid out by TextLayout (text_layout.h).
//
// Reads every glyph that the pages' own content draws (annotation appearances
// are not drawn), in page order. Documents protected only by an owner
// password open with the empty user password; any other document that cannot
// be read, decrypted or interpreted answers "PDF error: " and a message. A
// document that keeps the reader busy past the time limit, or whose text
// grows past the size limit, is stopped and answers "PDF error: " with a text
// saying so: the command holds the window while it runs.
//
// The poppler library is set up on first use and kept for the process. Its
// diagnostics never reach standard error; they are kept for the error text.
// One extraction per thread at a time.
#pragma once

#include "common/result.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrix::documents {

struct PdfTextLimits {
  std::chrono::milliseconds time_limit{std::chrono::seconds(20)};
  // Far above any real document (a 1000-page book is a few MB); it only
  // stops documents built to expand without end before memory runs out.
  std::size_t max_text_bytes = std::size_t{256} << 20;
};

// Takes the bytes over: a run that is stopped blanks them to end it.
common::Result<std::string> extract_text_from_pdf(std::string bytes, const PdfTextLimits& limits = {});

}  // namespace kestrix::documents
