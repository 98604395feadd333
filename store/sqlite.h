// A thin RAII layer over the SQLite C API: a connection and its prepared
// statements. Errors come back as Result with SQLite's own message text,
// which is what the commands show the user.
//
// Ownership: a Statement borrows its Connection and must not outlive it.
// Thread-safety: none of its own. Connections are opened without SQLite's
// per-connection mutex, so the caller must serialise every use (DbState's
// lock does).
#pragma once

#include "common/result.h"

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix::store::sqlite {

class Statement;

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  static common::Result<Connection> open(const std::string& path, int flags);

  bool is_open() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }

  common::Result<void> set_busy_timeout(int milliseconds);
  // Runs statements separated by ";" (no parameters); rows are discarded.
  // Statements before a failing one stay done.
  common::Result<void> exec(const std::string& sql);
  common::Result<Statement> prepare(std::string_view sql);
  // A query whose first row's first column is read as a signed 64-bit
  // integer; a query that yields no row is an error.
  common::Result<std::int64_t> query_int64(std::string_view sql);

  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // True while a transaction is open (autocommit off).
  bool in_transaction() const;
  std::string last_error() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Bound values are copied only where noted: text binds borrow the bytes,
  // which must stay alive until the statement is reset or stepped to its end.
  common::Result<void> bind_text(int index, std::string_view text);
  common::Result<void> bind_text(int index, const std::optional<std::string>& text);
  common::Result<void> bind_int64(int index, std::int64_t value);
  common::Result<void> bind_int64(int index, const std::optional<std::int64_t>& value);
  common::Result<void> bind_null(int index);
  // Copies the value (any storage class) from another statement's column.
  common::Result<void> bind_value(int index, const sqlite3_value* value);

  // true: a row is ready; false: the statement has run to its end.
  common::Result<bool> step();
  // Steps to the end, ignoring any rows.
  common::Result<void> run();
  // Ready to run again with new bindings; clears the bindings too.
  void reset();

  int column_count() const;
  int column_type(int column) const;  // SQLITE_INTEGER, SQLITE_TEXT, ...
  std::string_view column_text(int column) const;
  std::int64_t column_int64(int column) const;
  const sqlite3_value* column_value(int column) const;
  std::string column_name(int column) const;

  // SQLite's primary result code of the last failed step (0 when none).
  int last_code() const { return last_code_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  common::Result<void> check_bind(int rc);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  int last_code_ = 0;
};

// An identifier as a double-quoted SQL name, quotes doubled, for names that
// come from the database itself (never from outside input).
std::string quote_identifier(std::string_view name);

}  // namespace kestrix::store::sqlite
