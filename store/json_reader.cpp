/*
 * Reads records described by a RecordSpec out of JSON text by driving nlohmann's SAX parser with a
 * Handler. read() first rejects a leading byte order mark, then feeds the text through
 * TrackingIterator, which records in a shared Cursor how far the lexer has read, so both
 * Handler::fail and parse_error can add a line and column. At the start of each value, next_target
 * decides from the stack of open container frames where it belongs: the outer list, a record, one
 * of its fields, a skipped value, or the captured text of a money field. Each finished record goes
 * to the sink before the next one begins.
 */
#include "store/json_reader.h"

#include "common/json_text.h"
#include "common/utf8.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cstddef>
#include <iterator>
#include <limits>
#include <optional>

namespace kestrix::store::json {

namespace {

// nlohmann's SAX events carry no position, so the input runs through an
// iterator that records how far the lexer has pulled. The lexer takes in
// exactly the bytes of each token, except after a number, where it has
// looked at one byte more (or hit the end) before reporting it.
struct Cursor {
  const char* begin = nullptr;
  const char* end = nullptr;
  // One past the last byte the lexer has pulled; fail turns it into the reported position.
  const char* pos = nullptr;
  // Set once the lexer has compared against the end, which means a number that ends the text had
  // no byte read after it, so fail must not step back over one.
  bool end_seen = false;
};

class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* p, Cursor* cursor) : p_(p), cursor_(cursor) {}

  reference operator*() const { return *p_; }
  TrackingIterator& operator++() {
    ++p_;
    cursor_->pos = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  // The adapter compares against the end before every byte it takes; a
  // comparison that finds the end is the lexer reading past the last byte.
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) {
    bool same = a.p_ == b.p_;
    if (same && a.cursor_ && a.p_ == a.cursor_->end) a.cursor_->end_seen = true;
    return same;
  }
  friend bool operator!=(const TrackingIterator& a, const TrackingIterator& b) { return !(a == b); }

 private:
  const char* p_ = nullptr;
  Cursor* cursor_ = nullptr;
};

std::string integer_text(std::int64_t v) { return fmt::format("{}", v); }
std::string integer_text(std::uint64_t v) { return fmt::format("{}", v); }

std::string json_quoted(std::string_view s) {
  std::string out;
  common::append_json_string(out, s);
  return out;
}

// Only OptText and OptI64 may be left out of an object; a Money key must be present even though
// its value may be null.
bool is_required(FieldKind kind) { return kind != FieldKind::OptText && kind != FieldKind::OptI64; }

// The word after "expected" in type and value errors, e.g. "invalid type: null, expected a string"
// for a Text field.
const char* expected_of(FieldKind kind) {
  switch (kind) {
    case FieldKind::Text:
    case FieldKind::OptText:
      return "a string";
    case FieldKind::Money:
      return "any value";
    case FieldKind::I64:
    case FieldKind::OptI64:
      return "i64";
    case FieldKind::U32:
      return "u32";
    case FieldKind::U64:
      return "u64";
  }
  return "a value";
}

// The message part of one of nlohmann's exceptions, without its
// "[json.exception...]" tag and its own position (we add ours).
std::string library_message(const std::string& what) {
  std::string_view text = what;
  if (auto close = text.find("] "); close != std::string_view::npos && !text.empty() && text.front() == '[') {
    text.remove_prefix(close + 2);
  }
  if (text.starts_with("parse error")) {
    if (auto colon = text.find(": "); colon != std::string_view::npos) text.remove_prefix(colon + 2);
  }
  return std::string(text);
}

// Bytes that are not well-formed UTF-8 spelled as \xNN.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = common::utf8_sequence_length(text, i);
    if (n == 0) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[i]));
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

enum class Shape { One, List };

// nlohmann's SAX interface: every event answers false to stop the parse, with error_ already set
// by fail or parse_error. State is the stack_ of open containers, the values_ and seen_ of the
// current record, and capture_ for a money field's nested value.
class Handler {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  Handler(std::string_view text, Cursor& cursor, const RecordSpec& spec, Shape shape, const RecordSink& sink)
      : text_(text), cursor_(cursor), spec_(spec), shape_(shape), sink_(sink) {
    // Sized once per read; begin_record clears the slots instead of resizing, so every record
    // handed to the sink has exactly one value per field, which consumers index by position.
    values_.resize(spec_.fields.size());
  }

  const std::string& error() const { return error_; }

  // --- SAX events ---------------------------------------------------------

  bool null() { return scalar(Scalar{Scalar::Null}); }
  bool boolean(bool v) { return scalar(Scalar{Scalar::Bool, v}); }
  bool number_integer(number_integer_t v) {
    Scalar s{Scalar::Int};
    s.i = v;
    return scalar(s);
  }
  bool number_unsigned(number_unsigned_t v) {
    Scalar s{Scalar::Uint};
    s.u = v;
    return scalar(s);
  }
  bool number_float(number_float_t v, const string_t&) {
    Scalar s{Scalar::Float};
    s.f = v;
    return scalar(s);
  }
  // The pointer targets the library's own string for this event, so assign can move it into a
  // field instead of copying it.
  bool string(string_t& v) {
    Scalar s{Scalar::String};
    s.s = &v;
    return scalar(s);
  }
  bool binary(binary_t&) { return fail("unexpected binary value", false); }

  bool start_object(std::size_t) { return start_container(true); }
  bool start_array(std::size_t) { return start_container(false); }
  bool end_object() { return end_container(); }
  bool end_array() { return end_container(); }

  bool key(string_t& name) {
    Frame& top = stack_.back();
    switch (top.kind) {
      case Frame::RecordObject: {
        // Keys are compared exactly against each field name in turn; an unknown key leaves
        // pending_ at -1 so its value is skipped. Only known fields are checked for duplicates, so
        // a repeated unknown key passes.
        pending_ = -1;
        for (std::size_t i = 0; i < spec_.fields.size(); ++i) {
          if (spec_.fields[i].name == name) {
            if (seen_[i]) return fail(fmt::format("duplicate field `{}`", spec_.fields[i].name), false);
            seen_[i] = true;
            pending_ = static_cast<int>(i);
            break;
          }
        }
        return true;
      }
      // The key is written again through append_json_string, so the captured text is compact JSON
      // however the key was escaped in the input.
      case Frame::CaptureObject:
        if (!top.first) capture_ += ',';
        top.first = false;
        common::append_json_string(capture_, name);
        capture_ += ':';
        return true;
      default:
        return true;  // inside a skipped object
    }
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // The lexer counts the end of input as one more byte read.
    std::size_t consumed = position > text_.size() ? text_.size() : position;
    // The library quotes the bytes it choked on, which may be any bytes;
    // the message itself must stay valid UTF-8 to travel as a JSON string.
    error_ = printable(library_message(ex.what())) + position_suffix(text_, consumed);
    return false;
  }

 private:
  // One reported value; kind says which member holds it. s points at the parser's string and is
  // used only during the event that reported it.
  struct Scalar {
    enum Kind { Null, Bool, Int, Uint, Float, String } kind;
    bool b = false;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0;
    std::string* s = nullptr;
  };

  // List is the outer array of read_record_list; RecordObject and RecordArray are a record in its
  // two shapes; Skip covers everything under an unknown key or past the last field of an array
  // record; the Capture kinds are a money field's nested value and what lies inside it.
  struct Frame {
    enum Kind { List, RecordObject, RecordArray, Skip, CaptureObject, CaptureArray } kind;
    bool first = true;  // captures: no value written yet at this level
  };

  // Where the value that starts now belongs.
  struct Target {
    enum Kind { List, Record, Field, Skip, Capture } kind;
    int field = -1;
  };

  // Must run exactly once at the start of each value, scalar or container, because it has side
  // effects: it counts the elements of an array record and writes the comma between captured array
  // elements.
  Target next_target() {
    if (stack_.empty()) return {shape_ == Shape::List ? Target::List : Target::Record};
    Frame& top = stack_.back();
    switch (top.kind) {
      case Frame::List:
        return {Target::Record};
      case Frame::RecordObject:
        if (pending_ >= 0) return {Target::Field, pending_};
        return {Target::Skip};
      case Frame::RecordArray: {
        // Every element is counted, surplus ones too, so end_container reports the real length;
        // e.g. three elements against a two-field spec named Key give "invalid length 3, expected
        // struct Key with 2 elements".
        std::size_t index = array_count_++;
        if (index < spec_.fields.size()) return {Target::Field, static_cast<int>(index)};
        return {Target::Skip};
      }
      case Frame::Skip:
        return {Target::Skip};
      case Frame::CaptureObject:
      case Frame::CaptureArray:
        // Arrays separate their values here; objects did it at the key.
        if (top.kind == Frame::CaptureArray) {
          if (!top.first) capture_ += ',';
          top.first = false;
        }
        return {Target::Capture};
    }
    return {Target::Skip};
  }

  // Strings are shown requoted, e.g. the string abc as string "abc"; both integer kinds read
  // "integer", as in "integer `-5`".
  std::string describe(const Scalar& s) const {
    switch (s.kind) {
      case Scalar::Null:
        return "null";
      case Scalar::Bool:
        return fmt::format("boolean `{}`", s.b ? "true" : "false");
      case Scalar::Int:
        return fmt::format("integer `{}`", s.i);
      case Scalar::Uint:
        return fmt::format("integer `{}`", s.u);
      case Scalar::Float:
        return fmt::format("floating point `{}`", float_text(s.f));
      case Scalar::String:
        return "string " + json_quoted(*s.s);
    }
    return "value";
  }

  std::string record_expectation() const { return fmt::format("struct {}", spec_.name); }

  bool scalar(const Scalar& s) {
    // number marks values the lexer reports only after reading one byte past them. Example: in
    // {"uid":-5} against a U32 field, the closing brace has been pulled when -5 arrives, so pos is
    // 10; fail steps back to column 9, just after the 5.
    bool number = s.kind == Scalar::Int || s.kind == Scalar::Uint || s.kind == Scalar::Float;
    Target t = next_target();
    switch (t.kind) {
      case Target::List:
        return fail(fmt::format("invalid type: {}, expected a sequence", describe(s)), number);
      case Target::Record:
        // A bare scalar where the record should start, e.g. read_record on the text 5, gives
        // "invalid type: integer `5`, expected struct N"; end_seen is already set there, so the
        // column stays 1.
        return fail(fmt::format("invalid type: {}, expected {}", describe(s), record_expectation()), number);
      case Target::Skip:
        return true;
      case Target::Capture:
        append_scalar(capture_, s);
        return true;
      case Target::Field:
        return assign(static_cast<std::size_t>(t.field), s, number);
    }
    return true;
  }

  // Writes a scalar back as compact JSON, both inside captures and for a money field given as a
  // bare value, so 12.5 is kept as the text 12.5 and true as true.
  static void append_scalar(std::string& out, const Scalar& s) {
    switch (s.kind) {
      case Scalar::Null:
        out += "null";
        break;
      case Scalar::Bool:
        out += s.b ? "true" : "false";
        break;
      case Scalar::Int:
        out += integer_text(s.i);
        break;
      case Scalar::Uint:
        out += integer_text(s.u);
        break;
      case Scalar::Float:
        out += float_text(s.f);
        break;
      case Scalar::String:
        common::append_json_string(out, *s.s);
        break;
    }
  }

  bool wrong_type(std::size_t field, const std::string& found, bool number) {
    return fail(fmt::format("invalid type: {}, expected {}", found, expected_of(spec_.fields[field].kind)), number);
  }
  // Only numbers out of range reach this, so the position always steps back over the byte read
  // after them.
  bool wrong_value(std::size_t field, const Scalar& s) {
    return fail(fmt::format("invalid value: {}, expected {}", describe(s), expected_of(spec_.fields[field].kind)),
                true);
  }

  bool assign(std::size_t field, const Scalar& s, bool number) {
    FieldValue& slot = values_[field];
    // OptText and OptI64 take null and otherwise fall through to the checks of their required
    // forms. nlohmann reports non-negative integers as unsigned, so for I64 a Uint above
    // 9223372036854775807 is refused as a value, while for U32 and U64 an Int is always negative.
    switch (spec_.fields[field].kind) {
      case FieldKind::OptText:
        if (s.kind == Scalar::Null) {
          slot = std::monostate{};
          return true;
        }
        [[fallthrough]];
      case FieldKind::Text:
        if (s.kind != Scalar::String) return wrong_type(field, describe(s), number);
        slot = std::move(*s.s);
        return true;
      case FieldKind::Money:
        // Money takes any value: a string is kept without its quotes, and every other scalar as
        // its JSON text.
        if (s.kind == Scalar::Null) {
          slot = std::monostate{};
        } else if (s.kind == Scalar::String) {
          slot = std::move(*s.s);
        } else {
          std::string text;
          append_scalar(text, s);
          slot = std::move(text);
        }
        return true;
      case FieldKind::OptI64:
        if (s.kind == Scalar::Null) {
          slot = std::monostate{};
          return true;
        }
        [[fallthrough]];
      case FieldKind::I64:
        if (s.kind == Scalar::Int) {
          slot = s.i;
          return true;
        }
        if (s.kind == Scalar::Uint) {
          if (s.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return wrong_value(field, s);
          slot = static_cast<std::int64_t>(s.u);
          return true;
        }
        return wrong_type(field, describe(s), number);
      case FieldKind::U32:
      case FieldKind::U64:
        if (s.kind == Scalar::Uint) {
          // Example: 4294967296 in a U32 field gives "invalid value: integer `4294967296`,
          // expected u32"; the same number is accepted in a U64 field.
          if (spec_.fields[field].kind == FieldKind::U32 && s.u > std::numeric_limits<std::uint32_t>::max()) {
            return wrong_value(field, s);
          }
          slot = s.u;
          return true;
        }
        if (s.kind == Scalar::Int) return wrong_value(field, s);  // negative
        return wrong_type(field, describe(s), number);
    }
    return true;
  }

  bool start_container(bool object) {
    // depth_ rises before the check and before next_target runs, so the 129th nested array or
    // object is refused.
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", false);
    const char* found = object ? "map" : "sequence";
    Target t = next_target();
    switch (t.kind) {
      case Target::List:
        if (object) return fail(fmt::format("invalid type: {}, expected a sequence", found), false);
        stack_.push_back({Frame::List});
        return true;
      case Target::Record:
        begin_record();
        stack_.push_back({object ? Frame::RecordObject : Frame::RecordArray});
        return true;
      case Target::Skip:
        stack_.push_back({Frame::Skip});
        return true;
      case Target::Capture:
        capture_ += object ? '{' : '[';
        stack_.push_back({object ? Frame::CaptureObject : Frame::CaptureArray});
        return true;
      case Target::Field:
        // Only a money field may hold an array or object; its text is rebuilt in capture_ until
        // the matching close, and capture_field_ remembers which slot receives it.
        if (spec_.fields[static_cast<std::size_t>(t.field)].kind != FieldKind::Money) {
          return wrong_type(static_cast<std::size_t>(t.field), found, false);
        }
        capture_.clear();
        capture_field_ = t.field;
        capture_ += object ? '{' : '[';
        stack_.push_back({object ? Frame::CaptureObject : Frame::CaptureArray});
        return true;
    }
    return true;
  }

  // Pops the frame this close ends. A capture is stored only when its outermost container closes,
  // which is when the frame left on top is no longer a capture frame.
  bool end_container() {
    --depth_;
    Frame top = stack_.back();
    stack_.pop_back();
    switch (top.kind) {
      case Frame::List:
      case Frame::Skip:
        return true;
      case Frame::CaptureObject:
      case Frame::CaptureArray:
        capture_ += top.kind == Frame::CaptureObject ? '}' : ']';
        if (stack_.empty() ||
            (stack_.back().kind != Frame::CaptureObject && stack_.back().kind != Frame::CaptureArray)) {
          values_[static_cast<std::size_t>(capture_field_)] = std::move(capture_);
          capture_.clear();
        }
        return true;
      case Frame::RecordObject:
        // Missing fields are found only at the closing brace, so the position points after it; the
        // first required field in spec order is named.
        for (std::size_t i = 0; i < spec_.fields.size(); ++i) {
          if (!seen_[i] && is_required(spec_.fields[i].kind)) {
            return fail(fmt::format("missing field `{}`", spec_.fields[i].name), false);
          }
        }
        // The sink may move values out; begin_record clears them before the next record.
        sink_(values_);
        return true;
      case Frame::RecordArray:
        // An array record must hold exactly one element per field, whether it is short or long.
        if (array_count_ != spec_.fields.size()) {
          return fail(fmt::format("invalid length {}, expected {} with {} elements", array_count_, record_expectation(),
                                  spec_.fields.size()),
                      false);
        }
        sink_(values_);
        return true;
    }
    return true;
  }

  // values_ and seen_ are reused for each record of a list, so every slot is cleared; a slot never
  // assigned stays monostate, which is how an absent optional field reads as none.
  void begin_record() {
    for (auto& v : values_) v = std::monostate{};
    seen_.assign(spec_.fields.size(), false);
    pending_ = -1;
    array_count_ = 0;
  }

  // Records the error at the current position. A number was reported after
  // the lexer had looked one byte beyond it, unless it ran into the end.
  bool fail(std::string message, bool after_number) {
    // The handler returns false straight after this, stopping the parse, so error_ holds the first
    // fault found.
    std::size_t consumed = static_cast<std::size_t>(cursor_.pos - cursor_.begin);
    if (after_number && !cursor_.end_seen && consumed > 0) --consumed;
    error_ = std::move(message) + position_suffix(text_, consumed);
    return false;
  }

  std::string_view text_;
  Cursor& cursor_;
  const RecordSpec& spec_;
  Shape shape_;
  const RecordSink& sink_;

  std::vector<Frame> stack_;
  int depth_ = 0;

  // The record being read (records never nest, so one is enough).
  std::vector<FieldValue> values_;
  std::vector<bool> seen_;
  int pending_ = -1;  // field named by the last key, -1 for an unknown key
  std::size_t array_count_ = 0;

  std::string capture_;  // compact text of a money field's array or object
  int capture_field_ = -1;

  std::string error_;
};

// shape decides whether the top-level value must be an array of records or a single record.
common::Result<void> read(std::string_view text, const RecordSpec& spec, Shape shape, const RecordSink& sink) {
  // nlohmann quietly skips a leading byte order mark; JSON text here may
  // only start with blanks before its value.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return common::make_error("syntax error while parsing value - byte order mark not allowed" +
                              position_suffix(text, 1));
  }
  // pos starts at the first byte, so a fault found before any byte is pulled reports column 0.
  Cursor cursor{text.data(), text.data() + text.size(), text.data(), false};
  Handler handler(text, cursor, spec, shape, sink);
  // Both iterators share the one Cursor, so comparisons against last can set end_seen.
  TrackingIterator first(cursor.begin, &cursor);
  TrackingIterator last(cursor.end, &cursor);
  // Strict mode fails on anything but whitespace after the value; the last argument leaves
  // comments disallowed.
  bool ok = nlohmann::json::sax_parse(first, last, &handler, nlohmann::json::input_format_t::json, true, false);
  if (!ok) return common::make_error(handler.error().empty() ? "invalid JSON" : handler.error());
  return {};
}

}  // namespace

common::Result<void> read_record(std::string_view text, const RecordSpec& spec, const RecordSink& sink) {
  return read(text, spec, Shape::One, sink);
}

common::Result<void> read_record_list(std::string_view text, const RecordSpec& spec, const RecordSink& sink) {
  return read(text, spec, Shape::List, sink);
}

// Used by describe and append_scalar, so messages and stored money numbers spell doubles the way
// nlohmann dumps them.
std::string float_text(double value) { return nlohmann::json(value).dump(); }

std::string position_suffix(std::string_view text, std::size_t consumed) {
  if (consumed > text.size()) consumed = text.size();
  std::string_view taken = text.substr(0, consumed);
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (taken[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format(" at line {} column {}", line, consumed - line_start);
}

}  // namespace kestrix::store::json
