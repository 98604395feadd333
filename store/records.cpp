/*
 * Converts invoice rows, invoice file rows and processed keys between JSON text, SQLite result
 * rows and their structs. JSON input goes through json::read_record or read_record_list with one
 * of the field tables below, and the sink hands each record's values to a make function, which
 * takes them out by position. SQLite rows are checked column by column for storage class and valid
 * UTF-8 before being viewed or copied, and the append functions write records back as compact JSON
 * with the same keys. The collect helpers step a statement to its end, leaving out rows that fail
 * their checks.
 */
#include "store/records.h"

#include "store/json_reader.h"

#include "common/json_text.h"
#include "common/utf8.h"

#include <fmt/format.h>

#include <array>
#include <limits>

namespace kestrix::store {

namespace {

using json::FieldKind;
using json::FieldSpec;
using json::FieldValue;

// The order here fixes the indexes make_invoice reads, v[0] for id through v[14] for recognizedAt,
// so both must change together. amount, tax and total are Money, so each arrives as text or none.
constexpr std::array<FieldSpec, 15> kInvoiceFields{{
    {"id", FieldKind::Text},
    {"invoiceNumber", FieldKind::OptText},
    {"source", FieldKind::Text},
    {"invoiceType", FieldKind::OptText},
    {"invoiceDate", FieldKind::OptText},
    {"amount", FieldKind::Money},
    {"tax", FieldKind::Money},
    {"total", FieldKind::Money},
    {"sellerName", FieldKind::OptText},
    {"sellerTaxId", FieldKind::OptText},
    {"buyerName", FieldKind::OptText},
    {"buyerTaxId", FieldKind::OptText},
    {"items", FieldKind::OptText},
    {"remarks", FieldKind::OptText},
    {"recognizedAt", FieldKind::OptI64},
}};

// Order matches the indexes used by make_invoice_file.
constexpr std::array<FieldSpec, 8> kInvoiceFileFields{{
    {"id", FieldKind::Text},
    {"filePath", FieldKind::Text},
    {"fileName", FieldKind::Text},
    {"fileSize", FieldKind::I64},
    {"status", FieldKind::Text},
    {"errorMessage", FieldKind::OptText},
    {"createdAt", FieldKind::I64},
    {"updatedAt", FieldKind::I64},
}};

// The reader accepts either {"uid":..,"att_index":..} or a two-element array [uid, index] for each
// key.
constexpr std::array<FieldSpec, 2> kProcessedKeyFields{{
    {"uid", FieldKind::U32},
    {"att_index", FieldKind::U64},
}};

const json::RecordSpec kInvoiceSpec{"InvoiceRow", kInvoiceFields};
const json::RecordSpec kInvoiceFileSpec{"InvoiceFileRow", kInvoiceFileFields};
const json::RecordSpec kProcessedKeySpec{"ProcessedKey", kProcessedKeyFields};

// Each take helper falls back to empty, zero or none when the slot holds another alternative;
// take_text and take_opt_text move the string out, which the sink allows.
std::string take_text(FieldValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
  return {};
}

std::optional<std::string> take_opt_text(FieldValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
  return std::nullopt;
}

std::int64_t take_i64(const FieldValue& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  return 0;
}

std::optional<std::int64_t> take_opt_i64(const FieldValue& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  return std::nullopt;
}

std::uint64_t take_u64(const FieldValue& v) {
  if (auto* u = std::get_if<std::uint64_t>(&v)) return *u;
  return 0;
}

InvoiceRow make_invoice(std::vector<FieldValue>& v) {
  InvoiceRow r;
  r.id = take_text(v[0]);
  r.invoice_number = take_opt_text(v[1]);
  r.source = take_text(v[2]);
  r.invoice_type = take_opt_text(v[3]);
  r.invoice_date = take_opt_text(v[4]);
  r.amount = take_opt_text(v[5]);
  r.tax = take_opt_text(v[6]);
  r.total = take_opt_text(v[7]);
  r.seller_name = take_opt_text(v[8]);
  r.seller_tax_id = take_opt_text(v[9]);
  r.buyer_name = take_opt_text(v[10]);
  r.buyer_tax_id = take_opt_text(v[11]);
  r.items = take_opt_text(v[12]);
  r.remarks = take_opt_text(v[13]);
  r.recognized_at = take_opt_i64(v[14]);
  return r;
}

InvoiceFileRow make_invoice_file(std::vector<FieldValue>& v) {
  InvoiceFileRow r;
  r.id = take_text(v[0]);
  r.file_path = take_text(v[1]);
  r.file_name = take_text(v[2]);
  r.file_size = take_i64(v[3]);
  r.status = take_text(v[4]);
  r.error_message = take_opt_text(v[5]);
  r.created_at = take_i64(v[6]);
  r.updated_at = take_i64(v[7]);
  return r;
}

ProcessedKey make_key(std::vector<FieldValue>& v) {
  // The reader has already refused uid values above 4294967295, so narrowing to 32 bits keeps
  // every bit.
  return ProcessedKey{static_cast<std::uint32_t>(take_u64(v[0])), take_u64(v[1])};
}

template <typename T>
constexpr bool kIsList = false;
template <typename T>
constexpr bool kIsList<std::vector<T>> = true;

// One record (Out is the record) or a JSON array of them (Out is a vector of
// records), each made from its field values by `make`.
template <typename Out, typename Make>
common::Result<Out> from_json(std::string_view text, const json::RecordSpec& spec, Make make) {
  // out is filled by the sink while the parse is still running; when the reader reports an error,
  // TRY leaves before out is returned, so records seen before a later fault are dropped.
  Out out;
  if constexpr (kIsList<Out>) {
    TRY(json::read_record_list(text, spec, [&](std::vector<FieldValue>& v) { out.push_back(make(v)); }));
  } else {
    TRY(json::read_record(text, spec, [&](std::vector<FieldValue>& v) { out = make(v); }));
  }
  return out;
}

// Templated so the same code writes std::string fields of InvoiceRow and string_view fields of
// InvoiceRowView.
template <typename Text>
void append_opt_text(std::string& out, const std::optional<Text>& v) {
  if (v) {
    common::append_json_string(out, *v);
  } else {
    out += "null";
  }
}

void append_int(std::string& out, std::int64_t v) { fmt::format_to(std::back_inserter(out), "{}", v); }

// Names used in column errors, e.g. "column 3 (name): expected INTEGER, found TEXT".
const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    case SQLITE_NULL:
      return "NULL";
  }
  return "unknown";
}

common::Error column_error(const sqlite::Statement& row, int column, const char* wanted) {
  return common::make_error(fmt::format("column {} ({}): expected {}, found {}", column, row.column_name(column),
                                        wanted, storage_class_name(row.column_type(column))));
}

common::Result<void> read_int(const sqlite::Statement& row, int column, std::int64_t& out) {
  // The storage class is checked first, so a TEXT or REAL value is refused instead of being
  // coerced to an integer.
  if (row.column_type(column) != SQLITE_INTEGER) return column_error(row, column, "INTEGER");
  out = row.column_int64(column);
  return {};
}

common::Result<void> read_opt_int(const sqlite::Statement& row, int column, std::optional<std::int64_t>& out) {
  if (row.column_type(column) == SQLITE_NULL) {
    out.reset();
    return {};
  }
  std::int64_t v = 0;
  TRY(read_int(row, column, v));
  out = v;
  return {};
}

// TEXT only, and well-formed UTF-8 so the answer stays valid JSON.
common::Result<void> read_text_view(const sqlite::Statement& row, int column, std::string_view& out) {
  // NULL is refused here too; only the read_opt variants accept it.
  if (row.column_type(column) != SQLITE_TEXT) return column_error(row, column, "TEXT");
  std::string_view text = row.column_text(column);
  if (!common::is_valid_utf8(text)) {
    return common::make_error(fmt::format("column {} ({}): text is not valid UTF-8", column, row.column_name(column)));
  }
  out = text;
  return {};
}

common::Result<void> read_opt_text_view(const sqlite::Statement& row, int column,
                                        std::optional<std::string_view>& out) {
  if (row.column_type(column) == SQLITE_NULL) {
    out.reset();
    return {};
  }
  std::string_view text;
  TRY(read_text_view(row, column, text));
  out = text;
  return {};
}

// Copies a view into an owned string, keeping none as none.
std::optional<std::string> owned(const std::optional<std::string_view>& v) {
  if (!v) return std::nullopt;
  return std::string(*v);
}

common::Result<void> read_text(const sqlite::Statement& row, int column, std::string& out) {
  std::string_view text;
  TRY(read_text_view(row, column, text));
  out.assign(text);
  return {};
}

common::Result<void> read_opt_text(const sqlite::Statement& row, int column, std::optional<std::string>& out) {
  std::optional<std::string_view> text;
  TRY(read_opt_text_view(row, column, text));
  out = owned(text);
  return {};
}

// Shared by InvoiceRow and InvoiceRowView. Keys and order match kInvoiceFields, so the text reads
// back through invoice_row_from_json. Money fields are written as JSON strings: an amount read as
// the number 12.5 is stored as the text 12.5 and written back as "12.5".
template <typename Row>
void append_invoice(std::string& out, const Row& r) {
  out += R"({"id":)";
  common::append_json_string(out, r.id);
  out += R"(,"invoiceNumber":)";
  append_opt_text(out, r.invoice_number);
  out += R"(,"source":)";
  common::append_json_string(out, r.source);
  out += R"(,"invoiceType":)";
  append_opt_text(out, r.invoice_type);
  out += R"(,"invoiceDate":)";
  append_opt_text(out, r.invoice_date);
  out += R"(,"amount":)";
  append_opt_text(out, r.amount);
  out += R"(,"tax":)";
  append_opt_text(out, r.tax);
  out += R"(,"total":)";
  append_opt_text(out, r.total);
  out += R"(,"sellerName":)";
  append_opt_text(out, r.seller_name);
  out += R"(,"sellerTaxId":)";
  append_opt_text(out, r.seller_tax_id);
  out += R"(,"buyerName":)";
  append_opt_text(out, r.buyer_name);
  out += R"(,"buyerTaxId":)";
  append_opt_text(out, r.buyer_tax_id);
  out += R"(,"items":)";
  append_opt_text(out, r.items);
  out += R"(,"remarks":)";
  append_opt_text(out, r.remarks);
  out += R"(,"recognizedAt":)";
  if (r.recognized_at) {
    append_int(out, *r.recognized_at);
  } else {
    out += "null";
  }
  out += '}';
}

}  // namespace

// Both overloads write the same text; the view form avoids copying column data.
void append_invoice_row_json(std::string& out, const InvoiceRow& row) { append_invoice(out, row); }
void append_invoice_row_json(std::string& out, const InvoiceRowView& row) { append_invoice(out, row); }

common::Result<InvoiceRow> invoice_row_from_json(std::string_view text) {
  return from_json<InvoiceRow>(text, kInvoiceSpec, make_invoice);
}

// The whole list succeeds or nothing is returned.
common::Result<std::vector<InvoiceRow>> invoice_rows_from_json(std::string_view text) {
  return from_json<std::vector<InvoiceRow>>(text, kInvoiceSpec, make_invoice);
}

common::Result<InvoiceFileRow> invoice_file_row_from_json(std::string_view text) {
  return from_json<InvoiceFileRow>(text, kInvoiceFileSpec, make_invoice_file);
}

common::Result<std::vector<ProcessedKey>> processed_keys_from_json(std::string_view text) {
  return from_json<std::vector<ProcessedKey>>(text, kProcessedKeySpec, make_key);
}

// Keys match kInvoiceFileFields, so the text reads back through invoice_file_row_from_json.
void append_invoice_file_row_json(std::string& out, const InvoiceFileRow& r) {
  out += R"({"id":)";
  common::append_json_string(out, r.id);
  out += R"(,"filePath":)";
  common::append_json_string(out, r.file_path);
  out += R"(,"fileName":)";
  common::append_json_string(out, r.file_name);
  out += R"(,"fileSize":)";
  append_int(out, r.file_size);
  out += R"(,"status":)";
  common::append_json_string(out, r.status);
  out += R"(,"errorMessage":)";
  append_opt_text(out, r.error_message);
  out += R"(,"createdAt":)";
  append_int(out, r.created_at);
  out += R"(,"updatedAt":)";
  append_int(out, r.updated_at);
  out += '}';
}

std::string invoice_row_to_json(const InvoiceRow& row) {
  std::string out;
  append_invoice_row_json(out, row);
  return out;
}

std::string invoice_file_row_to_json(const InvoiceFileRow& row) {
  std::string out;
  append_invoice_file_row_json(out, row);
  return out;
}

// Columns are read by position 0 to 14 in the order of kInvoiceFields; the first failing column
// ends the mapping with out partly filled.
common::Result<void> map_invoice_row(const sqlite::Statement& row, InvoiceRowView& out) {
  TRY(read_text_view(row, 0, out.id));
  TRY(read_opt_text_view(row, 1, out.invoice_number));
  TRY(read_text_view(row, 2, out.source));
  TRY(read_opt_text_view(row, 3, out.invoice_type));
  TRY(read_opt_text_view(row, 4, out.invoice_date));
  TRY(read_opt_text_view(row, 5, out.amount));
  TRY(read_opt_text_view(row, 6, out.tax));
  TRY(read_opt_text_view(row, 7, out.total));
  TRY(read_opt_text_view(row, 8, out.seller_name));
  TRY(read_opt_text_view(row, 9, out.seller_tax_id));
  TRY(read_opt_text_view(row, 10, out.buyer_name));
  TRY(read_opt_text_view(row, 11, out.buyer_tax_id));
  TRY(read_opt_text_view(row, 12, out.items));
  TRY(read_opt_text_view(row, 13, out.remarks));
  TRY(read_opt_int(row, 14, out.recognized_at));
  return {};
}

common::Result<void> map_invoice_row(const sqlite::Statement& row, InvoiceRow& out) {
  // Every column is checked into a view first, so out is assigned only after all 15 columns have
  // passed.
  InvoiceRowView view;
  TRY(map_invoice_row(row, view));
  out = InvoiceRow{std::string(view.id),      owned(view.invoice_number), std::string(view.source),
                   owned(view.invoice_type),  owned(view.invoice_date),   owned(view.amount),
                   owned(view.tax),           owned(view.total),          owned(view.seller_name),
                   owned(view.seller_tax_id), owned(view.buyer_name),     owned(view.buyer_tax_id),
                   owned(view.items),         owned(view.remarks),        view.recognized_at};
  return {};
}

common::Result<InvoiceRow> map_invoice_row(const sqlite::Statement& row) {
  InvoiceRow out;
  TRY(map_invoice_row(row, out));
  return out;
}

// Reads straight into out, so on an error the fields before the failing column are already
// overwritten.
common::Result<void> map_invoice_file_row(const sqlite::Statement& row, InvoiceFileRow& out) {
  TRY(read_text(row, 0, out.id));
  TRY(read_text(row, 1, out.file_path));
  TRY(read_text(row, 2, out.file_name));
  TRY(read_int(row, 3, out.file_size));
  TRY(read_text(row, 4, out.status));
  TRY(read_opt_text(row, 5, out.error_message));
  TRY(read_int(row, 6, out.created_at));
  TRY(read_int(row, 7, out.updated_at));
  return {};
}

common::Result<InvoiceFileRow> map_invoice_file_row(const sqlite::Statement& row) {
  InvoiceFileRow out;
  TRY(map_invoice_file_row(row, out));
  return out;
}

std::vector<std::pair<std::uint32_t, std::uint64_t>> collect_processed_keys(sqlite::Statement& rows) {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> pairs;
  while (true) {
    auto more = rows.step();
    // The loop ends both when step reports no more rows and when step itself fails.
    if (!more || !*more) break;
    if (rows.column_type(0) != SQLITE_INTEGER || rows.column_type(1) != SQLITE_INTEGER) continue;
    std::int64_t uid = rows.column_int64(0);
    std::int64_t index = rows.column_int64(1);
    // Rows with a non-integer column, a uid outside 0 to 4294967295 or a negative index are
    // skipped; e.g. uid -1 or 4294967296 never appears in the result.
    if (uid < 0 || uid > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()) || index < 0) continue;
    pairs.emplace_back(static_cast<std::uint32_t>(uid), static_cast<std::uint64_t>(index));
  }
  return pairs;
}

std::vector<std::string> collect_invoice_numbers(sqlite::Statement& rows) {
  std::vector<std::string> numbers;
  while (true) {
    auto more = rows.step();
    if (!more || !*more) break;
    std::string number;
    // Rows whose first column is not well-formed UTF-8 TEXT, NULL included, are left out.
    if (read_text(rows, 0, number)) numbers.push_back(std::move(number));
  }
  return numbers;
}

// Streams the array straight into out; first turns false only after a number has been written, so
// skipped rows leave no stray comma.
void append_invoice_numbers_json(std::string& out, sqlite::Statement& rows) {
  out += '[';
  bool first = true;
  while (true) {
    auto more = rows.step();
    if (!more || !*more) break;
    std::string_view number;
    if (!read_text_view(rows, 0, number)) continue;
    if (!first) out += ',';
    common::append_json_string(out, number);
    first = false;
  }
  out += ']';
}

// Example: the single pair (7, 2) gives [[7,2]]; no pairs give [].
std::string processed_pairs_to_json(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& pairs) {
  std::string out = "[";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += ',';
    fmt::format_to(std::back_inserter(out), "[{},{}]", pairs[i].first, pairs[i].second);
  }
  out += ']';
  return out;
}

// Each text is escaped by append_json_string; no texts give [].
std::string texts_to_json(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    common::append_json_string(out, texts[i]);
  }
  out += ']';
  return out;
}

}  // namespace kestrix::store
