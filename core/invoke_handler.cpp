#include "core/invoke_handler.h"

#include "core/args.h"
#include "core/documents/documents.h"
#include "mail/mail.h"
#include "mail/records.h"
#include "store/store.h"

#include <functional>
#include <optional>
#include <tuple>

namespace kestrix {

namespace {

using framework::Invocation;

// A body answers nothing when an argument could not be read; the reason is
// then in the Args.
using Body = std::function<std::optional<common::CommandResult>(Invocation&, Args&)>;

enum Runs { Synchronous, Spawned };

// A row may write its answer's JSON text itself, where the order of the keys
// is part of the answer (the generic writer sorts them).
using Writer = std::function<std::string(const nlohmann::json&)>;

// Whether a body's string answer is made only of texts it has checked to be
// well-formed UTF-8 itself (the store's lists), so the responder need not
// read all of it again.
enum Texts { Unchecked, Checked };

struct Row {
  std::string_view name;
  Runs runs;
  Body body;
  Writer writer = nullptr;
  Texts texts = Unchecked;
};

// The database state comes first in every database command; the page sends
// no key for it.
std::optional<common::CommandResult> with_db(
    Invocation& invocation, const std::function<std::optional<common::CommandResult>(store::DbState&)>& body) {
  auto state = invocation.app->state().get<store::DbState>();
  if (!state)
    return common::CommandResult(
        common::make_error("state not managed for command " + invocation.command + ": the database is not set up"));
  return body(*state);
}

// How a command's argument is read: a plain key is a required text; the
// others say their type.
struct U16 {
  const char* key;
};
struct U32 {
  const char* key;
};
struct U64 {
  const char* key;
};
struct OptText {
  const char* key;
};
struct OptTextList {
  const char* key;
};

auto read(Args& a, const char* key) { return a.text(key); }
auto read(Args& a, U16 k) { return a.u16(k.key); }
auto read(Args& a, U32 k) { return a.u32(k.key); }
auto read(Args& a, U64 k) { return a.u64(k.key); }
auto read(Args& a, OptText k) { return a.optional_text(k.key); }
auto read(Args& a, OptTextList k) { return a.optional_text_list(k.key); }

// Reads every argument in the order given (a braced list is evaluated left
// to right), so the first failing key is the one named; calls fn with the
// values only when all of them were read.
template <typename Fn, typename... Keys>
std::optional<common::CommandResult> call_with(Args& a, const Fn& fn, const Keys&... keys) {
  std::tuple values{read(a, keys)...};
  bool all = std::apply([](const auto&... v) { return (v.has_value() && ...); }, values);
  if (!all) return std::nullopt;
  return std::apply([&](auto&... v) { return common::CommandResult(fn(*v...)); }, values);
}

template <typename Fn, typename... Keys>
Body command(Fn fn, Keys... keys) {
  return [fn, keys...](Invocation&, Args& a) { return call_with(a, fn, keys...); };
}

// The database state first, then the arguments.
template <typename Fn, typename... Keys>
Body db_command(Fn fn, Keys... keys) {
  return [fn, keys...](Invocation& inv, Args& a) {
    return with_db(inv, [&](store::DbState& db) {
      return call_with(
          a, [&](auto&... v) { return fn(db, v...); }, keys...);
    });
  };
}

// The application handle first, then the arguments.
template <typename Fn, typename... Keys>
Body app_command(Fn fn, Keys... keys) {
  return [fn, keys...](Invocation& inv, Args& a) {
    return call_with(
        a, [&](auto&... v) { return fn(*inv.app, v...); }, keys...);
  };
}

const std::vector<Row>& table() {
  static const std::vector<Row> rows = {
      {"reveal_path", Synchronous, command(documents::reveal_path, "path")},
      {"get_file_metadata", Synchronous, command(documents::get_file_metadata, "path")},
      {"read_file_base64", Synchronous, command(documents::read_file_base64, "path")},
      {"extract_pdf_text", Synchronous, command(documents::extract_pdf_text, "path")},
      {"db_get_invoices", Synchronous, db_command(store::db_get_invoices), nullptr, Checked},
      {"db_insert_invoice", Synchronous, db_command(store::db_insert_invoice, "invoice")},
      {"db_insert_batch", Synchronous, db_command(store::db_insert_batch, "invoices")},
      {"db_delete_invoice", Synchronous, db_command(store::db_delete_invoice, "id")},
      {"db_clear_invoices", Synchronous, db_command(store::db_clear_invoices)},
      {"db_get_invoice_numbers", Synchronous, db_command(store::db_get_invoice_numbers), nullptr, Checked},
      {"db_get_processed", Synchronous, db_command(store::db_get_processed, OptText{"account"})},
      {"db_save_processed", Synchronous, db_command(store::db_save_processed, "keys", OptText{"account"})},
      {"db_save_invoice_file", Synchronous, db_command(store::db_save_invoice_file, "file")},
      {"db_update_invoice_file_status", Synchronous,
       db_command(store::db_update_invoice_file_status, "id", "status", OptText{"errorMessage"})},
      {"db_get_invoice_files", Synchronous, db_command(store::db_get_invoice_files)},
      {"db_delete_invoice_file", Synchronous, db_command(store::db_delete_invoice_file, "id")},
      {"db_clear_invoice_files", Synchronous, db_command(store::db_clear_invoice_files)},
      {"imap_fetch_emails", Spawned,
       command(mail::imap_fetch_emails, "host", U16{"port"}, "username", "password", U32{"days"},
               OptTextList{"extraKeywords"}),
       mail::listing_json_text},
      {"imap_download_attachment", Spawned,
       app_command(mail::imap_download_attachment, "host", U16{"port"}, "username", "password", U32{"uid"},
                   U64{"attachmentIndex"})},
  };
  return rows;
}

void answer(const Row& row, const Invocation& invocation, const Args& args,
            std::optional<common::CommandResult>& result) {
  if (!result) {
    invocation.responder.reject(args.error());
    return;
  }
  if (!result->ok()) {
    invocation.responder.reject(result->error());
    return;
  }
  if (row.writer) {
    std::string text;
    try {
      text = row.writer(result->value());
    } catch (const std::exception& e) {
      invocation.responder.reject(e.what());
      return;
    }
    invocation.responder.resolve_json_text(std::move(text));
    return;
  }
  // A list answer can be tens of megabytes of text: hand it over, not a copy.
  if (row.texts == Checked && result->value().is_string()) {
    invocation.responder.resolve_checked_text(std::move(result->value().get_ref<std::string&>()));
    return;
  }
  invocation.responder.resolve(std::move(result->value()));
}

void run_row(const Row& row, Invocation& invocation) {
  Args args(invocation.command, invocation.args);
  std::optional<common::CommandResult> result;
  try {
    result = row.body(invocation, args);
  } catch (const std::exception& e) {
    result = common::CommandResult(common::make_error(e.what()));
  }
  answer(row, invocation, args, result);
}

}  // namespace

bool invoke_handler(Invocation&& invocation) {
  for (const Row& row : table()) {
    if (row.name != invocation.command) continue;
    if (row.runs == Synchronous) {
      run_row(row, invocation);
    } else {
      framework::AppHandle* app = invocation.app;
      app->runtime().spawn([&row, invocation = std::move(invocation)]() mutable { run_row(row, invocation); });
    }
    return true;
  }
  return false;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const Row& row : table()) names.push_back(row.name);
  return names;
}

common::Result<void> setup_hook(framework::AppHandle& app) { return store::setup_database(app); }

}  // namespace kestrix
