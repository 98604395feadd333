// The three records that cross the command interface, their JSON readers and
// writers, and the mapping from result rows of the database to records.
//
// Readers: exactly one JSON value per text (blanks around it allowed); an
// object with exactly-matching keys or an array with one value per field;
// errors are the reader's message with " at line L column C".
// Writers: compact JSON, keys in field order, every key present (none as
// null), texts in UTF-8 as they are.
//
// Thread-safety: all functions are free of shared state.
#pragma once

#include "common/result.h"
#include "store/sqlite.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrix::store {

// One stored invoice; fields in the order of their JSON keys and columns.
struct InvoiceRow {
  std::string id;
  std::optional<std::string> invoice_number;
  std::string source;
  std::optional<std::string> invoice_type;
  std::optional<std::string> invoice_date;
  std::optional<std::string> amount;  // money fields: any JSON value, kept as text
  std::optional<std::string> tax;
  std::optional<std::string> total;
  std::optional<std::string> seller_name;
  std::optional<std::string> seller_tax_id;
  std::optional<std::string> buyer_name;
  std::optional<std::string> buyer_tax_id;
  std::optional<std::string> items;  // JSON text of the line items, never looked into
  std::optional<std::string> remarks;
  std::optional<std::int64_t> recognized_at;  // ms since the Unix epoch

  bool operator==(const InvoiceRow&) const = default;
};

// One invoice file known to the application. Times in ms since the epoch.
struct InvoiceFileRow {
  std::string id;
  std::string file_path;
  std::string file_name;
  std::int64_t file_size = 0;
  std::string status;
  std::optional<std::string> error_message;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const InvoiceFileRow&) const = default;
};

// One mail attachment already handled.
struct ProcessedKey {
  std::uint32_t uid = 0;
  std::uint64_t att_index = 0;

  bool operator==(const ProcessedKey&) const = default;
};

// An InvoiceRow whose texts point into a result row (valid until the
// statement steps again): the invoice list maps and writes rows without
// copying every field.
struct InvoiceRowView {
  std::string_view id;
  std::optional<std::string_view> invoice_number;
  std::string_view source;
  std::optional<std::string_view> invoice_type;
  std::optional<std::string_view> invoice_date;
  std::optional<std::string_view> amount;
  std::optional<std::string_view> tax;
  std::optional<std::string_view> total;
  std::optional<std::string_view> seller_name;
  std::optional<std::string_view> seller_tax_id;
  std::optional<std::string_view> buyer_name;
  std::optional<std::string_view> buyer_tax_id;
  std::optional<std::string_view> items;
  std::optional<std::string_view> remarks;
  std::optional<std::int64_t> recognized_at;
};

common::Result<InvoiceRow> invoice_row_from_json(std::string_view text);
common::Result<std::vector<InvoiceRow>> invoice_rows_from_json(std::string_view text);
common::Result<InvoiceFileRow> invoice_file_row_from_json(std::string_view text);
common::Result<std::vector<ProcessedKey>> processed_keys_from_json(std::string_view text);

std::string invoice_row_to_json(const InvoiceRow& row);
std::string invoice_file_row_to_json(const InvoiceFileRow& row);
void append_invoice_row_json(std::string& out, const InvoiceRow& row);
void append_invoice_row_json(std::string& out, const InvoiceRowView& row);
void append_invoice_file_row_json(std::string& out, const InvoiceFileRow& row);

// Result rows of the list queries, read by column position. A value of the
// wrong storage class (or text that is not UTF-8) makes the row fail with a
// conversion error; callers leave such rows out.
common::Result<void> map_invoice_row(const sqlite::Statement& row, InvoiceRowView& out);
common::Result<void> map_invoice_row(const sqlite::Statement& row, InvoiceRow& out);
common::Result<InvoiceRow> map_invoice_row(const sqlite::Statement& row);
common::Result<void> map_invoice_file_row(const sqlite::Statement& row, InvoiceFileRow& out);
common::Result<InvoiceFileRow> map_invoice_file_row(const sqlite::Statement& row);

// Step through a whole query. Rows that do not convert are left out; an
// error while stepping ends the list with the rows gathered before it.
std::vector<std::pair<std::uint32_t, std::uint64_t>> collect_processed_keys(sqlite::Statement& rows);
std::vector<std::string> collect_invoice_numbers(sqlite::Statement& rows);
// The same, written straight into a JSON array text.
void append_invoice_numbers_json(std::string& out, sqlite::Statement& rows);

// The list answers' texts.
std::string processed_pairs_to_json(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& pairs);
std::string texts_to_json(const std::vector<std::string>& texts);

}  // namespace kestrix::store
