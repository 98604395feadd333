/*
 * Reads one command's named arguments out of a JSON object and turns each into a typed value or a
 * recorded error. Every public reader starts by checking `failed_`, finds the key through
 * `lookup`, checks the JSON type and, if it does not match, calls `fail`. `fail` sets the sticky
 * flag and builds the error text. After the first failure, every later read returns nothing at
 * once. `describe_json_value` supplies the wording that names the offending value inside that
 * text.
 */
#include "core/args.h"

#include <limits>

namespace kestrix {

namespace {

// Builds a type error such as "invalid type: integer `5`, expected a string".
std::string invalid_type(const nlohmann::json& found, const char* expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + expected;
}

}  // namespace

std::string describe_json_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    // A float whose dump has no '.', 'e' or 'E' gets ".0" appended, so the text still reads as
    // floating point.
    case nlohmann::json::value_t::number_float: {
      std::string text = v.dump();
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case nlohmann::json::value_t::string:
      // Dumps with the quotes and escapes kept, and with invalid UTF-8 replaced rather than thrown
      // on, so describing a bad string never fails itself.
      return "string " + v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Overwrites `error_`; the readers check `failed_` before reaching here, so only the first
// failure's text is kept.
void Args::fail(const char* key, const std::string& cause) {
  failed_ = true;
  error_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + cause;
}

// When the argument value is not an object, every key reads as absent: required readers then
// report a missing key, and optional readers answer none.
const nlohmann::json* Args::lookup(const char* key) {
  if (failed_) return nullptr;
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

std::optional<std::string> Args::text(const char* key) {
  if (failed_) return std::nullopt;
  const nlohmann::json* v = lookup(key);
  if (!v) {
    // For example, a missing "path" on command "x" yields "invalid args `path` for command `x`:
    // command x missing required key path".
    fail(key, "command " + command_ + " missing required key " + key);
    return std::nullopt;
  }
  if (!v->is_string()) {
    fail(key, invalid_type(*v, "a string"));
    return std::nullopt;
  }
  return v->get<std::string>();
}

// Accepts only JSON integers: 5.0 is a type error even though its value fits.
std::optional<std::uint64_t> Args::unsigned_int(const char* key, std::uint64_t max, const char* type_name) {
  if (failed_) return std::nullopt;
  const nlohmann::json* v = lookup(key);
  if (!v) {
    fail(key, "command " + command_ + " missing required key " + key);
    return std::nullopt;
  }
  if (v->is_number_integer()) {  // signed or unsigned storage alike
    // The signed check comes first, because reading -1 as unsigned would wrap to a huge number. A
    // value of -1, or 70000 for u16, fails with "invalid value: integer `-1`, expected u16".
    if (v->is_number_unsigned() || v->get<std::int64_t>() >= 0) {
      std::uint64_t n = v->get<std::uint64_t>();
      if (n <= max) return n;
    }
    fail(key, "invalid value: " + describe_json_value(*v) + ", expected " + type_name);
    return std::nullopt;
  }
  fail(key, invalid_type(*v, type_name));
  return std::nullopt;
}

std::optional<std::uint16_t> Args::u16(const char* key) {
  auto v = unsigned_int(key, std::numeric_limits<std::uint16_t>::max(), "u16");
  if (!v) return std::nullopt;
  // The `max` bound in `unsigned_int` keeps this narrowing cast lossless.
  return static_cast<std::uint16_t>(*v);
}

std::optional<std::uint32_t> Args::u32(const char* key) {
  auto v = unsigned_int(key, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint64_t> Args::u64(const char* key) {
  return unsigned_int(key, std::numeric_limits<std::uint64_t>::max(), "u64");
}

// The outer nullopt means failure; an engaged but empty inner value means the key was absent or
// null.
std::optional<std::optional<std::string>> Args::optional_text(const char* key) {
  if (failed_) return std::nullopt;
  const nlohmann::json* v = lookup(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) {
    fail(key, invalid_type(*v, "a string"));
    return std::nullopt;
  }
  return std::optional<std::string>(v->get<std::string>());
}

std::optional<std::optional<std::vector<std::string>>> Args::optional_text_list(const char* key) {
  if (failed_) return std::nullopt;
  const nlohmann::json* v = lookup(key);
  if (!v || v->is_null()) return std::optional<std::vector<std::string>>();
  if (!v->is_array()) {
    fail(key, invalid_type(*v, "a sequence"));
    return std::nullopt;
  }
  std::vector<std::string> out;
  out.reserve(v->size());
  // One non-string item fails the whole key, and the error describes that item rather than the
  // list.
  for (const auto& item : *v) {
    if (!item.is_string()) {
      fail(key, invalid_type(item, "a string"));
      return std::nullopt;
    }
    out.push_back(item.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

}  // namespace kestrix
