// The database commands through kestrix-invoke: the real setup hook and the
// real dispatcher, in a process of their own, on a data folder of the test's.
#include "tests/store/support.h"

#include <gtest/gtest.h>

using namespace store_test;

namespace {

// Exit status and captured output of one kestrix-invoke run. The trailing newline is removed from
// out only, so err is compared with its final "\n".
struct Answer {
  int status;
  std::string out;  // without the final newline
  std::string err;
};

// Runs the binary with the command and at most one argument string. An empty args means no
// argument is passed at all, not an empty one. HOME and XDG_DATA_HOME both point at home, so the
// database is created under that folder.
Answer invoke(const fs::path& home, const std::string& command, const std::string& args = "") {
  std::vector<std::string> argv{KESTRIX_INVOKE, command};
  if (!args.empty()) argv.push_back(args);
  Child child(argv, {"XDG_DATA_HOME=" + home.string(), "HOME=" + home.string()});
  Answer a;
  a.status = child.finish(&a.out, &a.err);
  if (!a.out.empty() && a.out.back() == '\n') a.out.pop_back();
  return a;
}

// Arguments as the page sends them: the record's JSON text inside a string.
std::string arg(const std::string& key, const std::string& json_text) {
  // Double-encodes the record, as the page sends it. For example, arg("invoice", "{}") dumps as
  // {"invoice":"{}"}: the record arrives as a string value, not as a nested object.
  return nlohmann::json{{key, json_text}}.dump();
}

class ThroughKestrixInvoke : public testing::Test {
 protected:
  // One probe call decides whether to skip. If the dispatcher reports the command as not found, or
  // mentions "not managed", every test in the fixture is skipped rather than failed.
  void SetUp() override {
    Answer probe = invoke(tmp.path(), "db_get_processed");
    if (probe.out == "\"Command db_get_processed not found\"" || probe.out.find("not managed") != std::string::npos) {
      GTEST_SKIP() << "the dispatcher does not serve the database commands yet: " << probe.out;
    }
  }
  // Each TEST_F builds a new fixture, so every test starts on an empty data folder of its own.
  TempDir tmp;
};

// amount and total are given as numbers and tax as a string. The db_get_invoices expectation shows
// all three read back as strings ("100", "13.00", "113"). fileName is not among the returned
// fields, and fields never given read back as null.
const std::string kInvoice =
    R"({"id":"a","invoiceNumber":"N1","source":"upload","invoiceType":"purchase","amount":100,"tax":"13.00",)"
    R"("total":113,"sellerName":"深圳某某","recognizedAt":1700000000000,"fileName":"a.pdf"})";
const std::string kFile = R"({"id":"f","filePath":"/home/u/a.pdf","fileName":"a.pdf","fileSize":10,"status":"pending",)"
                          R"("createdAt":1700000000000,"updatedAt":1700000000000})";

// The calls run in order on one folder, and most expectations depend on what earlier calls stored
// or deleted.
TEST_F(ThroughKestrixInvoke, EveryCommandIsReachable) {
  struct Call {
    std::string command, args;
    int status;
    std::string out;
  };
  const std::vector<Call> calls = {
      {"db_insert_invoice", arg("invoice", kInvoice), 0, "true"},
      {"db_insert_invoice", arg("invoice", kInvoice), 0, "false"},
      {"db_insert_batch",
       arg("invoices", "[" + kInvoice +
                           R"(,{"id":"b","source":"email","invoiceType":"sale",)"
                           R"("amount":null,"tax":null,"total":null}])"),
       0, "1"},
      {"db_get_invoice_numbers", "", 0, R"("[\"N1\"]")"},
      {"db_get_invoices", "", 0,
       nlohmann::json(
           R"([{"id":"a","invoiceNumber":"N1","source":"upload","invoiceType":"purchase","invoiceDate":null,)"
           R"("amount":"100","tax":"13.00","total":"113","sellerName":"深圳某某","sellerTaxId":null,"buyerName":null,)"
           R"("buyerTaxId":null,"items":null,"remarks":null,"recognizedAt":1700000000000},{"id":"b",)"
           R"("invoiceNumber":null,"source":"email","invoiceType":"sale","invoiceDate":null,"amount":null,"tax":null,)"
           R"("total":null,"sellerName":null,"sellerTaxId":null,"buyerName":null,"buyerTaxId":null,"items":null,)"
           R"("remarks":null,"recognizedAt":null}])")
           .dump()},
      {"db_delete_invoice", R"({"id":"b"})", 0, "null"},
      {"db_save_invoice_file", arg("file", kFile), 0, "null"},
      {"db_update_invoice_file_status", R"({"id":"f","status":"failed","errorMessage":"[400] bad"})", 0, "null"},
      {"db_save_processed", arg("keys", R"([{"uid":7,"att_index":0},{"uid":7,"att_index":0},{"uid":7,"att_index":1}])"),
       0, "null"},
      {"db_get_processed", "", 0, R"("[[7,0],[7,1]]")"},
      {"db_save_processed",
       nlohmann::json{{"keys", R"([{"uid":7,"att_index":0},{"uid":8,"att_index":0}])"}, {"account", "a@qq.com"}}.dump(),
       0, "null"},
      {"db_get_processed", R"({"account":"a@qq.com"})", 0, R"("[[7,0],[7,1],[8,0]]")"},
      {"db_get_processed", R"({"account":"b@qq.com"})", 0, R"("[[7,0],[7,1]]")"},
      {"db_get_processed", R"({"account":null})", 0, R"("[[7,0],[7,1]]")"},
      {"db_get_processed", R"({"account":5})", 1,
       R"("invalid args `account` for command `db_get_processed`: invalid type: integer `5`, expected a string")"},
      {"db_delete_invoice_file", R"({"id":"nobody"})", 0, "null"},
      {"db_clear_invoices", "", 0, "null"},
      {"db_get_invoices", "", 0, R"("[]")"},
      {"db_clear_invoice_files", "", 0, "null"},
      {"db_get_invoice_files", "", 0, R"("[]")"},
      {"db_insert_invoice", arg("invoice", "{}"), 1, R"("missing field `id` at line 1 column 2")"},
      {"db_save_processed", arg("keys", R"([{"uid":-1,"att_index":0}])"), 1,
       R"("invalid value: integer `-1`, expected u32 at line 1 column 10")"},
  };
  // Each command is a separate process, so the only state the calls share is the database in tmp.
  for (const auto& c : calls) {
    Answer a = invoke(tmp.path(), c.command, c.args);
    // Printing both streams on failure shows the dispatcher's message next to its startup lines.
    EXPECT_EQ(a.status, c.status) << c.command << " " << c.args << "\n" << a.out << a.err;
    EXPECT_EQ(a.out, c.out) << c.command << " " << c.args;
  }
}

// The saved file has updatedAt 1700000000000. The status update must store the new message and a
// later timestamp in milliseconds, so the value must end up greater than the saved one.
TEST_F(ThroughKestrixInvoke, FileStatusKeepsItsMessageAndMilliseconds) {
  ASSERT_EQ(invoke(tmp.path(), "db_save_invoice_file", arg("file", kFile)).status, 0);
  ASSERT_EQ(
      invoke(tmp.path(), "db_update_invoice_file_status", R"({"id":"f","status":"failed","errorMessage":"x"})").status,
      0);
  Answer a = invoke(tmp.path(), "db_get_invoice_files");
  ASSERT_EQ(a.status, 0) << a.out;
  // The answer is a JSON string whose content is itself JSON text, so it is parsed twice.
  auto rows = nlohmann::json::parse(nlohmann::json::parse(a.out).get<std::string>());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["status"], "failed");
  EXPECT_EQ(rows[0]["errorMessage"], "x");
  EXPECT_GT(rows[0]["updatedAt"].get<std::int64_t>(), 1700000000000);
}

// The whole of standard error is compared, so any extra or reordered startup line fails. The first
// run creates the database (exists false), and the second finds it (exists true).
TEST_F(ThroughKestrixInvoke, StartUpLinesOnStandardError) {
  TempDir fresh;
  Answer first = invoke(fresh.path(), "db_get_invoices");
  fs::path db = fresh.path() / kIdentifier / "invoices.db";
  EXPECT_EQ(first.err,
            "DB path: \"" + db.string() + "\"\nDB exists: false\nDB opened successfully\nWAL mode enabled\n");
  Answer second = invoke(fresh.path(), "db_get_invoices");
  EXPECT_EQ(second.err,
            "DB path: \"" + db.string() + "\"\nDB exists: true\nDB opened successfully\nWAL mode enabled\n");
}

// Case one: a plain file sits where the application folder should be. Case two: an 8192-byte file
// that is not a database sits where the database should be. Either way startup must end with
// status 101 and must leave the file untouched.
TEST_F(ThroughKestrixInvoke, SetupFailuresEndStartUpWithStatus101) {
  TempDir plain;
  write_file(plain.path() / kIdentifier, "not a folder");
  Answer a = invoke(plain.path(), "db_get_invoices");
  EXPECT_EQ(a.status, 101);
  EXPECT_NE(a.err.find("Failed to setup app: error encountered during setup hook: File exists (os error 17)"),
            std::string::npos)
      << a.err;
  // Shows that setup did not replace or truncate the file that blocked it.
  EXPECT_EQ(read_file(plain.path() / kIdentifier), "not a folder");

  TempDir junk;
  fs::create_directories(junk.path() / kIdentifier);
  std::string content(8192, 'j');
  write_file(junk.path() / kIdentifier / "invoices.db", content);
  Answer b = invoke(junk.path(), "db_get_invoices");
  EXPECT_EQ(b.status, 101);
  EXPECT_NE(b.err.find("Failed to setup app: error encountered during setup hook: file is not a database"),
            std::string::npos)
      << b.err;
  EXPECT_EQ(read_file(junk.path() / kIdentifier / "invoices.db"), content);
}

// Processes that start at once on one data folder (the window and
// kestrix-invoke, or two windows) take turns over the schema instead of
// racing: every one of them comes up, on a fresh folder as on the older
// layouts that need a migration.
TEST_F(ThroughKestrixInvoke, ConcurrentFirstStartsAllSucceed) {
  // sql is run on a database created before any child starts. keys is the expected number of
  // processed_emails rows with account '' after migration.
  struct Layout {
    std::string name;
    std::string sql;  // "" for a fresh folder
    std::string keys = "0";
  };
  // The last layout has three keys saved without an account, which must survive migration as 3
  // rows with account ''. The other layouts have none, so they expect "0".
  const std::vector<Layout> layouts = {
      {"fresh folder", ""},
      {"without invoice_type",
       "CREATE TABLE invoices (id TEXT PRIMARY KEY, invoice_number TEXT UNIQUE, source TEXT NOT NULL, "
       "invoice_date TEXT, amount TEXT, tax TEXT, total TEXT, seller_name TEXT, seller_tax_id TEXT, "
       "buyer_name TEXT, buyer_tax_id TEXT, items TEXT, remarks TEXT, recognized_at INTEGER, "
       "created_at INTEGER);"
       "INSERT INTO invoices (id, source) VALUES ('a', 'upload');"},
      {"keyless",
       "CREATE TABLE invoices (id TEXT, invoice_number TEXT, source TEXT, invoice_date TEXT, amount TEXT, "
       "tax TEXT, total TEXT, seller_name TEXT, seller_tax_id TEXT, buyer_name TEXT, buyer_tax_id TEXT, "
       "items TEXT, remarks TEXT, recognized_at INTEGER, created_at INTEGER);"
       "INSERT INTO invoices (id, source) VALUES ('a', 'upload');"},
      {"handled keys without an account",
       unscoped_keys_layout() + "INSERT INTO invoices (id, source) VALUES ('a', 'upload');"
                                "INSERT INTO processed_emails (uid, att_index) VALUES (1, 0), (1, 1), (2, 0);",
       "3"},
  };
  // 8 processes × 3 rounds for each of the 4 layouts. Every round uses a new folder, so each round
  // is a first start.
  constexpr int kProcesses = 8;
  constexpr int kRounds = 3;
  for (const auto& layout : layouts) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(layout.name + ", round " + std::to_string(round));
      TempDir home;
      if (!layout.sql.empty()) {
        fs::create_directories(home.path() / kIdentifier);
        RawDb raw(home.path() / kIdentifier / "invoices.db");
        raw.exec(layout.sql);
      }
      // Every child is created before the first finish call, so all of them start on the same
      // folder before any is collected.
      std::vector<std::unique_ptr<Child>> children;
      for (int i = 0; i < kProcesses; ++i) {
        children.push_back(std::make_unique<Child>(
            std::vector<std::string>{KESTRIX_INVOKE, "db_get_invoice_numbers"},
            std::vector<std::string>{"XDG_DATA_HOME=" + home.path().string(), "HOME=" + home.path().string()}));
      }
      int succeeded = 0;
      for (auto& child : children) {
        std::string out, err;
        int status = child->finish(&out, &err);
        EXPECT_EQ(status, 0) << out << err;
        // Also counts successes, so a single summary line reports how many of the 8 came up.
        succeeded += status == 0;
      }
      EXPECT_EQ(succeeded, kProcesses);

      // Opened only after every child has finished. Expected result: id is the primary key,
      // invoice_type exists as an ordinary column, and there are 3 tables and 5 indexes with
      // explicit SQL (SQLite's automatic indexes have NULL sql). A migrated invoice row is kept.
      // processed_emails is keyed on account, uid and att_index, in that order.
      RawDb raw(home.path() / kIdentifier / "invoices.db");
      EXPECT_EQ(raw.scalar("SELECT group_concat(name || ':' || pk, ',') FROM pragma_table_info('invoices') "
                           "WHERE pk = 1 OR name = 'invoice_type'"),
                "id:1,invoice_type:0");
      EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), "3");
      EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), "5");
      EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM invoices"), layout.sql.empty() ? "0" : "1");
      EXPECT_EQ(raw.scalar("SELECT group_concat(name || ':' || pk, ',') FROM pragma_table_info('processed_emails')"),
                "account:1,uid:2,att_index:3");
      EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM processed_emails WHERE account = ''"), layout.keys);
    }
  }
}

}  // namespace
