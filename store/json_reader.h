// Schema-driven reading of records from JSON text, on nlohmann's SAX parser.
//
// A record is described by a table of fields; the reader takes it as an
// object (keys compared exactly, unknown keys skipped with their values,
// duplicates refused, the first missing required field named) or as an array
// holding one value per field in field order. Every error is one text: the
// reader's message, then " at line L column C", where the position is the
// place just after the last byte the reader took in before it saw the fault
// (lines from 1, columns counted in bytes from 1; column 0 when nothing of
// the line was taken yet).
//
// Thread-safety: the functions keep no state between calls.
#pragma once

#include "common/result.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrix::store::json {

enum class FieldKind : std::uint8_t {
  Text,     // required JSON string
  OptText,  // absent or null = none, else a JSON string
  Money,    // key required; any JSON value, kept as text (null = none)
  I64,      // required JSON integer within the signed 64-bit range
  OptI64,   // absent or null = none, else as I64
  U32,      // required JSON integer from 0 to 4294967295
  U64,      // required JSON integer from 0 up
};

struct FieldSpec {
  std::string_view name;
  FieldKind kind;
};

struct RecordSpec {
  std::string_view name;  // "InvoiceRow": messages say "struct InvoiceRow"
  std::span<const FieldSpec> fields;
};

// One field's value once read: none, a text, or an integer (I64 and OptI64
// as int64_t, U32 and U64 as uint64_t).
using FieldValue = std::variant<std::monostate, std::string, std::int64_t, std::uint64_t>;

// Called once per complete record, in document order, with one value per
// field of the RecordSpec. The values may be moved from.
using RecordSink = std::function<void(std::vector<FieldValue>& values)>;

// Nesting deeper than this many arrays and objects (the record itself and
// the surrounding list included) is refused.
inline constexpr int kMaxDepth = 128;

// Exactly one record.
common::Result<void> read_record(std::string_view text, const RecordSpec& spec, const RecordSink& sink);
// A JSON array of records. The sink may see some records before an error in
// a later one is found; callers keep nothing unless the whole read succeeds.
common::Result<void> read_record_list(std::string_view text, const RecordSpec& spec, const RecordSink& sink);

// A number of a money field as its text keeps it (nlohmann's shortest
// round-trip spelling).
std::string float_text(double value);

// " at line L column C" for the position after `consumed` bytes of text.
std::string position_suffix(std::string_view text, std::size_t consumed);

}  // namespace kestrix::store::json
