// One extract_pdf_text in a fresh process, linked with the document commands
// alone: the counterpart of one pdftotext run.
#include "core/documents/documents.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto result = kestrix::documents::extract_pdf_text(argv[1]);
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  const auto& text = result.value().get_ref<const std::string&>();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
