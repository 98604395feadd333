// The setup hook on real files: a clean account, a second start, the two
// migrations, and the files that must stop start-up without being touched.
#include "store/schema.h"
#include "store/statements.h"
#include "support.h"
#include "tests/support/limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

using namespace store_test;
using kestrix::store::DbState;

namespace {

// The four lines setup logs on success. exists reports whether the database file was there before
// opening.
std::string expected_log(const fs::path& db_path, bool exists) {
  return "DB path: \"" + db_path.string() + "\"\nDB exists: " + (exists ? "true" : "false") +
         "\nDB opened successfully\nWAL mode enabled\n";
}

std::set<std::string> names_of(RawDb& db, const std::string& type) {
  std::set<std::string> names;
  // sql IS NOT NULL leaves out the indexes SQLite makes for PRIMARY KEY and UNIQUE, which have no
  // SQL text, so only declared objects are compared.
  for (auto& row : db.rows("SELECT name FROM sqlite_master WHERE type = '" + type + "' AND sql IS NOT NULL")) {
    names.insert(row[0]);
  }
  return names;
}

// Everything that describes the schema, for "nothing changed" checks.
std::vector<std::vector<std::string>> schema_of(RawDb& db) {
  // Ordering by type and name makes equality independent of creation order, and the sql column
  // makes any changed definition show.
  return db.rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
}

std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Together with kAllIndexes, the full set every successful setup must leave; tables made by
// migrations come on top of these.
const std::set<std::string> kAllTables{"invoices", "processed_emails", "invoice_files"};
const std::set<std::string> kAllIndexes{"idx_invoices_date", "idx_invoices_seller", "idx_invoices_type",
                                        "idx_invoice_files_status", "idx_invoice_files_created"};

TEST(Setup, FirstStartMakesFolderDatabaseAndSchema) {
  Store s;
  std::string log;
  auto r = s.setup(&log);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(log, expected_log(s.db_path(), false));
  // Setup creates the attachments folder inside the data folder along with the database.
  EXPECT_TRUE(fs::is_directory(s.data_dir() / "attachments"));
  ASSERT_NE(s.state, nullptr);

  RawDb raw(s.db_path());
  EXPECT_EQ(names_of(raw, "table"), kAllTables);
  EXPECT_EQ(names_of(raw, "index"), kAllIndexes);
  EXPECT_EQ(raw.scalar("SELECT sql FROM sqlite_master WHERE name = 'invoices'"), kestrix::store::sql::kCreateInvoices);
  // The journal mode is read back from the file, so WAL is a persistent setting rather than one
  // held on setup's own connection.
  EXPECT_EQ(raw.scalar("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(raw.scalar("SELECT group_concat(name, ',') FROM pragma_table_info('invoices')"),
            "id,invoice_number,source,invoice_type,invoice_date,amount,tax,total,seller_name,seller_tax_id,"
            "buyer_name,buyer_tax_id,items,remarks,recognized_at,created_at");
  EXPECT_EQ(raw.scalar("SELECT group_concat(name, ',') FROM pragma_table_info('invoice_files')"),
            "id,file_path,file_name,file_size,status,error_message,created_at,updated_at");
  // pk gives each column's place in the primary key, so account, uid and att_index form it in that
  // order.
  EXPECT_EQ(raw.scalar("SELECT group_concat(name || ':' || pk, ',') FROM pragma_table_info('processed_emails')"),
            "account:1,uid:2,att_index:3");
  // dflt_value is the default's SQL text, so the empty-string default reads as two quote marks.
  EXPECT_EQ(raw.scalar("SELECT dflt_value FROM pragma_table_info('processed_emails') WHERE name = 'account'"), "''");
}

TEST(Setup, SecondStartFindsTheDatabaseAndChangesNothing) {
  Store s;
  ASSERT_TRUE(s.setup().ok());
  std::vector<std::vector<std::string>> before;
  {
    RawDb raw(s.db_path());
    before = schema_of(raw);
  }
  // Dropping state and app stands for a new process, so the second setup runs from scratch against
  // the existing file.
  s.state.reset();
  s.app.reset();  // the first "process" ends

  std::string log;
  auto r = s.setup(&log);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(log, expected_log(s.db_path(), true));
  RawDb raw(s.db_path());
  EXPECT_EQ(schema_of(raw), before);
}

TEST(Setup, PathLineQuotesBackslashesAndQuotes) {
  TempDir outer;
  fs::path home = outer.path() / "a\\b\"c";
  fs::create_directories(home);
  ScopedDataHome env(home);
  framework::AppHandle app(kIdentifier, 1);
  // Called directly, setup_database writes its log to standard error, which is captured here.
  testing::internal::CaptureStderr();
  auto r = kestrix::store::setup_database(app);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(log.substr(0, log.find('\n')),
            "DB path: \"" + outer.path().string() + "/a\\\\b\\\"c/com.kestrix.desktop/invoices.db\"");
}

// An older invoices table without invoice_type gets the column, and every existing row reads
// 'purchase'. RawDb shows NULL as "NULL".
TEST(Setup, AddsTheInvoiceTypeColumnToAnOlderTable) {
  Store s;
  fs::create_directories(s.data_dir());
  {
    RawDb raw(s.db_path());
    raw.exec(
        "CREATE TABLE invoices (id TEXT PRIMARY KEY, invoice_number TEXT UNIQUE, source TEXT NOT NULL, "
        "invoice_date TEXT, amount TEXT, tax TEXT, total TEXT, seller_name TEXT, seller_tax_id TEXT, "
        "buyer_name TEXT, buyer_tax_id TEXT, items TEXT, remarks TEXT, recognized_at INTEGER, "
        "created_at INTEGER DEFAULT (strftime('%s','now')));"
        "INSERT INTO invoices (id, invoice_number, source, amount, recognized_at) VALUES "
        "('a', 'N1', 'upload', '10', 1), ('b', NULL, 'email', '20', 2);");
  }
  std::string log;
  auto r = s.setup(&log);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(log, expected_log(s.db_path(), true));
  RawDb raw(s.db_path());
  EXPECT_EQ(raw.rows("SELECT id, invoice_number, source, invoice_type, amount FROM invoices ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"a", "N1", "upload", "purchase", "10"},
                                                   {"b", "NULL", "email", "purchase", "20"}}));
  EXPECT_EQ(names_of(raw, "index"), kAllIndexes);
}

// Rows move in rowid order into the new keyed table, and a row that breaks a constraint goes to
// invoices_legacy_conflicts with SQLite's message and its old rowid. So rowid 3 loses to rowid 1
// on id, rowid 4 loses to rowid 1 on number, and rowid 7 lacks a source; rowid 2's NULL id gets a
// new version-4 UUID.
TEST(Setup, RebuildsAKeylessTableCarryingEveryRow) {
  Store s;
  fs::create_directories(s.data_dir());
  {
    RawDb raw(s.db_path());
    raw.exec(
        "CREATE TABLE invoices (id TEXT, invoice_number TEXT, source TEXT, invoice_date TEXT, amount TEXT, "
        "tax TEXT, total TEXT, seller_name TEXT, seller_tax_id TEXT, buyer_name TEXT, buyer_tax_id TEXT, "
        "items TEXT, remarks TEXT, recognized_at INTEGER, created_at INTEGER);"
        "CREATE INDEX idx_invoices_date ON invoices(invoice_date);"
        "INSERT INTO invoices (id, invoice_number, source, amount, recognized_at, created_at) VALUES"
        " ('a', 'N1', 'upload', '10', 1, 100),"
        " (NULL, 'N2', 'email', '20', 2, 200),"
        " ('a', 'N3', 'upload', '30', 3, 300),"  // same id as the first
        " ('c', 'N1', 'upload', '40', 4, 400),"  // same number as the first
        " ('d', NULL, 'upload', '50', 5, 500),"
        " ('e', NULL, 'email', 60.5, 6, 600),"
        " ('f', 'N6', NULL, '70', 7, 700);");  // no source
  }
  auto r = s.setup();
  ASSERT_TRUE(r.ok()) << r.error();

  RawDb raw(s.db_path());
  EXPECT_EQ(raw.scalar("SELECT sql FROM sqlite_master WHERE name = 'invoices'"), kestrix::store::sql::kCreateInvoices);
  EXPECT_EQ(names_of(raw, "table"),
            (std::set<std::string>{"invoices", "processed_emails", "invoice_files", "invoices_legacy_conflicts"}));
  EXPECT_EQ(names_of(raw, "index"), kAllIndexes);
  // The date index, made on the old table, ends up on the new one.
  EXPECT_EQ(raw.scalar("SELECT tbl_name FROM sqlite_master WHERE name = 'idx_invoices_date'"), "invoices");

  auto kept = raw.rows(
      "SELECT id, invoice_number, source, invoice_type, amount, recognized_at, created_at FROM invoices "
      "ORDER BY recognized_at");
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0], (std::vector<std::string>{"a", "N1", "upload", "purchase", "10", "1", "100"}));
  EXPECT_EQ(kept[1][1], "N2");
  EXPECT_EQ(kept[1][0].size(), 36u) << "a NULL id gets a new UUID: " << kept[1][0];
  EXPECT_EQ(kept[1][0][14], '4');
  EXPECT_EQ(kept[2], (std::vector<std::string>{"d", "NULL", "upload", "purchase", "50", "5", "500"}));
  // The real 60.5 is carried over and reads back as "60.5".
  EXPECT_EQ(kept[3], (std::vector<std::string>{"e", "NULL", "email", "purchase", "60.5", "6", "600"}));

  EXPECT_EQ(raw.rows("SELECT reason, legacy_rowid, id, invoice_number, source, amount, recognized_at, created_at "
                     "FROM invoices_legacy_conflicts ORDER BY legacy_rowid"),
            (std::vector<std::vector<std::string>>{
                {"UNIQUE constraint failed: invoices.id", "3", "a", "N3", "upload", "30", "3", "300"},
                {"UNIQUE constraint failed: invoices.invoice_number", "4", "c", "N1", "upload", "40", "4", "400"},
                {"NOT NULL constraint failed: invoices.source", "7", "f", "N6", "NULL", "70", "7", "700"}}));

  // The commands see the carried rows; a later start changes nothing more.
  EXPECT_EQ(answer_text(kestrix::store::db_get_invoice_numbers(s.db())).size() > 2, true);
  // A further start after the rebuild must leave the schema as it is.
  auto before = schema_of(raw);
  s.state.reset();
  s.app.reset();
  ASSERT_TRUE(s.setup().ok());
  EXPECT_EQ(schema_of(raw), before);
}

// An old table with a column the new layout lacks (file_name) is kept as invoices_legacy with all
// its columns, while its rows are also carried into the new table. A NULL invoice_type becomes
// 'purchase' but 'sale' stays, and no conflicts table appears because no row was refused.
TEST(Setup, KeepsTheOldTableWhenItHasColumnsTheNewOneLacks) {
  Store s;
  fs::create_directories(s.data_dir());
  {
    RawDb raw(s.db_path());
    raw.exec(
        "CREATE TABLE invoices (id TEXT, source TEXT, invoice_type TEXT, seller_name TEXT, file_name TEXT);"
        "CREATE INDEX idx_invoices_seller ON invoices(seller_name);"
        "INSERT INTO invoices VALUES ('a', 'upload', 'sale', 'S', 'a.pdf'), ('b', 'email', NULL, 'T', 'b.pdf');");
  }
  auto r = s.setup();
  ASSERT_TRUE(r.ok()) << r.error();
  RawDb raw(s.db_path());
  EXPECT_EQ(raw.rows("SELECT id, source, invoice_type, seller_name FROM invoices ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"a", "upload", "sale", "S"}, {"b", "email", "purchase", "T"}}));
  EXPECT_EQ(raw.rows("SELECT id, file_name FROM invoices_legacy ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"a", "a.pdf"}, {"b", "b.pdf"}}));
  EXPECT_EQ(raw.scalar("SELECT tbl_name FROM sqlite_master WHERE name = 'idx_invoices_seller'"), "invoices");
  EXPECT_EQ(names_of(raw, "index"), kAllIndexes);
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'invoices_legacy_conflicts'"), "0");
}

// The failed rebuild is undone whole. The rows, the lack of a primary key and the absence of any
// legacy table all remain; the error is SQLite's message and no state is registered.
TEST(Setup, AFailedRebuildLeavesTheOldTableAsItWas) {
  Store s;
  fs::create_directories(s.data_dir());
  {
    RawDb raw(s.db_path());
    // A view that names the table breaks the rename inside the rebuild.
    raw.exec(
        "CREATE TABLE invoices (id TEXT, source TEXT);"
        "INSERT INTO invoices VALUES ('a', 'upload');"
        "CREATE VIEW broken AS SELECT missing_column FROM invoices;");
  }
  auto r = s.setup();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "error in view broken: no such column: missing_column");
  EXPECT_EQ(s.state, nullptr);
  RawDb raw(s.db_path());
  EXPECT_EQ(raw.rows("SELECT id, source FROM invoices"), (std::vector<std::vector<std::string>>{{"a", "upload"}}));
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM pragma_table_info('invoices') WHERE pk = 1"), "0");
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'invoices_legacy%'"), "0");
}

// A file of the layout before handled keys had an account, holding keys,
// invoices and file rows.
void make_unscoped_keys_file(Store& s) {
  fs::create_directories(s.data_dir());
  RawDb raw(s.db_path());
  raw.exec(unscoped_keys_layout());
  raw.exec(
      "INSERT INTO processed_emails (uid, att_index) VALUES (4021, 2), (1, 0), (4294967295, 18446744073709551615), "
      "(1, 3);"
      "INSERT INTO invoices (id, invoice_number, source, recognized_at) VALUES ('a', 'N1', 'email', 1);"
      "INSERT INTO invoice_files (id, file_path, file_name, file_size, created_at, updated_at) "
      "VALUES ('f', '/p/a.pdf', 'a.pdf', 10, 1, 2);");
}

// A freshly made file's schema is the reference; the migrated file must match it exactly, each key
// keeping its uid, att_index and row order.
TEST(Setup, GivesOlderKeysTheAccountColumnKeepingEveryKey) {
  Store fresh;
  ASSERT_TRUE(fresh.setup().ok());
  std::vector<std::vector<std::string>> current;
  {
    RawDb raw(fresh.db_path());
    current = schema_of(raw);
  }

  Store s;
  make_unscoped_keys_file(s);
  std::vector<std::vector<std::string>> keys_before;
  {
    RawDb raw(s.db_path());
    keys_before = raw.rows("SELECT uid, att_index FROM processed_emails ORDER BY rowid");
  }
  auto r = s.setup();
  ASSERT_TRUE(r.ok()) << r.error();

  RawDb raw(s.db_path());
  // The same layout, statement for statement, as a file made today.
  EXPECT_EQ(schema_of(raw), current);
  std::vector<std::vector<std::string>> keys_after;
  for (auto row : raw.rows("SELECT account, uid, att_index FROM processed_emails ORDER BY rowid")) {
    EXPECT_EQ(row[0], "") << "a carried key belongs to no known account";
    keys_after.push_back({row[1], row[2]});
  }
  EXPECT_EQ(keys_after, keys_before);
  EXPECT_EQ(raw.rows("SELECT id, invoice_number FROM invoices"), (std::vector<std::vector<std::string>>{{"a", "N1"}}));
  EXPECT_EQ(raw.rows("SELECT id, file_path FROM invoice_files"),
            (std::vector<std::vector<std::string>>{{"f", "/p/a.pdf"}}));

  // Every account sees them; the one out of range stays out of the answers, as before.
  for (std::optional<std::string> account : {std::optional<std::string>(), std::optional<std::string>("me@qq.com")}) {
    // Answers are sorted because their order is not part of the expectation; with no account and
    // with a named one, all three in-range keys appear.
    auto pairs = nlohmann::json::parse(answer_text(kestrix::store::db_get_processed(s.db(), account)));
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, nlohmann::json::parse("[[1,0],[1,3],[4021,2]]")) << account.value_or("(none)");
  }

  // Running the migration again changes nothing: no schema change, no row written.
  std::string version = raw.scalar("PRAGMA schema_version");
  auto dump = raw.rows("SELECT account, uid, att_index FROM processed_emails ORDER BY rowid");
  // sqlite3_total_changes counts rows changed on the connection since it opened. An equal count
  // after migrate_schema means the second run wrote no row, and an unchanged schema_version means
  // no schema statement ran.
  int changes = sqlite3_total_changes(s.db().connection.handle());
  auto again = kestrix::store::migrate_schema(s.db().connection);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(sqlite3_total_changes(s.db().connection.handle()), changes);
  EXPECT_EQ(raw.scalar("PRAGMA schema_version"), version);
  EXPECT_EQ(raw.rows("SELECT account, uid, att_index FROM processed_emails ORDER BY rowid"), dump);
  EXPECT_EQ(schema_of(raw), current);
}

TEST(Setup, AFailedKeyMigrationLeavesTheOlderTableAsItWas) {
  Store s;
  make_unscoped_keys_file(s);
  std::vector<std::vector<std::string>> before;
  {
    RawDb raw(s.db_path());
    // A table in the way of the one the older keys step aside into.
    raw.exec("CREATE TABLE processed_emails_unscoped (x)");
    before = schema_of(raw);
  }
  // The blocking table makes the step aside fail; the migration is undone, so the schema is
  // unchanged and all four keys remain.
  auto r = s.setup();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "there is already another table or index with this name: processed_emails_unscoped");
  EXPECT_EQ(s.state, nullptr);
  RawDb raw(s.db_path());
  EXPECT_EQ(schema_of(raw), before);
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM processed_emails"), "4");
}

TEST(Setup, CreateFailureOfTheInvoicesTableEndsSetup) {
  Store s;
  fs::create_directories(s.data_dir());
  {
    RawDb raw(s.db_path());
    raw.exec("CREATE VIEW invoices AS SELECT 1 AS id");  // not a table, so the probe says 0
  }
  // Setup stops on the failed CREATE TABLE with SQLite's message and registers no state.
  auto r = s.setup();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "view invoices already exists");
  EXPECT_EQ(s.state, nullptr);
}

TEST(Setup, AFileThatIsNotADatabaseIsLeftAsItWas) {
  Store s;
  fs::create_directories(s.data_dir());
  std::string content;
  for (int i = 0; i < 200; ++i) content += "these are not the pages of a database\n";
  write_file(s.db_path(), content);

  std::string log;
  // Opening succeeds, as the log shows, and the failure comes at the first read, before WAL mode
  // is set. The file keeps its bytes, and no journal files are left beside it.
  auto r = s.setup(&log);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "file is not a database");
  EXPECT_EQ(log, "DB path: \"" + s.db_path().string() + "\"\nDB exists: true\nDB opened successfully\n");
  EXPECT_EQ(read_file(s.db_path()), content);
  EXPECT_EQ(files_in(s.data_dir()), (std::set<std::string>{"invoices.db"}));
  EXPECT_EQ(s.state, nullptr);
}

TEST(Setup, APlainFileWhereTheDataFolderGoesStopsBeforeAnyDatabaseFile) {
  Store s;
  write_file(s.data_dir(), "a file, not a folder");
  std::string log;
  // Creating the data folder fails on the plain file with the operating system's message before
  // anything is logged. The file is untouched, and no database file appears next to it.
  auto r = s.setup(&log);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "File exists (os error 17)");
  EXPECT_EQ(log, "");
  EXPECT_EQ(read_file(s.data_dir()), "a file, not a folder");
  EXPECT_EQ(files_in(s.tmp.path()), (std::set<std::string>{kIdentifier}));
  EXPECT_EQ(s.state, nullptr);
}

TEST(Setup, AFileInPlaceOfAParentFolder) {
  TempDir outer;
  write_file(outer.path() / "data", "x");
  ScopedDataHome env(outer.path() / "data");
  framework::AppHandle app(kIdentifier, 1);
  // A plain file standing where a parent of the data folder should be gives the operating system's
  // "Not a directory".
  auto r = kestrix::store::setup_database(app);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

TEST(Setup, KeepsAnExistingAttachmentsFolder) {
  Store s;
  fs::create_directories(s.data_dir() / "attachments");
  write_file(s.data_dir() / "attachments" / "kept.pdf", "%PDF");
  // An existing attachments folder and the files in it are left in place.
  ASSERT_TRUE(s.setup().ok());
  EXPECT_EQ(read_file(s.data_dir() / "attachments" / "kept.pdf"), "%PDF");
}

TEST(Setup, AttachmentsThatIsAFileFailsAfterTheStateIsRegistered) {
  Store s;
  fs::create_directories(s.data_dir());
  write_file(s.data_dir() / "attachments", "x");
  // The attachments step comes after the state is registered, so its failure returns an error
  // while state stays set.
  auto r = s.setup();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "File exists (os error 17)");
  EXPECT_NE(s.state, nullptr);  // what earlier steps did stays done
}

TEST(Setup, AFolderWhereTheDatabaseGoesGivesSQLitesMessage) {
  Store s;
  fs::create_directories(s.db_path());
  std::string log;
  // A folder at the database path counts as existing in the log, opening fails with SQLite's
  // message, and the folder stays.
  auto r = s.setup(&log);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "unable to open database file");
  EXPECT_EQ(log, "DB path: \"" + s.db_path().string() + "\"\nDB exists: true\n");
  EXPECT_TRUE(fs::is_directory(s.db_path()));
  EXPECT_EQ(s.state, nullptr);
}

// A start on a disk that takes no more says why, not only "disk I/O error":
// the file size limit makes the first write past it fail as a full disk
// would, with the operating system's reason.
TEST(Setup, AFailedWriteNamesTheOperatingSystemsReason) {
  Store s;
  // The lambda limits FileSizeLimit's life to the setup call, so the limit is gone before the
  // assertions run; the error joins SQLite's message with the operating system's text.
  auto r = [&] {
    test_support::FileSizeLimit limit(2048);
    return s.setup();
  }();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "disk I/O error: File too large (os error 27)");
}

}  // namespace
