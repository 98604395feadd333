// Feeds arbitrary bytes to the four record readers. Whatever they are given,
// they must answer a record or an error text that is valid UTF-8 and names
// a position; a record they accept must come back unchanged through its
// writer.
#include "common/utf8.h"
#include "store/json_reader.h"
#include "store/records.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check_error(const std::string& error) {
  if (!common::is_valid_utf8(error)) std::abort();
  if (error.find(" at line ") == std::string::npos || error.find(" column ") == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrix::store;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto row = invoice_row_from_json(text); row.ok()) {
    auto again = invoice_row_from_json(invoice_row_to_json(row.value()));
    if (!again.ok() || !(again.value() == row.value())) std::abort();
  } else {
    check_error(row.error());
  }

  if (auto rows = invoice_rows_from_json(text); !rows.ok()) check_error(rows.error());

  if (auto file = invoice_file_row_from_json(text); file.ok()) {
    auto again = invoice_file_row_from_json(invoice_file_row_to_json(file.value()));
    if (!again.ok() || !(again.value() == file.value())) std::abort();
  } else {
    check_error(file.error());
  }

  if (auto keys = processed_keys_from_json(text); !keys.ok()) check_error(keys.error());
  return 0;
}
