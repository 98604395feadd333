/*
 * Wraps the SQLite C API in two move-only owners: Connection holds the sqlite3 handle and closes
 * it when destroyed, and Statement holds one prepared statement and finalizes it, with a
 * moved-from object left empty. Statement also keeps the connection's handle, so its errors can
 * read that connection's message. Each failure becomes a common error carrying SQLite's text, plus
 * the operating system's reason for I/O and disk-full errors. A failed step records its primary
 * result code for callers such as the schema migration, and reset clears that code together with
 * the bindings.
 */
#include "store/sqlite.h"

#include "common/os_error.h"

#include <climits>
#include <cstring>
#include <string>
#include <utility>

namespace kestrix::store::sqlite {

namespace {

// SQLite's text for a failed read or write is only "disk I/O error": the
// operating system's reason, where SQLite kept one, says what is actually
// wrong (a full disk, a file too large, a failing device).
std::string message_of(sqlite3* db, std::string message) {
  if (!db) return message;
  // Masking keeps only the primary code, so extended codes also match: SQLITE_IOERR_WRITE is 778,
  // and 778 & 0xff is 10, SQLITE_IOERR.
  const int code = sqlite3_errcode(db) & 0xff;
  if (code != SQLITE_IOERR && code != SQLITE_FULL) return message;
  int os = sqlite3_system_errno(db);
  // SQLite often keeps the errno only with the database file itself.
  if (os == 0 && sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &os) != SQLITE_OK) os = 0;
  if (os == 0) return message;
  return message + ": " + common::os_error_text(os);
}

common::Error error_of(sqlite3* db) {
  // A null handle arises only when SQLite could not allocate one, so the generic out-of-memory
  // text is used.
  return common::make_error(db ? message_of(db, sqlite3_errmsg(db)) : sqlite3_errstr(SQLITE_NOMEM));
}

}  // namespace

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

common::Result<Connection> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The handle (when SQLite could allocate one) carries the detailed text.
    std::string message = db ? message_of(db, sqlite3_errmsg(db)) : sqlite3_errstr(rc);
    // SQLite may hand back a handle even when opening fails; closing it here keeps it from
    // leaking, and closing null does nothing.
    sqlite3_close_v2(db);
    return common::make_error(std::move(message));
  }
  // Extended codes stay off: messages are the plain ones either way, and the
  // primary codes are what callers compare against.
  return Connection(db);
}

common::Result<void> Connection::set_busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) return error_of(db_);
  return {};
}

common::Result<void> Connection::exec(const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message_of(db_, message ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    return common::make_error(std::move(text));
  }
  return {};
}

common::Result<Statement> Connection::prepare(std::string_view sql) {
  // SQLite takes the length as an int, so longer text would be cut short by the cast below.
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return common::make_error("statement too long");
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return error_of(db_);
  }
  if (!stmt) return common::make_error("not an SQL statement");  // only blanks or comments
  return Statement(db_, stmt);
}

common::Result<std::int64_t> Connection::query_int64(std::string_view sql) {
  auto stmt = TRY(prepare(sql));
  // A query without rows is an error rather than 0, so callers that treat a failed probe as zero
  // see it as failure.
  if (!TRY(stmt.step())) return common::make_error("query returned no rows");
  return stmt.column_int64(0);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

// Autocommit is off exactly while a transaction is open; migrate_schema uses this to decide
// whether a rollback is still needed.
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

std::string Connection::last_error() const { return db_ ? sqlite3_errmsg(db_) : "not open"; }

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), last_code_(other.last_code_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    last_code_ = other.last_code_;
  }
  return *this;
}

common::Result<void> Statement::check_bind(int rc) {
  if (rc != SQLITE_OK) return error_of(db_);
  return {};
}

common::Result<void> Statement::bind_text(int index, std::string_view text) {
  // SQLITE_STATIC means SQLite does not copy the text, so the caller's buffer must outlive every
  // step that uses this binding.
  return check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

common::Result<void> Statement::bind_text(int index, const std::optional<std::string>& text) {
  if (!text) return bind_null(index);
  return bind_text(index, std::string_view(*text));
}

common::Result<void> Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

common::Result<void> Statement::bind_int64(int index, const std::optional<std::int64_t>& value) {
  if (!value) return bind_null(index);
  return bind_int64(index, *value);
}

common::Result<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

common::Result<void> Statement::bind_value(int index, const sqlite3_value* value) {
  return check_bind(sqlite3_bind_value(stmt_, index, value));
}

common::Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Only the primary code is stored, which is what callers compare against (SQLITE_CONSTRAINT in
  // the migration).
  last_code_ = rc & 0xff;
  return error_of(db_);
}

common::Result<void> Statement::run() {
  // Every row is stepped past, so a statement that returns rows still runs to its end.
  while (TRY(step())) {
    // rows are passed over
  }
  return {};
}

void Statement::reset() {
  // Reset repeats the error of a failed step, which step has already reported, so its result is
  // not checked.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  last_code_ = 0;
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

int Statement::column_type(int column) const { return sqlite3_column_type(stmt_, column); }

std::string_view Statement::column_text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // A NULL column gives an empty view, the same as empty text; column_type tells the two apart.
  if (!text) return {};
  // The view points into SQLite's buffer and stays valid only until the statement steps again or
  // is reset.
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

const sqlite3_value* Statement::column_value(int column) const { return sqlite3_column_value(stmt_, column); }

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? name : "";
}

// Each quote is doubled: a"b becomes "a""b".
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace kestrix::store::sqlite
