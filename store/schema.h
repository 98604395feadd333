// Bringing an open invoices.db to the current layout, and the folder and
// text helpers of the setup hook.
//
// migrate_schema is safe to repeat: on a database of the current layout it
// changes nothing. It is called once per process, before any command can use
// the connection.
#pragma once

#include "common/result.h"
#include "store/sqlite.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrix::store {

// The table where rows of an older keyless `invoices` table go when they
// cannot join the current table (a second row with the same id or invoice
// number, or one without a source).
inline constexpr const char* kLegacyConflictsTable = "invoices_legacy_conflicts";

// The `invoices` table (created, rebuilt with a primary key, or given its
// invoice_type column), its three indexes, then the other two tables and
// their indexes, all in one BEGIN IMMEDIATE transaction: processes that
// start at once on one folder take turns (busy timeout), and a failure
// leaves nothing half done. A keyless `invoices` table of an older layout
// is replaced by the current one with every row carried over (see
// schema.cpp for the rules). A `processed_emails` table without its
// account column is replaced by the current one, every key carried over
// under the account "".
//
// Each step is decided by probing the tables themselves, never by a version
// number: a file is what its tables are. An older build opening a migrated
// file finds every table there (its create statements change nothing), reads
// the keys of all accounts as one set, and stores its own under "", which
// the current build then counts for every account.
common::Result<void> migrate_schema(sqlite::Connection& db);

// Creates a folder with all missing parents; an existing folder is fine.
// Errors are the operating system's text + " (os error N)".
common::Result<void> create_dir_all(const std::filesystem::path& path);

// A path quoted for the start-up log line: in double quotes, backslashes and
// quotes escaped, control characters spelled out (\u{1b}) so the line stays
// one line. Not JSON: the log has its own spelling.
std::string quote_for_log(std::string_view path);

}  // namespace kestrix::store
