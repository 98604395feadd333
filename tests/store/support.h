// Helpers shared by the store tests: a temporary data folder per test, the
// environment pointing at it, and a set-up database in it.
#pragma once

#include "framework/app_handle.h"
#include "store/statements.h"
#include "store/store.h"
#include "tests/support/child.h"
#include "tests/support/env.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace store_test {

namespace fs = std::filesystem;
using test_support::Child;

inline constexpr const char* kIdentifier = "com.kestrix.desktop";

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The whole schema of the layout before handled keys had an account, as
// that build's setup made it: the invoices statements have not changed
// since, the batch after them has.
inline std::string unscoped_keys_layout() {
  namespace sql = kestrix::store::sql;
  return std::string(sql::kCreateInvoices) + ";\n" + sql::kIndexInvoicesDate + ";\n" + sql::kIndexInvoicesSeller +
         ";\n" + sql::kIndexInvoicesType + ";\n" +
         "CREATE TABLE IF NOT EXISTS processed_emails (\n"
         "    uid INTEGER NOT NULL,\n"
         "    att_index INTEGER NOT NULL,\n"
         "    PRIMARY KEY (uid, att_index)\n"
         ");\n"
         "CREATE TABLE IF NOT EXISTS invoice_files (\n"
         "    id TEXT PRIMARY KEY,\n"
         "    file_path TEXT UNIQUE NOT NULL,\n"
         "    file_name TEXT NOT NULL,\n"
         "    file_size INTEGER NOT NULL,\n"
         "    status TEXT NOT NULL DEFAULT 'pending',\n"
         "    error_message TEXT,\n"
         "    created_at INTEGER DEFAULT (strftime('%s','now')),\n"
         "    updated_at INTEGER DEFAULT (strftime('%s','now'))\n"
         ");\n"
         "CREATE INDEX IF NOT EXISTS idx_invoice_files_status ON invoice_files(status);\n"
         "CREATE INDEX IF NOT EXISTS idx_invoice_files_created ON invoice_files(created_at DESC);\n";
}

// Points XDG_DATA_HOME, and HOME too, at a folder for the life of the
// object, so nothing a test does can reach the real user's files.
class ScopedDataHome {
 public:
  explicit ScopedDataHome(const fs::path& dir) : data_("XDG_DATA_HOME", dir.string()), home_("HOME", dir.string()) {}

 private:
  test_support::ScopedEnv data_, home_;
};

// A data folder with a set-up database and the app handle that owns it.
struct Store {
  TempDir tmp;
  std::unique_ptr<ScopedDataHome> env;
  std::unique_ptr<framework::AppHandle> app;
  std::shared_ptr<kestrix::store::DbState> state;

  fs::path data_dir() const { return tmp.path() / kIdentifier; }
  fs::path db_path() const { return data_dir() / "invoices.db"; }

  // Runs the setup hook; the standard-error lines go to `log` when given.
  common::Result<void> setup(std::string* log = nullptr) {
    env.reset();  // restore first, so a second setup saves the real values
    env = std::make_unique<ScopedDataHome>(tmp.path());
    app = std::make_unique<framework::AppHandle>(kIdentifier, 1);
    testing::internal::CaptureStderr();
    auto r = kestrix::store::setup_database(*app);
    std::string captured = testing::internal::GetCapturedStderr();
    if (log) *log = captured;
    state = app->state().get<kestrix::store::DbState>();
    return r;
  }

  kestrix::store::DbState& db() { return *state; }
};

// A second, independent connection to a database file, for looking at it
// (and preparing it) from outside the store.
class RawDb {
 public:
  explicit RawDb(const fs::path& p) {
    if (sqlite3_open_v2(p.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      throw std::runtime_error("cannot open " + p.string());
    }
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  sqlite3* handle() { return db_; }

  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error("exec failed: " + msg + " in " + sql);
    }
  }

  // Every row of a query, each column as text ("NULL" for NULL); values of
  // other storage classes are tagged so tests can tell them apart.
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("prepare failed: ") + sqlite3_errmsg(db_));
    }
    std::vector<std::vector<std::string>> out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_NULL:
            row.emplace_back("NULL");
            break;
          case SQLITE_BLOB:
            row.emplace_back("BLOB:" + std::string(static_cast<const char*>(sqlite3_column_blob(stmt, i)),
                                                   sqlite3_column_bytes(stmt, i)));
            break;
          default:
            row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                             sqlite3_column_bytes(stmt, i));
        }
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return out;
  }

  std::string scalar(const std::string& sql) {
    auto r = rows(sql);
    if (r.empty() || r[0].empty()) return "<no row>";
    return r[0][0];
  }

 private:
  sqlite3* db_ = nullptr;
};

// The text inside a list command's answer (a JSON string value).
inline std::string answer_text(const common::CommandResult& r) {
  if (!r.ok()) return "<error: " + r.error() + ">";
  if (!r.value().is_string()) return "<not a string: " + r.value().dump() + ">";
  return r.value().get<std::string>();
}

inline std::string error_of(const common::CommandResult& r) {
  return r.ok() ? "<ok: " + r.value().dump() + ">" : r.error();
}

}  // namespace store_test
