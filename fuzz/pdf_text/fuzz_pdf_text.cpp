// Any bytes as a PDF: the extractor answers a text that is valid UTF-8 or an
// error text beginning "PDF error: ", and never stops the process.
#include "core/documents/pdf_text.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrix::documents::PdfTextLimits limits;
  // Short, so an input that runs away costs the fuzzer one second, not twenty.
  limits.time_limit = std::chrono::seconds(1);
  limits.max_text_bytes = std::size_t{16} << 20;
  auto result =
      kestrix::documents::extract_text_from_pdf(std::string(reinterpret_cast<const char*>(data), size), limits);
  if (result.ok()) {
    try {
      (void)nlohmann::json(result.value()).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
      std::fprintf(stderr, "answer is not valid UTF-8: %s\n", e.what());
      std::abort();
    }
  } else if (result.error().rfind("PDF error: ", 0) != 0) {
    std::fprintf(stderr, "error text without the prefix: %s\n", result.error().c_str());
    std::abort();
  }
  return 0;
}
