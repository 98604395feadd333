#include "store/schema.h"

#include "common/os_error.h"

#include "store/statements.h"
#include "store/uuid.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

namespace kestrix::store {

namespace {

common::Result<void> run_one(sqlite::Connection& db, std::string_view text) {
  auto stmt = TRY(db.prepare(text));
  return stmt.run();
}

// The columns of the current `invoices` layout, in table order.
constexpr std::array<std::string_view, 16> kInvoiceColumns{
    "id",    "invoice_number", "source",        "invoice_type",  "invoice_date", "amount",
    "tax",   "total",          "seller_name",   "seller_tax_id", "buyer_name",   "buyer_tax_id",
    "items", "remarks",        "recognized_at", "created_at"};

// Typeless columns keep every value exactly as the old table held it.
constexpr const char* kCreateConflicts =
    "CREATE TABLE IF NOT EXISTS invoices_legacy_conflicts (\n"
    "    reason TEXT NOT NULL,\n"
    "    legacy_rowid INTEGER,\n"
    "    id, invoice_number, source, invoice_type, invoice_date, amount, tax, total,\n"
    "    seller_name, seller_tax_id, buyer_name, buyer_tax_id, items, remarks, recognized_at, created_at\n"
    ")";

common::Result<bool> table_exists(sqlite::Connection& db, const std::string& name) {
  auto stmt = TRY(db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = ?1"));
  TRY(stmt.bind_text(1, std::string_view(name)));
  const bool row = TRY(stmt.step());
  return row && stmt.column_int64(0) > 0;
}

common::Result<std::vector<std::string>> column_names(sqlite::Connection& db, const std::string& table) {
  auto stmt = TRY(db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid"));
  TRY(stmt.bind_text(1, std::string_view(table)));
  std::vector<std::string> names;
  while (TRY(stmt.step())) names.emplace_back(stmt.column_text(0));
  return names;
}

common::Result<void> drop_own_indexes(sqlite::Connection& db, const std::string& table) {
  std::vector<std::string> indexes;
  {
    auto stmt =
        TRY(db.prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1 AND sql IS NOT NULL"));
    TRY(stmt.bind_text(1, std::string_view(table)));
    while (TRY(stmt.step())) indexes.emplace_back(stmt.column_text(0));
  }
  for (const auto& name : indexes) TRY(run_one(db, "DROP INDEX " + sqlite::quote_identifier(name)));
  return {};
}

// Inside the transaction of migrate_schema.
//
// Rows are carried over in their old order (rowid), values unchanged, with
// two repairs: a NULL id gets a new random UUID and a NULL (or missing)
// invoice_type reads "purchase", as the column's default would give. A row
// the new table still refuses (a second row with an id or invoice number
// already carried over, a NULL source) goes to invoices_legacy_conflicts,
// with SQLite's reason and its old rowid, instead of being dropped. The old
// table itself is dropped, unless it has columns the current layout lacks:
// then it stays, renamed, so those values are not lost either.
common::Result<void> rebuild_in_transaction(sqlite::Connection& db) {
  std::string legacy = "invoices_legacy";
  for (int n = 2; TRY(table_exists(db, legacy)); ++n) legacy = fmt::format("invoices_legacy_{}", n);
  const std::string legacy_sql = sqlite::quote_identifier(legacy);

  TRY(run_one(db, "ALTER TABLE invoices RENAME TO " + legacy_sql));
  TRY(run_one(db, sql::kCreateInvoices));

  const std::vector<std::string> old_columns = TRY(column_names(db, legacy));
  std::set<std::string, std::less<>> present(old_columns.begin(), old_columns.end());
  bool has_extra_columns = false;
  for (const auto& name : old_columns) {
    bool known = false;
    for (auto k : kInvoiceColumns) known = known || k == name;
    has_extra_columns = has_extra_columns || !known;
  }

  std::string select = "SELECT rowid";
  for (auto name : kInvoiceColumns) {
    select += ", ";
    select += present.contains(name) ? sqlite::quote_identifier(name) : std::string("NULL");
  }
  select += " FROM " + legacy_sql + " ORDER BY rowid";

  // Without an old created_at the column's default fills it.
  const bool carry_created = present.contains("created_at");
  const std::size_t carried = carry_created ? kInvoiceColumns.size() : kInvoiceColumns.size() - 1;
  std::string insert = "INSERT INTO invoices (";
  std::string values;
  for (std::size_t i = 0; i < carried; ++i) {
    if (i) {
      insert += ", ";
      values += ", ";
    }
    insert += kInvoiceColumns[i];
    values += fmt::format("?{}", i + 1);
  }
  insert += ") VALUES (" + values + ")";

  std::string set_aside = "INSERT INTO invoices_legacy_conflicts (reason, legacy_rowid";
  std::string set_aside_values = "?1, ?2";
  for (std::size_t i = 0; i < kInvoiceColumns.size(); ++i) {
    set_aside += ", ";
    set_aside += kInvoiceColumns[i];
    set_aside_values += fmt::format(", ?{}", i + 3);
  }
  set_aside += ") VALUES (" + set_aside_values + ")";

  {  // statements finished before the old table goes
    auto rows = TRY(db.prepare(select));
    auto put = TRY(db.prepare(insert));
    std::optional<sqlite::Statement> aside;

    while (TRY(rows.step())) {
      std::string new_id;  // must outlive the step that uses it
      for (std::size_t i = 0; i < carried; ++i) {
        int column = static_cast<int>(i) + 1;
        int param = static_cast<int>(i) + 1;
        bool is_null = rows.column_type(column) == SQLITE_NULL;
        if (kInvoiceColumns[i] == "id" && is_null) {
          new_id = TRY(random_uuid());
          TRY(put.bind_text(param, std::string_view(new_id)));
        } else if (kInvoiceColumns[i] == "invoice_type" && is_null) {
          TRY(put.bind_text(param, std::string_view("purchase")));
        } else {
          TRY(put.bind_value(param, rows.column_value(column)));
        }
      }
      auto stored = put.run();
      int code = put.last_code();
      put.reset();
      if (stored) continue;
      if (code != SQLITE_CONSTRAINT) return stored;

      if (!aside) {
        TRY(run_one(db, kCreateConflicts));
        aside.emplace(TRY(db.prepare(set_aside)));
      }
      std::string reason = stored.error();
      TRY(aside->bind_text(1, std::string_view(reason)));
      TRY(aside->bind_value(2, rows.column_value(0)));
      for (std::size_t i = 0; i < kInvoiceColumns.size(); ++i) {
        TRY(aside->bind_value(static_cast<int>(i) + 3, rows.column_value(static_cast<int>(i) + 1)));
      }
      auto kept = aside->run();
      aside->reset();
      if (!kept) return kept;
    }
  }

  if (has_extra_columns) {
    // Its indexes would hold the names the current table's indexes need.
    return drop_own_indexes(db, legacy);
  }
  return run_one(db, "DROP TABLE " + legacy_sql);
}

common::Result<void> migrate_in_transaction(sqlite::Connection& db) {
  // A probe that fails counts as "not there": the statement that follows
  // then reports the real state.
  auto table = db.query_int64(sql::kProbeInvoicesTable);
  if ((table ? *table : 0) == 0) {
    TRY(run_one(db, sql::kCreateInvoices));
  } else {
    if (TRY(db.query_int64(sql::kProbeInvoicesKey)) == 0) {
      TRY(rebuild_in_transaction(db));
    } else {
      auto column = db.query_int64(sql::kProbeInvoiceType);
      if ((column ? *column : 0) == 0) {
        TRY(run_one(db, sql::kAddInvoiceType));
      }
    }
  }
  for (const char* index : {sql::kIndexInvoicesDate, sql::kIndexInvoicesSeller, sql::kIndexInvoicesType}) {
    TRY(run_one(db, index));
  }

  // Keys of the older layout carry no account. The table cannot take a new
  // primary key in place, so it steps aside for the current one, which the
  // batch creates from the same text as on a fresh file; its keys come over
  // under "". No probe failure passes for "nothing to do" here: the account
  // statements of the commands would then fail on every call.
  const std::int64_t unscoped = TRY(db.query_int64(sql::kProbeUnscopedKeys));
  if (unscoped > 0) TRY(run_one(db, sql::kSetAsideUnscopedKeys));
  TRY(db.exec(sql::kCreateOtherTables));
  if (unscoped > 0) {
    TRY(run_one(db, sql::kCarryOverUnscopedKeys));
    TRY(run_one(db, sql::kDropUnscopedKeys));
  }
  return {};
}

}  // namespace

common::Result<void> migrate_schema(sqlite::Connection& db) {
  // Two processes starting at once on a fresh folder would otherwise both
  // see "no table" and race to create it. Taking the write lock before the
  // first probe makes the second one wait (busy timeout) and then find the
  // work done; a failure leaves the file as it was.
  TRY(db.exec(sql::kBeginImmediate));
  auto done = migrate_in_transaction(db);
  if (done) done = db.exec(sql::kCommit);
  if (!done && db.in_transaction()) (void)db.exec(sql::kRollback);
  return done;
}

common::Result<void> create_dir_all(const std::filesystem::path& path) {
  // The deepest folder first: the error then names what is wrong with the
  // path itself (a file in the way, a file where a parent should be).
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int code = errno;
  if (code == ENOENT) {
    std::filesystem::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
      TRY(create_dir_all(parent));
      if (::mkdir(path.c_str(), 0777) == 0) return {};
      code = errno;
    }
  }
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return {};
  return common::make_error(common::os_error_text(code));
}

std::string quote_for_log(std::string_view path) {
  std::string out = "\"";
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace kestrix::store
