#include "store/schema.h"
#include "store/store.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <system_error>

namespace kestrix::store {

namespace {

void log_line(const std::string& line) {
  std::string text = line + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

common::Result<void> setup(framework::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return common::make_error(dir.error());
  if (auto r = create_dir_all(*dir); !r) return r;

  const std::filesystem::path db_path = *dir / "invoices.db";
  std::error_code ec;
  const bool exists = std::filesystem::exists(db_path, ec);
  log_line("DB path: " + quote_for_log(db_path.native()));
  log_line(std::string("DB exists: ") + (exists ? "true" : "false"));

  // The lock of DbState serialises every use, so SQLite's own
  // per-connection mutex would only cost time.
  auto db = sqlite::Connection::open(
      db_path.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!db) return common::make_error(db.error());
  log_line("DB opened successfully");

  if (auto r = db->set_busy_timeout(5000); !r) return r;
  if (auto r = db->exec("PRAGMA journal_mode = WAL"); !r) return r;
  log_line("WAL mode enabled");

  if (auto r = migrate_schema(*db); !r) return r;

  app.state().manage(std::make_shared<DbState>(std::move(*db)));

  return create_dir_all(*dir / "attachments");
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
