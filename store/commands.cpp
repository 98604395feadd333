#include "common/huge_pages.h"
#include "store/records.h"
#include "store/statements.h"
#include "store/store.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <vector>

namespace kestrix::store {

namespace {

using sqlite::Connection;
using sqlite::Statement;

// Reads a command's JSON argument before the lock. Failing to read is an
// answer; an exception here (out of memory) is too, and the lock is not
// involved, so nothing is poisoned.
template <typename Reader>
auto decode(Reader&& reader) -> decltype(reader()) {
  using R = decltype(reader());
  try {
    return reader();
  } catch (const std::exception& e) {
    return R(common::make_error(std::string("internal error: ") + e.what()));
  } catch (...) {
    return R(common::make_error("internal error"));
  }
}

// The invoice list can be large (every stored invoice) and is built as one
// string, and so is the list of invoice numbers. Growing them by doubling
// would copy them and touch fresh pages each time; instead the string
// reserves a generous guess made from the size of the database file: `times`
// bytes of answer for each byte of the file. Reserved pages that are never
// written cost no memory, and a guess that is too small only means the usual
// growth.
void reserve_for_list(Connection& db, std::string& out, std::uintmax_t times) {
  const char* file = sqlite3_db_filename(db.handle(), "main");
  if (!file || !*file) return;
  std::error_code ec;
  std::uintmax_t bytes = 0;
  for (const std::string& path : {std::string(file), std::string(file) + "-wal"}) {
    auto size = std::filesystem::file_size(path, ec);
    if (!ec) bytes += size;
  }
  constexpr std::uintmax_t kCap = std::uintmax_t(2) << 30;
  std::uintmax_t guess = bytes > kCap / times ? kCap : bytes * times + 4096;
  try {
    out.reserve(static_cast<std::size_t>(guess));
  } catch (const std::bad_alloc&) {
    return;  // no room for the guess; grow as needed instead
  }
  common::advise_huge_pages(out.data(), out.capacity());
}

common::Result<void> bind_invoice(Statement& stmt, const InvoiceRow& row) {
  const std::optional<std::string>* texts[] = {
      &row.invoice_number, &row.invoice_type,  &row.invoice_date, &row.amount,       &row.tax,   &row.total,
      &row.seller_name,    &row.seller_tax_id, &row.buyer_name,   &row.buyer_tax_id, &row.items, &row.remarks};
  TRY(stmt.bind_text(1, std::string_view(row.id)));
  TRY(stmt.bind_text(2, *texts[0]));
  TRY(stmt.bind_text(3, std::string_view(row.source)));
  for (int i = 1; i < 12; ++i) TRY(stmt.bind_text(i + 3, *texts[i]));
  return stmt.bind_int64(15, row.recognized_at);
}

// Runs one statement with no parameters.
common::CommandResult run_plain(Connection& db, const char* text) {
  auto stmt = TRY(db.prepare(text));
  TRY(stmt.run());
  return nlohmann::json(nullptr);
}

// Rolls back an open transaction unless it was committed, also when the
// body is left by an exception.
class TransactionGuard {
 public:
  explicit TransactionGuard(Connection& db) : db_(db) {}
  ~TransactionGuard() {
    if (!done_ && db_.in_transaction()) (void)db_.exec(sql::kRollback);
  }
  void committed() { done_ = true; }

 private:
  Connection& db_;
  bool done_ = false;
};

std::int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

common::CommandResult db_get_invoices(DbState& state) {
  return with_connection(state, [](Connection& db) -> common::CommandResult {
    auto stmt = TRY(db.prepare(sql::kSelectInvoices));
    nlohmann::json answer = std::string();
    std::string& out = answer.get_ref<std::string&>();
    reserve_for_list(db, out, 4);
    out += '[';
    InvoiceRowView row;
    bool first = true;
    while (true) {
      auto more = stmt.step();
      if (!more || !*more) break;  // a stepping error ends the list; what was gathered is answered
      if (!map_invoice_row(stmt, row)) continue;
      if (!first) out += ',';
      append_invoice_row_json(out, row);
      first = false;
    }
    out += ']';
    return answer;
  });
}

common::CommandResult db_insert_invoice(DbState& state, const std::string& invoice) {
  const InvoiceRow row = TRY(decode([&] { return invoice_row_from_json(invoice); }));
  return with_connection(state, [&](Connection& db) -> common::CommandResult {
    auto stmt = TRY(db.prepare(sql::kInsertInvoice));
    TRY(bind_invoice(stmt, row));
    TRY(stmt.run());
    return nlohmann::json(db.changes() > 0);
  });
}

common::CommandResult db_insert_batch(DbState& state, const std::string& invoices) {
  const std::vector<InvoiceRow> rows = TRY(decode([&] { return invoice_rows_from_json(invoices); }));
  return with_connection(state, [&](Connection& db) -> common::CommandResult {
    TRY(db.exec(sql::kBeginDeferred));
    TransactionGuard guard(db);
    auto stmt = TRY(db.prepare(sql::kInsertInvoice));
    std::uint64_t stored = 0;
    for (const auto& row : rows) {
      TRY(bind_invoice(stmt, row));
      TRY(stmt.run());
      stored += static_cast<std::uint64_t>(db.changes());
      stmt.reset();
    }
    TRY(db.exec(sql::kCommit));
    guard.committed();
    return nlohmann::json(stored);
  });
}

common::CommandResult db_delete_invoice(DbState& state, const std::string& id) {
  return with_connection(state, [&](Connection& db) -> common::CommandResult {
    auto stmt = TRY(db.prepare(sql::kDeleteInvoice));
    TRY(stmt.bind_text(1, std::string_view(id)));
    TRY(stmt.run());
    return nlohmann::json(nullptr);
  });
}

common::CommandResult db_clear_invoices(DbState& state) {
  return with_connection(state, [](Connection& db) { return run_plain(db, sql::kClearInvoices); });
}

common::CommandResult db_get_invoice_numbers(DbState& state) {
  return with_connection(state, [](Connection& db) -> common::CommandResult {
    auto stmt = TRY(db.prepare(sql::kSelectNumbers));
    nlohmann::json answer = std::string();
    // Each number is stored in the file with its row and again in its
    // unique index, so the file's size is room enough for the list.
    reserve_for_list(db, answer.get_ref<std::string&>(), 1);
    append_invoice_numbers_json(answer.get_ref<std::string&>(), stmt);
    return answer;
  });
}

common::CommandResult db_get_processed(DbState& state, const std::optional<std::string>& account) {
  return with_connection(state, [&](Connection& db) -> common::CommandResult {
    auto stmt = TRY(db.prepare(sql::kSelectProcessed));
    const std::string who = account.value_or("");
    TRY(stmt.bind_text(1, std::string_view(who)));
    return nlohmann::json(processed_pairs_to_json(collect_processed_keys(stmt)));
  });
}

common::CommandResult db_save_processed(DbState& state, const std::string& keys,
                                        const std::optional<std::string>& account) {
  const std::vector<ProcessedKey> parsed = TRY(decode([&] { return processed_keys_from_json(keys); }));
  return with_connection(state, [&](Connection& db) -> common::CommandResult {
    if (parsed.empty()) return nlohmann::json(nullptr);
    auto stmt = TRY(db.prepare(sql::kSaveProcessed));
    const std::string who = account.value_or("");
    // No transaction: each key stands on its own, so the keys stored before
    // a failure stay stored.
    for (const auto& key : parsed) {
      if (key.att_index > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return common::make_error(
            fmt::format("att_index {} is out of range for a signed 64-bit integer", key.att_index));
      }
      TRY(stmt.bind_text(1, std::string_view(who)));
      TRY(stmt.bind_int64(2, static_cast<std::int64_t>(key.uid)));
      TRY(stmt.bind_int64(3, static_cast<std::int64_t>(key.att_index)));
      TRY(stmt.run());
      stmt.reset();
    }
    return nlohmann::json(nullptr);
  });
}

common::CommandResult db_save_invoice_file(DbState& state, const std::string& file) {
  const InvoiceFileRow row = TRY(decode([&] { return invoice_file_row_from_json(file); }));
  return with_connection(state, [&](Connection& db) -> common::CommandResult {
    auto stmt = TRY(db.prepare(sql::kSaveFile));
    TRY(stmt.bind_text(1, std::string_view(row.id)));
    TRY(stmt.bind_text(2, std::string_view(row.file_path)));
    TRY(stmt.bind_text(3, std::string_view(row.file_name)));
    TRY(stmt.bind_int64(4, row.file_size));
    TRY(stmt.bind_text(5, std::string_view(row.status)));
    TRY(stmt.bind_text(6, row.error_message));
    TRY(stmt.bind_int64(7, row.created_at));
    TRY(stmt.bind_int64(8, row.updated_at));
    TRY(stmt.run());
    return nlohmann::json(nullptr);
  });
}

common::CommandResult db_update_invoice_file_status(DbState& state, const std::string& id, const std::string& status,
                                                    const std::optional<std::string>& error_message) {
  return with_connection(state, [&](Connection& db) -> common::CommandResult {
    std::int64_t now = now_millis();
    auto stmt = TRY(db.prepare(error_message ? sql::kStatusWithError : sql::kStatusClearError));
    if (error_message) {
      TRY(stmt.bind_text(1, std::string_view(status)));
      TRY(stmt.bind_text(2, std::string_view(*error_message)));
      TRY(stmt.bind_int64(3, now));
      TRY(stmt.bind_text(4, std::string_view(id)));
    } else {
      TRY(stmt.bind_text(1, std::string_view(status)));
      TRY(stmt.bind_int64(2, now));
      TRY(stmt.bind_text(3, std::string_view(id)));
    }
    TRY(stmt.run());
    return nlohmann::json(nullptr);
  });
}

common::CommandResult db_get_invoice_files(DbState& state) {
  return with_connection(state, [](Connection& db) -> common::CommandResult {
    auto stmt = TRY(db.prepare(sql::kSelectFiles));
    std::string out = "[";
    InvoiceFileRow row;
    bool first = true;
    while (true) {
      auto more = stmt.step();
      if (!more || !*more) break;
      if (!map_invoice_file_row(stmt, row)) continue;
      if (!first) out += ',';
      append_invoice_file_row_json(out, row);
      first = false;
    }
    out += ']';
    return nlohmann::json(std::move(out));
  });
}

common::CommandResult db_delete_invoice_file(DbState& state, const std::string& id) {
  return with_connection(state, [&](Connection& db) -> common::CommandResult {
    auto stmt = TRY(db.prepare(sql::kDeleteFile));
    TRY(stmt.bind_text(1, std::string_view(id)));
    TRY(stmt.run());
    return nlohmann::json(nullptr);
  });
}

common::CommandResult db_clear_invoice_files(DbState& state) {
  return with_connection(state, [](Connection& db) { return run_plain(db, sql::kClearFiles); });
}

}  // namespace kestrix::store
