// The record writers and the mapping of result rows to records.
#include "store/records.h"
#include "store/sqlite.h"
#include "store/uuid.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

using namespace kestrix::store;

namespace {

// With only id and source set, all fifteen keys are written in field order, each nullopt as null,
// with no spaces anywhere.
TEST(InvoiceWriter, WritesEveryKeyInFieldOrderWithNoneAsNull) {
  InvoiceRow row;
  row.id = "a";
  row.source = "upload";
  EXPECT_EQ(invoice_row_to_json(row),
            R"({"id":"a","invoiceNumber":null,"source":"upload","invoiceType":null,"invoiceDate":null,)"
            R"("amount":null,"tax":null,"total":null,"sellerName":null,"sellerTaxId":null,"buyerName":null,)"
            R"("buyerTaxId":null,"items":null,"remarks":null,"recognizedAt":null})");
}

TEST(InvoiceWriter, WritesTextsWithEscapesAndUtf8AsIs) {
  InvoiceRow row{"i\"d\\",
                 "N\n1",
                 "email",
                 "sale",
                 "2024-05-06",
                 "1.50",
                 "0.2",
                 "1.7",
                 "深圳某某科技有限公司",
                 "91440300MA5XXXXXXX",
                 "买方\t\r",
                 std::string("\x01\x1f\x7f", 3),
                 R"([{"name":"x"}])",
                 std::string("a\0b", 3),
                 -1};
  EXPECT_EQ(invoice_row_to_json(row),
            "{\"id\":\"i\\\"d\\\\\",\"invoiceNumber\":\"N\\n1\",\"source\":\"email\",\"invoiceType\":\"sale\","
            "\"invoiceDate\":\"2024-05-06\",\"amount\":\"1.50\",\"tax\":\"0.2\",\"total\":\"1.7\","
            "\"sellerName\":\"深圳某某科技有限公司\",\"sellerTaxId\":\"91440300MA5XXXXXXX\","
            "\"buyerName\":\"买方\\t\\r\",\"buyerTaxId\":\"\\u0001\\u001f\x7f\","
            "\"items\":\"[{\\\"name\\\":\\\"x\\\"}]\",\"remarks\":\"a\\u0000b\",\"recognizedAt\":-1}");
}

TEST(InvoiceWriter, WhatItWritesReadsBackTheSame) {
  InvoiceRow row{"id-1", "N1", "upload", "purchase", "2024-01-01", "100",  "13",         "113",
                 "S",    "ST", "B",      "BT",       "[]",         "\b\f", 1700000000123};
  // The writer's output reads back equal, including remarks "\b\f", whose short escapes must
  // survive both directions.
  auto back = invoice_row_from_json(invoice_row_to_json(row));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), row);
}

TEST(InvoiceFileWriter, WritesAllEightKeys) {
  InvoiceFileRow row{"f", "/home/u/a \"b\".pdf", "a \"b\".pdf", 1234, "failed", std::nullopt, 1, 2};
  // Quotes in the path and name are escaped, and a nullopt errorMessage is written as null.
  EXPECT_EQ(invoice_file_row_to_json(row),
            R"({"id":"f","filePath":"/home/u/a \"b\".pdf","fileName":"a \"b\".pdf","fileSize":1234,)"
            R"("status":"failed","errorMessage":null,"createdAt":1,"updatedAt":2})");
  row.error_message = "[400] bad";
  // With errorMessage set, the file row still reads back equal.
  auto back = invoice_file_row_from_json(invoice_file_row_to_json(row));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), row);
}

TEST(ListWriters, PairsAndTexts) {
  // Pairs are written as two-element arrays, a form the processed-keys reader accepts as [uid,
  // att_index].
  EXPECT_EQ(processed_pairs_to_json({{1024, 2}, {1031, 1}}), "[[1024,2],[1031,1]]");
  EXPECT_EQ(processed_pairs_to_json({}), "[]");
  // Empty strings are kept as "", and an empty input gives "[]".
  EXPECT_EQ(texts_to_json({"A", "", "发票\"1\""}), R"(["A","","发票\"1\""])");
  EXPECT_EQ(texts_to_json({}), "[]");
}

// Rows of a typeless table, so every storage class reaches the mapper as is.
class RowMapping : public testing::Test {
 protected:
  // Each test gets a new database file in its own temporary folder; the ASSERT ends the test if
  // the open fails.
  void SetUp() override {
    auto c = sqlite::Connection::open((tmp.path() / "rows.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(c.ok()) << c.error();
    db = std::move(c.value());
  }
  void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql).ok()) << db.last_error() << " in " << sql; }
  store_test::TempDir tmp;
  // Declared after tmp, so the connection is destroyed before tmp.
  sqlite::Connection db;
};

struct InvoiceRowCase {
  const char* name;
  // values is spliced into an INSERT, so it must hold exactly fifteen comma-separated SQL values;
  // maps says whether map_invoice_row should accept the row.
  std::string values;  // SQL for the fifteen columns
  bool maps;
};

void PrintTo(const InvoiceRowCase& c, std::ostream* os) { *os << c.name; }

class InvoiceRowMapping : public RowMapping, public testing::WithParamInterface<InvoiceRowCase> {};

TEST_P(InvoiceRowMapping, TakesOnlyTheRightStorageClasses) {
  // The columns have no declared type, so SQLite converts nothing and each value reaches the
  // mapper in the storage class it was inserted with.
  exec("CREATE TABLE t (c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, c12, c13, c14, c15)");
  exec("INSERT INTO t VALUES (" + GetParam().values + ")");
  auto stmt = db.prepare("SELECT * FROM t");
  ASSERT_TRUE(stmt.ok()) << stmt.error();
  auto row = stmt->step();
  ASSERT_TRUE(row.ok() && *row);
  // map_invoice_row reads the statement's current row, so step must have returned a row first.
  auto mapped = map_invoice_row(*stmt);
  EXPECT_EQ(mapped.ok(), GetParam().maps) << (mapped.ok() ? std::string("mapped") : mapped.error());
}

// The cases mark what the mapper refuses. id and source must be non-null text, and amount text or
// null (the real 1.5 is refused). remarks may not be a blob, and recognized_at must be an integer
// (text '5' and real 5.0 are refused). Any text must be valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvoiceRowMapping,
    testing::Values(
        InvoiceRowCase{"all_set", "'a','N','upload','sale','d','1','2','3','s','st','b','bt','[]','r',5", true},
        InvoiceRowCase{"optionals_null",
                       "'a',NULL,'upload',NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL", true},
        InvoiceRowCase{"id_null", "NULL,NULL,'upload','sale',NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,1",
                       false},
        InvoiceRowCase{"id_integer", "7,NULL,'upload','sale',NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,1",
                       false},
        InvoiceRowCase{"source_null", "'a',NULL,NULL,'sale',NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,1",
                       false},
        InvoiceRowCase{"amount_real", "'a',NULL,'u','sale',NULL,1.5,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,1", false},
        InvoiceRowCase{"remarks_blob", "'a',NULL,'u','sale',NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,x'00',1",
                       false},
        InvoiceRowCase{"recognized_at_text",
                       "'a',NULL,'u','sale',NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,'5'", false},
        InvoiceRowCase{"recognized_at_real",
                       "'a',NULL,'u','sale',NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,5.0", false},
        InvoiceRowCase{"text_not_utf8",
                       "'a',NULL,'u','sale',NULL,NULL,NULL,NULL,CAST(x'ff' AS TEXT),NULL,NULL,NULL,NULL,NULL,1",
                       false}),
    [](const testing::TestParamInfo<InvoiceRowCase>& info) { return std::string(info.param.name); });

TEST_F(RowMapping, InvoiceFileRowsNeedTheirIntegers) {
  exec("CREATE TABLE t (c1, c2, c3, c4, c5, c6, c7, c8)");
  exec("INSERT INTO t VALUES ('f','/p','p',3,'pending',NULL,1,2)");
  exec("INSERT INTO t VALUES ('f','/p','p',3,'pending',NULL,NULL,2)");
  exec("INSERT INTO t VALUES ('f','/p','p','3','pending',NULL,1,2)");
  exec("INSERT INTO t VALUES ('f','/p','p',3,'pending',5,1,2)");
  auto stmt = db.prepare("SELECT * FROM t ORDER BY rowid");
  ASSERT_TRUE(stmt.ok());
  std::vector<bool> maps;
  while (*stmt->step()) maps.push_back(map_invoice_file_row(*stmt).ok());
  // Row by row: the first maps, while a NULL created_at, a file size stored as the text '3', and
  // an integer error_message are each refused.
  EXPECT_EQ(maps, (std::vector<bool>{true, false, false, false}));
}

TEST_F(RowMapping, InvoiceNumbersKeepEveryTextOnly) {
  exec("CREATE TABLE t (n)");
  exec("INSERT INTO t VALUES ('A'), (NULL), (''), (5), (x'41'), (CAST(x'c3' AS TEXT)), ('B')");
  auto stmt = db.prepare("SELECT n FROM t ORDER BY rowid");
  ASSERT_TRUE(stmt.ok());
  // Only non-null text that is valid UTF-8 is kept, in row order. The empty string counts, while
  // NULL, the integer 5, the blob x'41' and the ill-formed text are dropped.
  EXPECT_EQ(collect_invoice_numbers(*stmt), (std::vector<std::string>{"A", "", "B"}));
}

TEST_F(RowMapping, ProcessedKeysKeepOnlyPairsInRange) {
  exec("CREATE TABLE t (u, i)");
  exec(
      "INSERT INTO t VALUES (1, 2), (-1, 0), (4294967296, 0), (4294967295, 9223372036854775807), (1, -1),"
      " ('1', 2), (1.0, 2), (3, NULL), (0, 0)");
  auto stmt = db.prepare("SELECT u, i FROM t ORDER BY rowid");
  ASSERT_TRUE(stmt.ok());
  std::vector<std::pair<std::uint32_t, std::uint64_t>> want{{1, 2}, {4294967295u, 9223372036854775807ull}, {0, 0}};
  // A pair is kept only when both values are integers, u is within 0 to 4294967295 and i is
  // non-negative. Negatives, 4294967296, the text '1', the real 1.0 and NULL all drop their rows.
  EXPECT_EQ(collect_processed_keys(*stmt), want);
}

}  // namespace

namespace {

// Each id is 36 characters: hyphens at 8, 13, 18 and 23, lowercase hex elsewhere, '4' at 14 and
// one of 8, 9, a, b at 19. All 2000 draws must differ.
TEST(Uuid, VersionFourTextsThatDoNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    auto id = kestrix::store::random_uuid();
    ASSERT_TRUE(id.ok()) << id.error();
    const std::string& t = id.value();
    ASSERT_EQ(t.size(), 36u) << t;
    for (std::size_t k = 0; k < t.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(t[k], '-') << t;
      } else {
        // The casts keep negative char values away from the ctype functions, where they are
        // undefined.
        ASSERT_TRUE(std::isxdigit(static_cast<unsigned char>(t[k])) && !std::isupper(static_cast<unsigned char>(t[k])))
            << t;
      }
    }
    EXPECT_EQ(t[14], '4') << t;
    EXPECT_NE(std::string("89ab").find(t[19]), std::string::npos) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

}  // namespace
