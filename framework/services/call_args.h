// Reading a service call's arguments. The first failing key is reported as
// "invalid args `KEY` for command `SERVICE|OP`: " + the cause; later reads
// answer nothing once one has failed.
#pragma once

#include "framework/service.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace framework::detail {

// Reads typed fields from a call's JSON arguments and keeps only the first failure's message.
// After any failure every reader answers nothing, so a caller may read all fields and then test
// failed() once. It refers to call.args rather than copying them, so the call must outlive this
// reader.
class CallArgs {
 public:
  CallArgs(std::string_view service, const ServiceCall& call)
      : key_(std::string(service) + "|" + call.op), args_(call.args) {}

  // A required text: a missing key or a value that is not a string fails.
  std::optional<std::string> text(const char* key) {
    const nlohmann::json* v = lookup(key, true);
    if (!v) return std::nullopt;
    if (!v->is_string()) return fail(key, "expected a string"), std::nullopt;
    return v->get<std::string>();
  }
  // Absent or null: none.
  std::optional<std::optional<std::string>> optional_text(const char* key) {
    // An outer none means a failure; an inner none means the key is absent or null.
    const nlohmann::json* v = lookup(key, false);
    // lookup answers null both for an absent key and for a failure, so failed_ tells the two
    // apart.
    if (failed_) return std::nullopt;
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return fail(key, "expected a string"), std::nullopt;
    return std::optional<std::string>(v->get<std::string>());
  }
  std::optional<bool> flag(const char* key, bool fallback) {
    const nlohmann::json* v = lookup(key, false);
    if (failed_) return std::nullopt;
    if (!v || v->is_null()) return fallback;
    if (!v->is_boolean()) return fail(key, "expected a boolean"), std::nullopt;
    return v->get<bool>();
  }
  std::optional<std::uint64_t> id(const char* key) {
    const nlohmann::json* v = lookup(key, true);
    if (!v) return std::nullopt;
    // Only JSON integers pass: -1 fails, and so does 1.0, which is not stored as an integer.
    if (!v->is_number_integer() || (!v->is_number_unsigned() && v->get<std::int64_t>() < 0))
      return fail(key, "expected a non-negative integer"), std::nullopt;
    return v->get<std::uint64_t>();
  }
  // Any JSON value; absent reads as null when !required.
  std::optional<nlohmann::json> any(const char* key, bool required) {
    const nlohmann::json* v = lookup(key, required);
    if (failed_) return std::nullopt;
    // The value is copied; an absent optional key reads as JSON null.
    return v ? *v : nlohmann::json();
  }

  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  const nlohmann::json* lookup(const char* key, bool required) {
    if (failed_) return nullptr;
    // Arguments that are not an object fail even for an optional key.
    if (!args_.is_object()) return fail(key, "the arguments are not an object"), nullptr;
    auto it = args_.find(key);
    if (it == args_.end()) {
      if (required) fail(key, std::string("missing field `") + key + "`");
      return nullptr;
    }
    return &*it;
  }
  void fail(const char* key, const std::string& cause) {
    // The first failure's message is kept; later failures change nothing.
    if (failed_) return;
    failed_ = true;
    error_ = std::string("invalid args `") + key + "` for command `" + key_ + "`: " + cause;
  }

  std::string key_;
  const nlohmann::json& args_;
  bool failed_ = false;
  std::string error_;
};

}  // namespace framework::detail
