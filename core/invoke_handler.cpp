#include "core/invoke_handler.h"

#include "core/args.h"
#include "core/documents/documents.h"
#include "mail/mail.h"
#include "mail/records.h"
#include "store/store.h"

#include <functional>
#include <optional>

namespace kestrix {

namespace {

using framework::Invocation;

// A body answers nothing when an argument could not be read; the reason is
// then in the Args.
using Body = std::function<std::optional<common::CommandResult>(Invocation&, Args&)>;

enum class Runs { Synchronous, Spawned };

// A row may write its answer's JSON text itself, where the order of the keys
// is part of the answer (the generic writer sorts them).
using Writer = std::function<std::string(const nlohmann::json&)>;

struct Row {
  std::string_view name;
  Runs runs;
  Body body;
  Writer writer = nullptr;
};

// The database state comes first in every database command; the page sends
// no key for it.
std::optional<common::CommandResult> with_db(Invocation& invocation,
                                     const std::function<std::optional<common::CommandResult>(store::DbState&)>& body) {
  auto state = invocation.app->state().get<store::DbState>();
  if (!state)
    return common::CommandResult(common::make_error("state not managed for command " + invocation.command +
                                    ": the database is not set up"));
  return body(*state);
}

const std::vector<Row>& table() {
  using R = std::optional<common::CommandResult>;
  static const std::vector<Row> rows = {
      {"reveal_path", Runs::Synchronous,
       [](Invocation&, Args& a) -> R {
         auto path = a.text("path");
         if (!path) return std::nullopt;
         return documents::reveal_path(*path);
       }},
      {"get_file_metadata", Runs::Synchronous,
       [](Invocation&, Args& a) -> R {
         auto path = a.text("path");
         if (!path) return std::nullopt;
         return documents::get_file_metadata(*path);
       }},
      {"read_file_base64", Runs::Synchronous,
       [](Invocation&, Args& a) -> R {
         auto path = a.text("path");
         if (!path) return std::nullopt;
         return documents::read_file_base64(*path);
       }},
      {"extract_pdf_text", Runs::Synchronous,
       [](Invocation&, Args& a) -> R {
         auto path = a.text("path");
         if (!path) return std::nullopt;
         return documents::extract_pdf_text(*path);
       }},
      {"db_get_invoices", Runs::Synchronous,
       [](Invocation& inv, Args&) -> R { return with_db(inv, [](store::DbState& db) -> R { return store::db_get_invoices(db); }); }},
      {"db_insert_invoice", Runs::Synchronous,
       [](Invocation& inv, Args& a) -> R {
         return with_db(inv, [&](store::DbState& db) -> R {
           auto invoice = a.text("invoice");
           if (!invoice) return std::nullopt;
           return store::db_insert_invoice(db, *invoice);
         });
       }},
      {"db_insert_batch", Runs::Synchronous,
       [](Invocation& inv, Args& a) -> R {
         return with_db(inv, [&](store::DbState& db) -> R {
           auto invoices = a.text("invoices");
           if (!invoices) return std::nullopt;
           return store::db_insert_batch(db, *invoices);
         });
       }},
      {"db_delete_invoice", Runs::Synchronous,
       [](Invocation& inv, Args& a) -> R {
         return with_db(inv, [&](store::DbState& db) -> R {
           auto id = a.text("id");
           if (!id) return std::nullopt;
           return store::db_delete_invoice(db, *id);
         });
       }},
      {"db_clear_invoices", Runs::Synchronous,
       [](Invocation& inv, Args&) -> R { return with_db(inv, [](store::DbState& db) -> R { return store::db_clear_invoices(db); }); }},
      {"db_get_invoice_numbers", Runs::Synchronous,
       [](Invocation& inv, Args&) -> R {
         return with_db(inv, [](store::DbState& db) -> R { return store::db_get_invoice_numbers(db); });
       }},
      {"db_get_processed", Runs::Synchronous,
       [](Invocation& inv, Args&) -> R { return with_db(inv, [](store::DbState& db) -> R { return store::db_get_processed(db); }); }},
      {"db_save_processed", Runs::Synchronous,
       [](Invocation& inv, Args& a) -> R {
         return with_db(inv, [&](store::DbState& db) -> R {
           auto keys = a.text("keys");
           if (!keys) return std::nullopt;
           return store::db_save_processed(db, *keys);
         });
       }},
      {"db_save_invoice_file", Runs::Synchronous,
       [](Invocation& inv, Args& a) -> R {
         return with_db(inv, [&](store::DbState& db) -> R {
           auto file = a.text("file");
           if (!file) return std::nullopt;
           return store::db_save_invoice_file(db, *file);
         });
       }},
      {"db_update_invoice_file_status", Runs::Synchronous,
       [](Invocation& inv, Args& a) -> R {
         return with_db(inv, [&](store::DbState& db) -> R {
           auto id = a.text("id");
           auto status = a.text("status");
           auto error_message = a.optional_text("errorMessage");
           if (!id || !status || !error_message) return std::nullopt;
           return store::db_update_invoice_file_status(db, *id, *status, *error_message);
         });
       }},
      {"db_get_invoice_files", Runs::Synchronous,
       [](Invocation& inv, Args&) -> R {
         return with_db(inv, [](store::DbState& db) -> R { return store::db_get_invoice_files(db); });
       }},
      {"db_delete_invoice_file", Runs::Synchronous,
       [](Invocation& inv, Args& a) -> R {
         return with_db(inv, [&](store::DbState& db) -> R {
           auto id = a.text("id");
           if (!id) return std::nullopt;
           return store::db_delete_invoice_file(db, *id);
         });
       }},
      {"db_clear_invoice_files", Runs::Synchronous,
       [](Invocation& inv, Args&) -> R {
         return with_db(inv, [](store::DbState& db) -> R { return store::db_clear_invoice_files(db); });
       }},
      {"imap_fetch_emails", Runs::Spawned,
       [](Invocation&, Args& a) -> R {
         auto host = a.text("host");
         auto port = a.u16("port");
         auto username = a.text("username");
         auto password = a.text("password");
         auto days = a.u32("days");
         auto extra = a.optional_text_list("extraKeywords");
         if (!host || !port || !username || !password || !days || !extra) return std::nullopt;
         return mail::imap_fetch_emails(*host, *port, *username, *password, *days, *extra);
       },
       mail::listing_json_text},
      {"imap_download_attachment", Runs::Spawned,
       [](Invocation& inv, Args& a) -> R {
         auto host = a.text("host");
         auto port = a.u16("port");
         auto username = a.text("username");
         auto password = a.text("password");
         auto uid = a.u32("uid");
         auto index = a.u64("attachmentIndex");
         if (!host || !port || !username || !password || !uid || !index) return std::nullopt;
         return mail::imap_download_attachment(*inv.app, *host, *port, *username, *password, *uid, *index);
       }},
  };
  return rows;
}

void answer(const Row& row, const Invocation& invocation, const Args& args, std::optional<common::CommandResult>& result) {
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
    if (row.runs == Runs::Synchronous) {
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
