// Reading a command's named arguments out of the page's argument object.
//
// Each reader answers the value, or nothing after recording why; once one
// argument has failed, later reads answer nothing without looking, so the
// first failing key (in the order the command reads them) is the one named.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrix {

class Args {
 public:
  // The object must outlive the reader.
  Args(std::string command, const nlohmann::json& object) : command_(std::move(command)), object_(object) {}
  Args(std::string command, nlohmann::json&& object) = delete;

  std::optional<std::string> text(const char* key);
  std::optional<std::uint16_t> u16(const char* key);
  std::optional<std::uint32_t> u32(const char* key);
  std::optional<std::uint64_t> u64(const char* key);
  // Absent or null read as none.
  std::optional<std::optional<std::string>> optional_text(const char* key);
  std::optional<std::optional<std::vector<std::string>>> optional_text_list(const char* key);

  bool failed() const { return failed_; }
  // "invalid args `KEY` for command `NAME`: " + the cause.
  const std::string& error() const { return error_; }

 private:
  const nlohmann::json* lookup(const char* key);
  std::optional<std::uint64_t> unsigned_int(const char* key, std::uint64_t max, const char* type_name);
  void fail(const char* key, const std::string& cause);

  std::string command_;
  const nlohmann::json& object_;
  bool failed_ = false;
  std::string error_;
};

// The JSON reader's description of a value, as its type errors name it:
// "integer `5`", "string \"a\"", "null", "sequence", ...
std::string describe_json_value(const nlohmann::json& value);

}  // namespace kestrix
