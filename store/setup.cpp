#include "store/schema.h"
#include "store/store.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

namespace kestrix::store {

namespace {

// Switching a file to WAL takes locks that SQLite does not wait for under
// the busy timeout: a start beside another one that is switching the same
// fresh file at that moment would fail at once with "database is locked".
// Try again here, as long as the busy timeout would have waited.
common::Result<void> enable_wal(sqlite::Connection& db, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto r = db.exec("PRAGMA journal_mode = WAL");
    if (r) return r;
    const bool busy = (sqlite3_errcode(db.handle()) & 0xff) == SQLITE_BUSY;
    if (!busy || std::chrono::steady_clock::now() >= deadline) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void log_line(const std::string& line) {
  std::string text = line + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

common::Result<void> setup(framework::AppHandle& app) {
  const std::filesystem::path dir = TRY(app.app_data_dir());
  TRY(create_dir_all(dir));

  const std::filesystem::path db_path = dir / "invoices.db";
  std::error_code ec;
  const bool exists = std::filesystem::exists(db_path, ec);
  log_line("DB path: " + quote_for_log(db_path.native()));
  log_line(std::string("DB exists: ") + (exists ? "true" : "false"));

  // The lock of DbState serialises every use, so SQLite's own
  // per-connection mutex would only cost time.
  auto db = TRY(sqlite::Connection::open(
      db_path.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
  log_line("DB opened successfully");

  constexpr std::chrono::milliseconds kBusyTimeout{5000};
  TRY(db.set_busy_timeout(static_cast<int>(kBusyTimeout.count())));
  TRY(enable_wal(db, kBusyTimeout));
  log_line("WAL mode enabled");

  TRY(migrate_schema(db));

  app.state().manage(std::make_shared<DbState>(std::move(db)));

  return create_dir_all(dir / "attachments");
}

}  // namespace

common::Result<void> setup_database(framework::AppHandle& app) {
  try {
    return setup(app);
  } catch (const std::exception& e) {
    return common::make_error(std::string("internal error: ") + e.what());
  }
}

}  // namespace kestrix::store
