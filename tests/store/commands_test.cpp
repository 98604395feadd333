// The thirteen database commands on a real set-up database: main roads,
// errors, the exact statements they run, and the frame around them.
#include "common/utf8.h"
#include "store/statements.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace store_test;
using namespace kestrix::store;

namespace {

// number_json and type_json are spliced in as raw JSON, so callers pass a quoted text such as
// R"("N1")" or a bare null. recognized becomes recognizedAt. Amount is a JSON number, tax a JSON
// string and total null.
std::string invoice(const std::string& id, const std::string& number_json = "null",
                    const std::string& type_json = R"("purchase")", const std::string& recognized = "1") {
  return R"({"id":")" + id + R"(","invoiceNumber":)" + number_json + R"(,"source":"upload","invoiceType":)" +
         type_json + R"(,"amount":100,"tax":"13.00","total":null,"recognizedAt":)" + recognized +
         R"(,"fileName":"a.pdf"})";
}

// Sets createdAt and updatedAt to the same value. The path is spliced in without escaping, so it
// must hold no quote or backslash.
std::string file_row(const std::string& id, const std::string& path, std::int64_t created) {
  return R"({"id":")" + id + R"(","filePath":")" + path + R"(","fileName":"x.pdf","fileSize":10,"status":"pending",)" +
         R"("createdAt":)" + std::to_string(created) + R"(,"updatedAt":)" + std::to_string(created) + "}";
}

// Wall-clock milliseconds, used to bracket the updated_at that a status update writes.
std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Each test gets a freshly set-up Store, plus a second raw connection on the same file. The raw
// connection inspects the tables and tampers with them behind the commands' back.
class Commands : public testing::Test {
 protected:
  void SetUp() override {
    auto r = s.setup();
    ASSERT_TRUE(r.ok()) << r.error();
    // Opened only after setup has succeeded, so the file and its tables exist. A failed ASSERT in
    // SetUp ends the test before this line.
    raw = std::make_unique<RawDb>(s.db_path());
  }
  DbState& db() { return s.db(); }
  // Answers text because scalar yields strings, so counts are compared with "1", not 1. The table
  // name goes straight into the SQL.
  std::string count(const std::string& table) { return raw->scalar("SELECT COUNT(*) FROM " + table); }

  Store s;
  // Declared after s, so it is closed before the store.
  std::unique_ptr<RawDb> raw;
};

// --- invoices -------------------------------------------------------------------

TEST_F(Commands, GetInvoicesOnAnEmptyTableAnswersEmptyListText) {
  auto r = db_get_invoices(db());
  ASSERT_TRUE(r.ok()) << r.error();
  // The answer is a JSON string holding the list's text, not a JSON array, so an empty table
  // equals the string "[]".
  EXPECT_EQ(r.value(), nlohmann::json("[]"));
}

TEST_F(Commands, InsertStoresOnceThenAnswersFalse) {
  EXPECT_EQ(db_insert_invoice(db(), invoice("a")).value(), nlohmann::json(true));
  EXPECT_EQ(db_insert_invoice(db(), invoice("a")).value(), nlohmann::json(false));
  EXPECT_EQ(count("invoices"), "1");
  // The read-back fills every column not given with null, and the numeric amount 100 comes back as
  // the text "100".
  EXPECT_EQ(answer_text(db_get_invoices(db())),
            R"([{"id":"a","invoiceNumber":null,"source":"upload","invoiceType":"purchase","invoiceDate":null,)"
            R"("amount":"100","tax":"13.00","total":null,"sellerName":null,"sellerTaxId":null,"buyerName":null,)"
            R"("buyerTaxId":null,"items":null,"remarks":null,"recognizedAt":1}])");
}

// One run of inserts: the texts in order, the boolean each insert must answer, and the ids left
// afterwards, sorted and comma-joined.
struct InsertCase {
  const char* name;
  std::vector<std::string> invoices;
  std::vector<bool> answers;
  std::string stored;  // ids in the table afterwards
};

// gtest prints the case name on failure instead of the raw bytes of the struct.
void PrintTo(const InsertCase& c, std::ostream* os) { *os << c.name; }

class InsertInvoice : public Commands, public testing::WithParamInterface<InsertCase> {};

// Every insert must succeed as a command. A refusal shows up only as a false answer, never as an
// error.
TEST_P(InsertInvoice, LeavesOutWhatTheTableRefuses) {
  std::vector<bool> answers;
  for (const auto& text : GetParam().invoices) {
    auto r = db_insert_invoice(db(), text);
    ASSERT_TRUE(r.ok()) << r.error();
    answers.push_back(r.value().get<bool>());
  }
  EXPECT_EQ(answers, GetParam().answers);
  // group_concat yields NULL on no rows, so COALESCE turns an empty table into "".
  EXPECT_EQ(raw->scalar("SELECT COALESCE(group_concat(id, ','), '') FROM (SELECT id FROM invoices ORDER BY id)"),
            GetParam().stored);
}

// The invoice number is unique, but two nulls never clash, while two empty texts do. A null or
// absent invoiceType is answered false rather than failing. The last lambda makes each case's name
// the test-name suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertInvoice,
    testing::Values(
        InsertCase{"same_number_other_id", {invoice("a", R"("N1")"), invoice("b", R"("N1")")}, {true, false}, "a"},
        InsertCase{"both_without_number", {invoice("a"), invoice("b")}, {true, true}, "a,b"},
        InsertCase{
            "empty_number_counts_as_a_number", {invoice("a", R"("")"), invoice("b", R"("")")}, {true, false}, "a"},
        InsertCase{"type_null_is_refused_by_not_null", {invoice("a", "null", "null")}, {false}, ""},
        InsertCase{
            "type_absent_is_none_too", {R"({"id":"a","source":"upload","amount":1,"tax":1,"total":1})"}, {false}, ""},
        InsertCase{"sale_type_kept", {invoice("a", R"("N")", R"("sale")")}, {true}, "a"}),
    [](const testing::TestParamInfo<InsertCase>& info) { return std::string(info.param.name); });

TEST_F(Commands, InsertWithABadTextIsRefusedAndStoresNothing) {
  // Refused by the JSON reader, whose message gives the position. Nothing reaches the table.
  auto r = db_insert_invoice(db(), R"({"id":"a","source":"upload","tax":1,"total":1})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "missing field `amount` at line 1 column 46");
  EXPECT_EQ(count("invoices"), "0");
}

TEST_F(Commands, InsertPassesOnSQLitesMessage) {
  // A trigger aborting the insert is passed on as an error carrying SQLite's message, unlike a
  // duplicate, which only answers false.
  raw->exec("CREATE TRIGGER refuse BEFORE INSERT ON invoices WHEN NEW.id = 'x' BEGIN SELECT RAISE(ABORT, 'no x'); END");
  auto r = db_insert_invoice(db(), invoice("x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no x");
}

TEST_F(Commands, GetInvoicesNewestFirstNullTimesLastAndUnmappableRowsLeftOut) {
  // recognizedAt values 10, null and 30, so the expected order is new, old, then none, with the
  // null time last.
  ASSERT_TRUE(db_insert_invoice(db(), invoice("old", "null", R"("purchase")", "10")).ok());
  ASSERT_TRUE(db_insert_invoice(db(), invoice("none", "null", R"("purchase")", "null")).ok());
  ASSERT_TRUE(db_insert_invoice(db(), invoice("new", "null", R"("purchase")", "30")).ok());
  // Rows no command would write: a NULL id, a REAL amount.
  raw->exec("INSERT INTO invoices (id, source, recognized_at) VALUES (NULL, 'upload', 20)");
  // These two raw rows must be dropped from the answer, leaving exactly the three command-written
  // rows.
  raw->exec("INSERT INTO invoices (id, source, amount, recognized_at) VALUES ('blob', 'upload', x'01', 25)");
  auto list = nlohmann::json::parse(answer_text(db_get_invoices(db())));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], "new");
  EXPECT_EQ(list[1]["id"], "old");
  EXPECT_EQ(list[2]["id"], "none");
  EXPECT_TRUE(list[2]["recognizedAt"].is_null());
}

TEST_F(Commands, BatchCountsWhatItStored) {
  // The second "a" repeats the first, so the answer counts 2 stored rows, not 3 elements.
  auto r = db_insert_batch(db(), "[" + invoice("a") + "," + invoice("a") + "," + invoice("b") + "]");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), nlohmann::json(2));
  EXPECT_EQ(count("invoices"), "2");
  // An empty batch is valid and answers 0.
  EXPECT_EQ(db_insert_batch(db(), "[]").value(), nlohmann::json(0));
}

TEST_F(Commands, BatchWithABadElementStoresNone) {
  // The second element has an integer id, so the whole batch is rejected and "a" is not stored
  // either.
  auto r = db_insert_batch(db(), "[" + invoice("a") + ",{\"id\":1}]");
  ASSERT_FALSE(r.ok());
  // Only the prefix is compared, because the column depends on the length of the invoice text
  // before it.
  EXPECT_EQ(r.error().rfind("invalid type: integer `1`, expected a string at line 1 column ", 0), 0u) << r.error();
  EXPECT_EQ(count("invoices"), "0");
}

TEST_F(Commands, BatchRollsBackEverythingOnAStatementError) {
  ASSERT_TRUE(db_insert_invoice(db(), invoice("before")).ok());
  raw->exec("CREATE TRIGGER refuse BEFORE INSERT ON invoices WHEN NEW.id = 'c' BEGIN SELECT RAISE(ABORT, 'no c'); END");
  // The batch fails at "c" after "a" and "b" went in. All three are rolled back, and only the
  // earlier "before" row remains.
  auto r = db_insert_batch(db(), "[" + invoice("a") + "," + invoice("b") + "," + invoice("c") + "]");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no c");
  EXPECT_EQ(count("invoices"), "1");
  // No transaction is left open, so the next command on the connection works.
  EXPECT_FALSE(db().connection.in_transaction());
  // The connection is fine afterwards.
  EXPECT_EQ(db_insert_batch(db(), "[" + invoice("a") + "]").value(), nlohmann::json(1));
}

TEST_F(Commands, DeleteAndClearInvoices) {
  ASSERT_TRUE(db_insert_batch(db(), "[" + invoice("a") + "," + invoice("b") + "]").ok());
  ASSERT_TRUE(db_save_processed(db(), R"([{"uid":1,"att_index":1}])", std::nullopt).ok());
  ASSERT_TRUE(db_save_invoice_file(db(), file_row("f", "/p", 1)).ok());
  // Deleting an unknown id answers null, the same as a real delete.
  EXPECT_EQ(db_delete_invoice(db(), "nobody").value(), nlohmann::json(nullptr));
  EXPECT_EQ(db_delete_invoice(db(), "a").value(), nlohmann::json(nullptr));
  EXPECT_EQ(raw->scalar("SELECT group_concat(id) FROM invoices"), "b");
  // Clearing invoices leaves the file row and the processed key in place.
  EXPECT_EQ(db_clear_invoices(db()).value(), nlohmann::json(nullptr));
  EXPECT_EQ(count("invoices"), "0");
  EXPECT_EQ(count("invoice_files"), "1");
  EXPECT_EQ(count("processed_emails"), "1");
}

TEST_F(Commands, InvoiceNumbersHoldTextsOnly) {
  ASSERT_TRUE(db_insert_invoice(db(), invoice("a", R"("A")")).ok());
  ASSERT_TRUE(db_insert_invoice(db(), invoice("b")).ok());
  // Invoice "b" has a null number, so the numbers list leaves it out but keeps the empty text.
  ASSERT_TRUE(db_insert_invoice(db(), invoice("c", R"("")")).ok());
  // In the order SQLite yields them: here through the number's unique index.
  EXPECT_EQ(answer_text(db_get_invoice_numbers(db())), R"(["","A"])");
}

// The command table hands both lists on without checking their UTF-8 again:
// a stored text that is not UTF-8 must never reach them.
TEST_F(Commands, ListsHoldWellFormedUtf8OnlyWhateverTheTableHolds) {
  // The one well-formed row, the only one expected back in either list.
  ASSERT_TRUE(db_insert_invoice(db(), invoice("good", R"("发票1")")).ok());
  int n = 0;
  // Each hex blob is cast to TEXT, so SQLite stores it unchecked: once as an invoice number in an
  // "n" row and once as a seller name in an "s" row.
  for (const std::string bad : {"x'ff'", "x'c080'", "x'eda080'", "x'e4b8'", "x'f4908080'"}) {
    const std::string k = std::to_string(++n);
    raw->exec("INSERT INTO invoices (id, invoice_number, source, recognized_at) VALUES ('n" + k + "', CAST(" + bad +
              " AS TEXT), 'upload', 2)");
    raw->exec("INSERT INTO invoices (id, source, seller_name, recognized_at) VALUES ('s" + k + "', 'upload', CAST(" +
              bad + " AS TEXT), 3)");
  }
  const std::string list = answer_text(db_get_invoices(db()));
  const std::string numbers = answer_text(db_get_invoice_numbers(db()));
  EXPECT_TRUE(common::is_valid_utf8(list)) << list;
  EXPECT_TRUE(common::is_valid_utf8(numbers)) << numbers;
  // All ten rows holding a bad text are left out of the list entirely, not repaired.
  EXPECT_EQ(nlohmann::json::parse(list).size(), 1u);
  EXPECT_EQ(numbers, R"(["发票1"])");
}

// --- invoice files ----------------------------------------------------------------

TEST_F(Commands, SavingAPathAgainReplacesTheRow) {
  // Saving the same row again answers null and keeps one row.
  EXPECT_EQ(db_save_invoice_file(db(), file_row("f1", "/p/a.pdf", 1)).value(), nlohmann::json(nullptr));
  EXPECT_EQ(db_save_invoice_file(db(), file_row("f1", "/p/a.pdf", 1)).value(), nlohmann::json(nullptr));
  EXPECT_EQ(count("invoice_files"), "1");
  // A new id with the same file path replaces the old row, so the path decides which row a save
  // overwrites. The answer holds only f2, with errorMessage null.
  ASSERT_TRUE(db_save_invoice_file(db(), file_row("f2", "/p/a.pdf", 2)).ok());
  EXPECT_EQ(answer_text(db_get_invoice_files(db())),
            R"([{"id":"f2","filePath":"/p/a.pdf","fileName":"x.pdf","fileSize":10,"status":"pending",)"
            R"("errorMessage":null,"createdAt":2,"updatedAt":2}])");
}

TEST_F(Commands, SaveFileWithABadTextIsRefused) {
  auto r = db_save_invoice_file(db(), R"({"id":"f","filePath":"/p","fileName":"p","fileSize":1,"status":"s"})");
  ASSERT_FALSE(r.ok());
  // Missing createdAt is caught by the reader before any write.
  EXPECT_EQ(r.error(), "missing field `createdAt` at line 1 column 67");
  EXPECT_EQ(count("invoice_files"), "0");
}

TEST_F(Commands, StatusUpdatesWriteMillisecondsAndTheMessage) {
  ASSERT_TRUE(db_save_invoice_file(db(), file_row("f", "/p/a.pdf", 5)).ok());
  std::int64_t before = now_ms();
  ASSERT_TRUE(db_update_invoice_file_status(db(), "f", "failed", std::string("[429] busy")).ok());
  std::int64_t after = now_ms();
  auto row = raw->rows("SELECT status, error_message, updated_at, created_at, file_path FROM invoice_files")[0];
  EXPECT_EQ(row[0], "failed");
  EXPECT_EQ(row[1], "[429] busy");
  // updated_at must be the command's own time in milliseconds, falling between the two clock
  // readings, while created_at and the path stay as saved.
  EXPECT_GE(std::stoll(row[2]), before);
  EXPECT_LE(std::stoll(row[2]), after);
  EXPECT_EQ(row[3], "5");
  EXPECT_EQ(row[4], "/p/a.pdf");

  // No message stores SQL NULL, which rows renders as the text "NULL".
  ASSERT_TRUE(db_update_invoice_file_status(db(), "f", "success", std::nullopt).ok());
  EXPECT_EQ(raw->rows("SELECT status, error_message FROM invoice_files")[0],
            (std::vector<std::string>{"success", "NULL"}));
  ASSERT_TRUE(db_update_invoice_file_status(db(), "f", "failed", std::string("")).ok());
  // An empty message is stored as an empty text, not NULL; quote tells the two apart.
  EXPECT_EQ(raw->scalar("SELECT quote(error_message) FROM invoice_files"), "''");

  auto snapshot = raw->rows("SELECT * FROM invoice_files");
  // An unknown id answers null and leaves every row unchanged.
  EXPECT_EQ(db_update_invoice_file_status(db(), "ghost", "failed", std::string("x")).value(), nlohmann::json(nullptr));
  EXPECT_EQ(raw->rows("SELECT * FROM invoice_files"), snapshot);
}

TEST_F(Commands, FilesNewestFirstAndUnmappableRowsLeftOut) {
  ASSERT_TRUE(db_save_invoice_file(db(), file_row("old", "/a", 100)).ok());
  ASSERT_TRUE(db_save_invoice_file(db(), file_row("new", "/b", 300)).ok());
  // A NULL created_at makes the row unmappable, so the list leaves it out, though it stays in the
  // table.
  raw->exec(
      "INSERT INTO invoice_files (id, file_path, file_name, file_size, created_at, updated_at) "
      "VALUES ('nulltime', '/c', 'c', 1, NULL, 1)");
  auto list = nlohmann::json::parse(answer_text(db_get_invoice_files(db())));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "new");
  EXPECT_EQ(list[1]["id"], "old");
  EXPECT_EQ(db_delete_invoice_file(db(), "ghost").value(), nlohmann::json(nullptr));
  EXPECT_EQ(db_delete_invoice_file(db(), "old").value(), nlohmann::json(nullptr));
  // After deleting "old", the rows "new" and "nulltime" remain.
  EXPECT_EQ(count("invoice_files"), "2");
}

TEST_F(Commands, ClearFilesLeavesInvoicesAndKeys) {
  ASSERT_TRUE(db_insert_invoice(db(), invoice("a")).ok());
  ASSERT_TRUE(db_save_processed(db(), R"([{"uid":3,"att_index":4}])", std::nullopt).ok());
  ASSERT_TRUE(db_save_invoice_file(db(), file_row("f", "/p", 1)).ok());
  // Answers taken before the clear must come back byte for byte afterwards.
  std::string invoices = answer_text(db_get_invoices(db()));
  std::string keys = answer_text(db_get_processed(db(), std::nullopt));
  EXPECT_EQ(db_clear_invoice_files(db()).value(), nlohmann::json(nullptr));
  EXPECT_EQ(answer_text(db_get_invoice_files(db())), "[]");
  EXPECT_EQ(answer_text(db_get_invoices(db())), invoices);
  EXPECT_EQ(answer_text(db_get_processed(db(), std::nullopt)), keys);
}

// --- processed keys ----------------------------------------------------------------

TEST_F(Commands, ProcessedKeysIgnoreRepeats) {
  // The repeated key is ignored, so three keys store two rows. The answer lists them as [uid,
  // att_index] pairs.
  EXPECT_EQ(db_save_processed(db(), R"([{"uid":7,"att_index":0},{"uid":7,"att_index":0},{"uid":7,"att_index":1}])",
                              std::nullopt)
                .value(),
            nlohmann::json(nullptr));
  EXPECT_EQ(count("processed_emails"), "2");
  EXPECT_EQ(answer_text(db_get_processed(db(), std::nullopt)), "[[7,0],[7,1]]");
  // An empty list is a no-op.
  EXPECT_EQ(db_save_processed(db(), "[]", std::nullopt).value(), nlohmann::json(nullptr));
  EXPECT_EQ(count("processed_emails"), "2");
}

TEST_F(Commands, ProcessedKeysReaderErrorStoresNothing) {
  // uid -1 is not a u32, so reading fails and even the valid first key is not stored: the whole
  // text is read before any write.
  auto r = db_save_processed(db(), R"([{"uid":1,"att_index":0},{"uid":-1,"att_index":0}])", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid value: integer `-1`, expected u32 at line 1 column 34");
  EXPECT_EQ(count("processed_emails"), "0");
}

TEST_F(Commands, ProcessedKeysStopAtTheFirstFailureKeepingTheOnesBefore) {
  // 9223372036854775808 passes the reader but is one more than a signed 64-bit integer can hold.
  // Keys are written one at a time, so key 1 stays and key 3 is never written.
  auto big = db_save_processed(
      db(), R"([{"uid":1,"att_index":0},{"uid":2,"att_index":9223372036854775808},{"uid":3,"att_index":0}])",
      std::nullopt);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), "att_index 9223372036854775808 is out of range for a signed 64-bit integer");
  EXPECT_EQ(answer_text(db_get_processed(db(), std::nullopt)), "[[1,0]]");

  raw->exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON processed_emails WHEN NEW.uid = 5 "
      "BEGIN SELECT RAISE(ABORT, 'no 5'); END");
  // The trigger refuses uid 5: key 4 stays, key 6 is not written, and key 1 from before is
  // untouched.
  auto r = db_save_processed(db(), R"([{"uid":4,"att_index":0},{"uid":5,"att_index":0},{"uid":6,"att_index":0}])",
                             std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no 5");
  EXPECT_EQ(answer_text(db_get_processed(db(), std::nullopt)), "[[1,0],[4,0]]");
}

// The keys one account answers, sorted.
std::string keys_of(DbState& db, const std::optional<std::string>& account) {
  // Sorting makes the comparison independent of the order SQLite yields. JSON arrays sort element
  // by element.
  auto pairs = nlohmann::json::parse(answer_text(db_get_processed(db, account)));
  std::sort(pairs.begin(), pairs.end());
  return pairs.dump();
}

TEST_F(Commands, ProcessedKeysBelongToTheirAccountAndLegacyKeysToEveryAccount) {
  // Stored before keys had an account: nobody knows whose they are.
  raw->exec("INSERT INTO processed_emails (uid, att_index) VALUES (1, 0), (5, 5)");
  ASSERT_TRUE(db_save_processed(db(), R"([{"uid":1,"att_index":1},{"uid":2,"att_index":0}])", "a@qq.com").ok());
  // The same UIDs in another mailbox are other mails.
  ASSERT_TRUE(db_save_processed(db(), R"([{"uid":1,"att_index":1},{"uid":3,"att_index":0}])", "b@163.com").ok());
  // A legacy key saved again under an account is still one key in its answer.
  ASSERT_TRUE(db_save_processed(db(), R"([{"uid":5,"att_index":5}])", "a@qq.com").ok());

  struct Case {
    std::optional<std::string> account;
    std::string keys;
  };
  const std::vector<Case> cases = {
      {"a@qq.com", "[[1,0],[1,1],[2,0],[5,5]]"},
      {"b@163.com", "[[1,0],[1,1],[3,0],[5,5]]"},
      {"c@gmail.com", "[[1,0],[5,5]]"},
      {"A@qq.com", "[[1,0],[5,5]]"},  // stored as given; the page folds the case
      {"", "[[1,0],[5,5]]"},
      {std::nullopt, "[[1,0],[5,5]]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keys_of(db(), c.account), c.keys) << c.account.value_or("(none)");
  }
  EXPECT_EQ(raw->rows("SELECT account, COUNT(*) FROM processed_emails GROUP BY account ORDER BY account"),
            (std::vector<std::vector<std::string>>{{"", "2"}, {"a@qq.com", "3"}, {"b@163.com", "2"}}));

  // Without an account, a save stores legacy keys, which every account then answers.
  ASSERT_TRUE(db_save_processed(db(), R"([{"uid":9,"att_index":9}])", std::nullopt).ok());
  EXPECT_EQ(keys_of(db(), "b@163.com"), "[[1,0],[1,1],[3,0],[5,5],[9,9]]");
}

TEST_F(Commands, ProcessedPairsOutOfRangeAreLeftOut) {
  // Only pairs that fit the key ranges come back. A negative uid, or 4294967296, one past the u32
  // maximum, is left out.
  raw->exec("INSERT INTO processed_emails (uid, att_index) VALUES (1024, 2), (-5, 1), (4294967296, 0), (1031, 1)");
  EXPECT_EQ(answer_text(db_get_processed(db(), std::nullopt)), "[[1024,2],[1031,1]]");
}

// --- statements and frame --------------------------------------------------------

struct Trace {
  std::vector<std::string> statements;
  // Records the prepared SQL text of each statement SQLite starts, so it compares equal to the
  // sql:: constants.
  static int callback(unsigned, void* self, void* stmt, void*) {
    static_cast<Trace*>(self)->statements.emplace_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
    return 0;
  }
};

// Checks that each command runs its exact statement sequence, with tracing cleared before every
// step.
TEST_F(Commands, EachCommandRunsExactlyItsStatements) {
  // Seeded before tracing starts, so this save is not in the trace.
  ASSERT_TRUE(db_save_invoice_file(db(), file_row("f", "/p", 1)).ok());
  Trace trace;
  sqlite3_trace_v2(db().connection.handle(), SQLITE_TRACE_STMT, &Trace::callback, &trace);

  struct Step {
    std::function<common::CommandResult()> call;
    std::vector<std::string> statements;
  };
  // A batch wraps its inserts in BEGIN DEFERRED and COMMIT. A processed save runs one statement
  // per pair and none when empty. A status update with no message uses the clearing statement.
  std::vector<Step> steps = {
      {[&] { return db_get_invoices(db()); }, {sql::kSelectInvoices}},
      {[&] { return db_insert_invoice(db(), invoice("a")); }, {sql::kInsertInvoice}},
      {[&] { return db_insert_batch(db(), "[" + invoice("b") + "," + invoice("c") + "]"); },
       {sql::kBeginDeferred, sql::kInsertInvoice, sql::kInsertInvoice, sql::kCommit}},
      {[&] { return db_delete_invoice(db(), "a"); }, {sql::kDeleteInvoice}},
      {[&] { return db_clear_invoices(db()); }, {sql::kClearInvoices}},
      {[&] { return db_get_invoice_numbers(db()); }, {sql::kSelectNumbers}},
      {[&] { return db_get_processed(db(), std::nullopt); }, {sql::kSelectProcessed}},
      {[&] { return db_save_processed(db(), R"([[1,2],[3,4]])", std::nullopt); },
       {sql::kSaveProcessed, sql::kSaveProcessed}},
      {[&] { return db_save_processed(db(), "[]", std::nullopt); }, {}},
      {[&] { return db_save_invoice_file(db(), file_row("g", "/q", 2)); }, {sql::kSaveFile}},
      {[&] { return db_update_invoice_file_status(db(), "g", "success", std::nullopt); }, {sql::kStatusClearError}},
      {[&] { return db_update_invoice_file_status(db(), "g", "failed", std::string("e")); }, {sql::kStatusWithError}},
      {[&] { return db_get_invoice_files(db()); }, {sql::kSelectFiles}},
      {[&] { return db_delete_invoice_file(db(), "g"); }, {sql::kDeleteFile}},
      {[&] { return db_clear_invoice_files(db()); }, {sql::kClearFiles}},
      {[&] { return db_insert_invoice(db(), "{}"); }, {}},  // refused before the database
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    trace.statements.clear();
    (void)steps[i].call();
    EXPECT_EQ(trace.statements, steps[i].statements) << "step " << i;
  }
  // Tracing is switched off because the callback points at a local Trace.
  sqlite3_trace_v2(db().connection.handle(), 0, nullptr, nullptr);
}

TEST_F(Commands, AnInternalFaultPoisonsTheLockForGood) {
  // An exception inside with_connection becomes an error prefixed with "internal error: ".
  auto fault = with_connection(
      db(), [](sqlite::Connection&) -> common::CommandResult { throw std::runtime_error("disk gremlin"); });
  ASSERT_FALSE(fault.ok());
  EXPECT_EQ(fault.error(), "internal error: disk gremlin");

  std::vector<common::CommandResult> answers;
  answers.push_back(db_get_invoices(db()));
  answers.push_back(db_insert_invoice(db(), invoice("a")));
  answers.push_back(db_insert_batch(db(), "[]"));
  answers.push_back(db_delete_invoice(db(), "a"));
  answers.push_back(db_clear_invoices(db()));
  answers.push_back(db_get_invoice_numbers(db()));
  answers.push_back(db_get_processed(db(), std::nullopt));
  answers.push_back(db_save_processed(db(), "[]", std::nullopt));
  answers.push_back(db_save_invoice_file(db(), file_row("f", "/p", 1)));
  answers.push_back(db_update_invoice_file_status(db(), "f", "s", std::nullopt));
  answers.push_back(db_get_invoice_files(db()));
  answers.push_back(db_delete_invoice_file(db(), "f"));
  answers.push_back(db_clear_invoice_files(db()));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // After such a fault, every command answers the same poisoned-lock error, and no later write
    // lands.
    EXPECT_EQ(error_of(answers[i]), "poisoned lock: another task failed inside") << "command " << i;
  }
  EXPECT_EQ(count("invoices"), "0");
  EXPECT_EQ(count("invoice_files"), "0");

  // Reading the JSON text comes first, so a bad text still gets the reader's answer.
  EXPECT_EQ(error_of(db_insert_invoice(db(), "{}")), "missing field `id` at line 1 column 2");
}

TEST_F(Commands, AFaultInsideATransactionRollsItBack) {
  auto fault = with_connection(db(), [](sqlite::Connection& c) -> common::CommandResult {
    // Opens a transaction and writes, then throws, leaving the transaction half done.
    EXPECT_TRUE(c.exec("BEGIN DEFERRED; INSERT INTO processed_emails (uid, att_index) VALUES (1, 1);").ok());
    throw std::bad_alloc();
  });
  EXPECT_EQ(fault.error(), "internal error: std::bad_alloc");
  // The half-done transaction is gone, and with it the write lock.
  EXPECT_FALSE(db().connection.in_transaction());
  EXPECT_EQ(count("processed_emails"), "0");
  // With no busy timeout, the raw write would fail at once if the store still held the write lock.
  sqlite3_busy_timeout(raw->handle(), 0);
  EXPECT_NO_THROW(raw->exec("INSERT INTO processed_emails (uid, att_index) VALUES (2, 2)"));
}

// The holder keeps the connection until released, and the waiter's insert has to block until the
// holder is done.
TEST_F(Commands, ACallWhileAnotherHoldsTheLockWaitsThenRuns) {
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  std::vector<std::string> order;
  std::mutex order_mutex;
  auto note = [&](const std::string& what) {
    std::lock_guard g(order_mutex);
    order.push_back(what);
  };

  std::thread holder([&] {
    auto r = with_connection(db(), [&](sqlite::Connection&) -> common::CommandResult {
      {
        std::unique_lock l(m);
        inside = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
      }
      note("holder done");
      return nlohmann::json(nullptr);
    });
    EXPECT_TRUE(r.ok());
  });
  {
    std::unique_lock l(m);
    // Waits until the holder is inside with_connection, so the waiter starts while the lock is
    // taken.
    cv.wait(l, [&] { return inside; });
  }
  std::thread waiter([&] {
    auto r = db_insert_invoice(db(), invoice("w"));
    note("waiter done");
    EXPECT_TRUE(r.ok()) << r.error();
  });
  // The sleep only makes it likely that the waiter is already blocked. The expected order holds
  // either way, since the waiter cannot finish before the holder lets go.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the waiter reach the lock
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  holder.join();
  waiter.join();
  EXPECT_EQ(order, (std::vector<std::string>{"holder done", "waiter done"}));
  EXPECT_EQ(count("invoices"), "1");
}

}  // namespace
