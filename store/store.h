// The invoice database: the setup hook that opens and migrates invoices.db
// and registers DbState, and the thirteen database commands.
//
// Every command follows one frame: JSON text arguments are read into records
// first (a reader error is answered without touching the lock), then the
// lock of DbState is taken (a poisoned lock answers "poisoned lock: another
// task failed inside"), the statements run, and a list answer's text is
// built before the lock is released. The list commands answer a JSON string
// whose content is the list's JSON text, made only of well-formed UTF-8 (a
// row holding a text that is not is left out of the list, so the command
// table hands these answers on without checking them again). No command lets
// an exception out.
//
// Thread-safety: commands may be called from any thread; DbState's lock
// serialises them. setup_database runs once, on the main thread.
#pragma once

#include "common/result.h"
#include "framework/app_handle.h"
#include "store/db_state.h"

#include <optional>
#include <string>

namespace kestrix::store {

common::Result<void> setup_database(framework::AppHandle& app);

common::CommandResult db_get_invoices(DbState& state);
common::CommandResult db_insert_invoice(DbState& state, const std::string& invoice);
common::CommandResult db_insert_batch(DbState& state, const std::string& invoices);
common::CommandResult db_delete_invoice(DbState& state, const std::string& id);
common::CommandResult db_clear_invoices(DbState& state);
common::CommandResult db_get_invoice_numbers(DbState& state);

// The handled attachments of one mail account (none reads as ""), which
// include the keys stored under "" before keys had an account.
common::CommandResult db_get_processed(DbState& state, const std::optional<std::string>& account);
common::CommandResult db_save_processed(DbState& state, const std::string& keys,
                                        const std::optional<std::string>& account);
common::CommandResult db_save_invoice_file(DbState& state, const std::string& file);
common::CommandResult db_update_invoice_file_status(DbState& state, const std::string& id, const std::string& status,
                                                    const std::optional<std::string>& error_message);
common::CommandResult db_get_invoice_files(DbState& state);
common::CommandResult db_delete_invoice_file(DbState& state, const std::string& id);
common::CommandResult db_clear_invoice_files(DbState& state);

}  // namespace kestrix::store
