// Two connections on one file: another process holding the write lock (the
// busy timeout), and readers beside a writer under WAL.
#include "support.h"

#include <gtest/gtest.h>

#include <thread>

using namespace store_test;
using namespace kestrix::store;

namespace {

const std::string kInvoice = R"({"id":"w","source":"upload","invoiceType":"sale","amount":1,"tax":0,"total":1})";

class OtherProcess : public testing::Test {
 protected:
  void SetUp() override {
    auto r = s.setup();
    ASSERT_TRUE(r.ok()) << r.error();
    holder = std::make_unique<Child>(std::vector<std::string>{KESTRIX_LOCK_HOLDER, s.db_path().string()});
    ASSERT_EQ(holder->read_line(), "locked");
  }

  // Whether a write from a third connection is refused at once.
  bool write_lock_is_taken() {
    RawDb probe(s.db_path());
    sqlite3_busy_timeout(probe.handle(), 0);
    int rc = sqlite3_exec(probe.handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) sqlite3_exec(probe.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    return rc == SQLITE_BUSY;
  }

  void release() {
    holder->write("go\n");
    EXPECT_EQ(holder->read_line(), "released");
    EXPECT_EQ(holder->finish(), 0);
  }

  Store s;
  std::unique_ptr<Child> holder;
};

TEST_F(OtherProcess, AWriteWaitsForTheLockWithinTheBusyTimeout) {
  ASSERT_TRUE(write_lock_is_taken());
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    holder->write("go\n");
  });
  auto r = db_insert_invoice(s.db(), kInvoice);
  releaser.join();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), nlohmann::json(true));
  EXPECT_EQ(holder->read_line(), "released");
  EXPECT_EQ(holder->finish(), 0);
  EXPECT_EQ(answer_text(db_get_processed(s.db(), std::nullopt)), "[[99,99]]");
}

TEST_F(OtherProcess, ABatchThatWaitsLongerThanTheTimeoutFailsAndLeavesNothing) {
  auto r = db_insert_batch(s.db(), "[" + kInvoice + "]");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "database is locked");
  EXPECT_FALSE(s.db().connection.in_transaction());
  release();
  EXPECT_EQ(answer_text(db_get_invoices(s.db())), "[]");
  EXPECT_EQ(db_insert_batch(s.db(), "[" + kInvoice + "]").value(), nlohmann::json(1));
}

TEST_F(OtherProcess, ReadersAreNotHeldUpByTheWriter) {
  // Answered while the other process still holds its lock (it waits for us),
  // and without its uncommitted key.
  EXPECT_EQ(answer_text(db_get_processed(s.db(), std::nullopt)), "[]");
  EXPECT_EQ(answer_text(db_get_invoices(s.db())), "[]");
  release();
  EXPECT_EQ(answer_text(db_get_processed(s.db(), std::nullopt)), "[[99,99]]");
}

TEST(Wal, AWriterAndAReaderOnTwoConnections) {
  Store s;
  ASSERT_TRUE(s.setup().ok());
  RawDb other(s.db_path());

  // The other connection reads from a snapshot while the store writes.
  other.exec("BEGIN");
  EXPECT_EQ(other.scalar("SELECT COUNT(*) FROM invoices"), "0");
  ASSERT_EQ(db_insert_invoice(s.db(), kInvoice).value(), nlohmann::json(true));
  EXPECT_EQ(other.scalar("SELECT COUNT(*) FROM invoices"), "0");
  other.exec("COMMIT");
  EXPECT_EQ(other.scalar("SELECT COUNT(*) FROM invoices"), "1");

  // And the store reads committed data only while the other one writes.
  other.exec("BEGIN IMMEDIATE; INSERT INTO processed_emails (uid, att_index) VALUES (1, 2);");
  EXPECT_EQ(answer_text(db_get_processed(s.db(), std::nullopt)), "[]");
  other.exec("COMMIT");
  EXPECT_EQ(answer_text(db_get_processed(s.db(), std::nullopt)), "[[1,2]]");
  EXPECT_TRUE(fs::exists(s.db_path().string() + "-wal"));
}

}  // namespace
