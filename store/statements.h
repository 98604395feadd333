// Every SQL text the store runs, in one place. The texts are part of the
// database's contract (other copies of the application read and write the
// same file), so they are kept verbatim, parameters numbered.
#pragma once

namespace kestrix::store::sql {

// --- schema ----------------------------------------------------------------

inline constexpr const char* kProbeInvoicesTable =
    "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='invoices'";
inline constexpr const char* kProbeInvoicesKey = "SELECT COUNT(*) FROM pragma_table_info('invoices') WHERE pk = 1";
// 0 means the table predates invoice_type, and kAddInvoiceType should then run once.
inline constexpr const char* kProbeInvoiceType =
    "SELECT COUNT(*) FROM pragma_table_info('invoices') WHERE name = 'invoice_type'";
// SQLite accepts a NOT NULL column in ADD COLUMN only with a non-NULL default, and that default
// also fills every row already in the table.
inline constexpr const char* kAddInvoiceType =
    "ALTER TABLE invoices ADD COLUMN invoice_type TEXT NOT NULL DEFAULT 'purchase'";

// An older `processed_emails` keyed by (uid, att_index) alone: 1 when the
// table is there without its account column.
inline constexpr const char* kProbeUnscopedKeys =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'processed_emails' "
    "AND NOT EXISTS (SELECT 1 FROM pragma_table_info('processed_emails') WHERE name = 'account')";
// The older table steps aside, the batch below creates the current one, and
// every key comes over under the account "" (nobody knows whose it was).
inline constexpr const char* kSetAsideUnscopedKeys = "ALTER TABLE processed_emails RENAME TO processed_emails_unscoped";
// Runs after kSetAsideUnscopedKeys and the batch that creates the current table. It copies the old
// rows in their rowid order, each under the account ''.
inline constexpr const char* kCarryOverUnscopedKeys =
    "INSERT INTO processed_emails (account, uid, att_index) SELECT '', uid, att_index FROM processed_emails_unscoped "
    "ORDER BY rowid";
// Must come after the carry-over, or the keys would be lost with the table.
inline constexpr const char* kDropUnscopedKeys = "DROP TABLE processed_emails_unscoped";

// The amounts are kept as TEXT. created_at defaults to the Unix seconds of the insert, which
// strftime yields as text and the INTEGER affinity stores as a number. SQLite lets several rows
// hold a NULL invoice_number despite UNIQUE.
inline constexpr const char* kCreateInvoices =
    "CREATE TABLE invoices (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    invoice_number TEXT UNIQUE,\n"
    "    source TEXT NOT NULL,\n"
    "    invoice_type TEXT NOT NULL DEFAULT 'purchase',\n"
    "    invoice_date TEXT,\n"
    "    amount TEXT,\n"
    "    tax TEXT,\n"
    "    total TEXT,\n"
    "    seller_name TEXT,\n"
    "    seller_tax_id TEXT,\n"
    "    buyer_name TEXT,\n"
    "    buyer_tax_id TEXT,\n"
    "    items TEXT,\n"
    "    remarks TEXT,\n"
    "    recognized_at INTEGER,\n"
    "    created_at INTEGER DEFAULT (strftime('%s','now'))\n"
    ")";

// IF NOT EXISTS makes this, and the two indexes below, harmless to run again on a database that
// already has them.
inline constexpr const char* kIndexInvoicesDate =
    "CREATE INDEX IF NOT EXISTS idx_invoices_date ON invoices(invoice_date)";
inline constexpr const char* kIndexInvoicesSeller =
    "CREATE INDEX IF NOT EXISTS idx_invoices_seller ON invoices(seller_name)";
inline constexpr const char* kIndexInvoicesType =
    "CREATE INDEX IF NOT EXISTS idx_invoices_type ON invoices(invoice_type)";

// One batch: the two other tables and their indexes.
inline constexpr const char* kCreateOtherTables =
    "CREATE TABLE IF NOT EXISTS processed_emails (\n"
    "    account TEXT NOT NULL DEFAULT '',\n"
    "    uid INTEGER NOT NULL,\n"
    "    att_index INTEGER NOT NULL,\n"
    "    PRIMARY KEY (account, uid, att_index)\n"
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
    "CREATE INDEX IF NOT EXISTS idx_invoice_files_created ON invoice_files(created_at DESC);";

// --- invoices ----------------------------------------------------------------

inline constexpr const char* kSelectInvoices =
    "SELECT id, invoice_number, source, invoice_type, invoice_date, amount, tax, total, seller_name, "
    "seller_tax_id, buyer_name, buyer_tax_id, items, remarks, recognized_at FROM invoices ORDER BY recognized_at DESC";
// OR IGNORE skips a row whose id or invoice_number is already taken, without an error. The
// connection's changes() then reads 0 instead of 1.
inline constexpr const char* kInsertInvoice =
    "INSERT OR IGNORE INTO invoices (id, invoice_number, source, invoice_type, invoice_date, amount, tax, total, "
    "seller_name, seller_tax_id, buyer_name, buyer_tax_id, items, remarks, recognized_at) VALUES (?1, ?2, ?3, ?4, "
    "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";
// An id that matches nothing changes 0 rows and is not an error.
inline constexpr const char* kDeleteInvoice = "DELETE FROM invoices WHERE id = ?1";
// Empties the table but keeps its schema and indexes.
inline constexpr const char* kClearInvoices = "DELETE FROM invoices";
// Rows whose invoice_number is NULL come back too, as NULL columns.
inline constexpr const char* kSelectNumbers = "SELECT invoice_number FROM invoices";

// Takes no lock until the first read or write inside the transaction.
inline constexpr const char* kBeginDeferred = "BEGIN DEFERRED";
// Takes the write lock at once, so a busy database fails here rather than at a later write halfway
// through.
inline constexpr const char* kBeginImmediate = "BEGIN IMMEDIATE";
// Ends the transaction opened by one of the BEGIN texts.
inline constexpr const char* kCommit = "COMMIT";
// Undoes everything since the matching BEGIN.
inline constexpr const char* kRollback = "ROLLBACK";

// --- invoice files and processed keys ------------------------------------------

inline constexpr const char* kSaveFile =
    "INSERT OR REPLACE INTO invoice_files (id, file_path, file_name, file_size, status, error_message, created_at, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
// The parameters are numbered differently from kStatusWithError: here ?2 is updated_at and ?3 the
// id.
inline constexpr const char* kStatusClearError =
    "UPDATE invoice_files SET status = ?1, error_message = NULL, updated_at = ?2 WHERE id = ?3";
// Here ?2 is the error text, ?3 updated_at and ?4 the id.
inline constexpr const char* kStatusWithError =
    "UPDATE invoice_files SET status = ?1, error_message = ?2, updated_at = ?3 WHERE id = ?4";
// Newest first by created_at.
inline constexpr const char* kSelectFiles =
    "SELECT id, file_path, file_name, file_size, status, error_message, created_at, updated_at FROM invoice_files "
    "ORDER BY created_at DESC";
// An unknown id deletes nothing and is not an error.
inline constexpr const char* kDeleteFile = "DELETE FROM invoice_files WHERE id = ?1";
// Removes every file row; the invoices table is left alone.
inline constexpr const char* kClearFiles = "DELETE FROM invoice_files";
// ?1 is the mail account; the keys stored under "" count for every account.
inline constexpr const char* kSelectProcessed =
    "SELECT DISTINCT uid, att_index FROM processed_emails WHERE account IN (?1, '')";
// The account is part of the key. The same uid and att_index under another account is therefore a
// new row, and only an exact repeat is ignored.
inline constexpr const char* kSaveProcessed =
    "INSERT OR IGNORE INTO processed_emails (account, uid, att_index) VALUES (?1, ?2, ?3)";

}  // namespace kestrix::store::sql
