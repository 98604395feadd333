// Result<T>: a value or an error text. Fallible calls inside the core answer
// this instead of throwing across module boundaries; the error text is what
// the user eventually sees, so it carries its context ("what failed: why").
//
// TRY(expr) passes a failure on: it evaluates expr (a Result<T>) once; on
// failure the enclosing function returns the error, which converts to any
// Result it answers; otherwise TRY yields the value (nothing for
// Result<void>). A function using it must name its Result return type, a
// lambda too.
//
// It stands as a statement of its own, or as a whole initializer, an
// argument in parentheses, a condition, or an operand of these. When TRY
// returns, GCC 12 and Clang 14 leave undestroyed what a braced list (an
// aggregate's members, a std::initializer_list's elements, nlohmann::json's
// nested pairs) or a lambda's init-captures have already built. So TRY never
// stands inside a braced list (aggregate or constructor brace-init,
// std::initializer_list, nlohmann::json's nested braces), a lambda's
// captures, a constructor's initializer list, or a conditional expression
// ?: (where its return hides in one arm). A lambda's body is a function of
// its own, wherever the lambda sits. tools/try_check, run by scripts/test,
// refuses these; it cannot tell an aggregate initialized with parentheses,
// which GCC leaks too, from a constructor call.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <variant>

namespace common {

struct Error {
  std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(data_).message; }

 private:
  std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  bool failed_ = false;
};

namespace detail {

template <typename T>
T take_value(Result<T>&& result) {
  return std::move(result).value();
}
inline void take_value(Result<void>&&) {}

}  // namespace detail

// A GNU statement expression (GCC and Clang, the two compilers the project
// builds with) rather than a pair of statements: it can stand where the
// value is wanted, so a step reads "auto stmt = TRY(db.prepare(...));"
// instead of declaring a Result and testing it on a line of its own.
#define TRY(expr)                                                       \
  ({                                                                    \
    auto try_result_ = (expr);                                          \
    if (!try_result_.ok()) return ::common::Error{try_result_.error()}; \
    ::common::detail::take_value(std::move(try_result_));               \
  })

// What every application command answers: a JSON value that resolves the
// page's call, or an error text that rejects it.
using CommandResult = Result<nlohmann::json>;

}  // namespace common
