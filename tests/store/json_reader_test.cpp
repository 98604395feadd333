// The record readers: what they accept, and the exact text and position of
// what they refuse.
#include "store/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kestrix::store::invoice_file_row_from_json;
using kestrix::store::invoice_row_from_json;
using kestrix::store::invoice_rows_from_json;
using kestrix::store::InvoiceFileRow;
using kestrix::store::InvoiceRow;
using kestrix::store::processed_keys_from_json;
using kestrix::store::ProcessedKey;

namespace {

// The smallest invoice object that reads; 52 bytes.
const std::string kMin = R"({"id":"a","source":"u","amount":1,"tax":2,"total":3})";

// Builds the position suffix that every reader error ends with. Lines count from 1. Columns count
// bytes from 1, and column 0 means nothing on that line has been read yet, as for empty text or
// the byte just after a raw newline.
std::string col(std::size_t c, std::size_t line = 1) {
  return " at line " + std::to_string(line) + " column " + std::to_string(c);
}

// Each bracket pair is one nesting level, so nested_arrays(3) is "[[[]]]". Inside a record the
// object itself is one more level, which the depth-limit cases count on.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// kMin with the amount's value replaced.
std::string with_amount(const std::string& value) {
  // The prefix is 32 bytes, so the value starts at column 33. For example, "1e400" ends at column
  // 37, and the 128th '[' of nested_arrays(128) lands at column 160.
  return R"({"id":"a","source":"u","amount":)" + value + R"(,"tax":2,"total":3})";
}

// One refusal: name becomes the test name, input is the whole text handed to the reader, and error
// is the complete expected message including the col() suffix.
struct ErrorCase {
  const char* name;
  std::string input;
  std::string error;
};

// Prints only the name, so a failing case is reported by its name rather than by a dump of its
// input.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class InvoiceReaderRefuses : public testing::TestWithParam<ErrorCase> {};

TEST_P(InvoiceReaderRefuses, WithExactTextAndPosition) {
  auto r = invoice_row_from_json(GetParam().input);
  // The streamed id is built only when the assertion fails, that is when the read succeeded, so
  // r.value() is valid there.
  ASSERT_FALSE(r.ok()) << "read as id " << r.value().id;
  EXPECT_EQ(r.error(), GetParam().error);
}

// Positions follow fixed rules. A missing field is reported at the closing '}' and names the first
// absent required field in field order. A wrong scalar is reported at its last byte, and a wrong
// container at its opening bracket. A duplicate key is reported at the end of the second key; keys
// are compared after unescaping, and a key counts even when its first value was null. For example,
// {"id":5} and {"id":{"x":1}} both refuse at column 7: the 5 in one, the '{' in the other.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvoiceReaderRefuses,
    testing::Values(
        ErrorCase{"empty_object", "{}", "missing field `id`" + col(2)},
        ErrorCase{"first_missing_in_field_order", R"({"id":"a","source":"u","tax":1,"total":2})",
                  "missing field `amount`" + col(41)},
        ErrorCase{"null_money_key_still_required", R"({"total":null,"tax":null,"source":"u","id":"a"})",
                  "missing field `amount`" + col(47)},
        ErrorCase{"keys_are_case_sensitive", R"({"ID":"a","source":"u","amount":1,"tax":2,"total":3})",
                  "missing field `id`" + col(52)},
        ErrorCase{"number_for_text", R"({"id":5})", "invalid type: integer `5`, expected a string" + col(7)},
        ErrorCase{"null_for_required_text", R"({"id":null})", "invalid type: null, expected a string" + col(10)},
        ErrorCase{"object_for_text", R"({"id":{"x":1}})", "invalid type: map, expected a string" + col(7)},
        ErrorCase{"array_for_optional_text", R"({"invoiceNumber":[1]})",
                  "invalid type: sequence, expected a string" + col(18)},
        ErrorCase{"bool_for_optional_text", R"({"remarks":true})",
                  "invalid type: boolean `true`, expected a string" + col(15)},
        ErrorCase{"duplicate_field", R"({"id":"a","id":"b"})", "duplicate field `id`" + col(14)},
        ErrorCase{"duplicate_after_null", R"({"invoiceNumber":null,"invoiceNumber":"x"})",
                  "duplicate field `invoiceNumber`" + col(37)},
        ErrorCase{"duplicate_through_escaped_key", R"({"id":"a","i\u0064":"b"})", "duplicate field `id`" + col(19)},
        ErrorCase{"fraction_for_integer", R"({"recognizedAt":1.5})",
                  "invalid type: floating point `1.5`, expected i64" + col(19)},
        ErrorCase{"whole_float_for_integer", R"({"recognizedAt":2.0})",
                  "invalid type: floating point `2.0`, expected i64" + col(19)},
        ErrorCase{"integer_beyond_i64", R"({"recognizedAt":9223372036854775808})",
                  "invalid value: integer `9223372036854775808`, expected i64" + col(35)},
        ErrorCase{"string_for_integer", R"({"recognizedAt":"1"})",
                  "invalid type: string \"1\", expected i64" + col(19)},
        ErrorCase{"string_record", R"("x")", "invalid type: string \"x\", expected struct InvoiceRow" + col(3)},
        ErrorCase{"number_record", "5", "invalid type: integer `5`, expected struct InvoiceRow" + col(1)},
        ErrorCase{"null_record", "null", "invalid type: null, expected struct InvoiceRow" + col(4)},
        ErrorCase{"array_too_short", "[]", "invalid length 0, expected struct InvoiceRow with 15 elements" + col(2)},
        ErrorCase{"array_too_long", R"(["a",null,"u",null,null,1,2,3,null,null,null,null,null,null,null,{"x":[1]}])",
                  "invalid length 16, expected struct InvoiceRow with 15 elements" + col(75)},
        ErrorCase{"array_element_wrong_type", R"([1])", "invalid type: integer `1`, expected a string" + col(2)},
        ErrorCase{"second_value", kMin + " {}",
                  "syntax error while parsing value - unexpected '{'; expected end of input" + col(54)},
        ErrorCase{
            "trailing_garbage", kMin + " x",
            "syntax error while parsing value - invalid literal; last read: '3} x'; expected end of input" + col(54)},
        ErrorCase{"trailing_comma_after_value", kMin + ",",
                  "syntax error while parsing value - unexpected ','; expected end of input" + col(53)},
        ErrorCase{
            "empty_text", "",
            "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal" + col(0)},
        ErrorCase{
            "only_blanks", " \n ",
            "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal" + col(1, 2)},
        ErrorCase{"unclosed_object", R"({"id":"a")",
                  "syntax error while parsing object - unexpected end of input; expected '}'" + col(9)},
        ErrorCase{"byte_order_mark", "\xEF\xBB\xBF" + kMin,
                  "syntax error while parsing value - byte order mark not allowed" + col(1)},
        ErrorCase{"position_on_later_line", "{\n  \"id\": 5\n}",
                  "invalid type: integer `5`, expected a string" + col(9, 2)},
        ErrorCase{"position_counts_bytes", "{\"remarks\":\"\xE5\x8F\x91\",\"id\":1}",
                  "invalid type: integer `1`, expected a string" + col(23)},
        ErrorCase{"number_at_end_of_text", "5", "invalid type: integer `5`, expected struct InvoiceRow" + col(1)},
        ErrorCase{"money_number_out_of_range", with_amount("1e400"), "number overflow parsing '1e400'" + col(37)},
        ErrorCase{"money_nesting_129_levels", with_amount(nested_arrays(128)), "recursion limit exceeded" + col(160)},
        ErrorCase{"skipped_nesting_129_levels", R"({"x":)" + nested_arrays(128) + "}",
                  "recursion limit exceeded" + col(133)},
        ErrorCase{"ill_formed_utf8_in_string", "{\"id\":\"\xFF\"}",
                  "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: "
                  "'\"\\xFF'" +
                      col(8)},
        ErrorCase{"lone_surrogate_escape", R"({"id":"\udc00"})",
                  "syntax error while parsing value - invalid string: surrogate U+DC00..U+DFFF must follow "
                  "U+D800..U+DBFF; last read: '\"\\udc00'" +
                      col(13)},
        ErrorCase{"unescaped_control_character", "{\"id\":\"a\nb\"}",
                  "syntax error while parsing value - invalid string: control character U+000A (LF) must be "
                  "escaped to \\u000A or \\n; last read: '\"a<U+000A>'" +
                      col(0, 2)}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// One accepted amount: value is spliced into kMin's layout by with_amount, and text is the exact
// form the reader stores.
struct MoneyCase {
  const char* name;
  std::string value;                // the JSON value of `amount`
  std::optional<std::string> text;  // what is stored
};

// As for ErrorCase, prints only the name.
void PrintTo(const MoneyCase& c, std::ostream* os) { *os << c.name; }

class MoneyField : public testing::TestWithParam<MoneyCase> {};

// The amount accepts any JSON value and keeps it as text. A string is stored without its quotes, a
// number in the reader's number form, and true, false, arrays and objects as compact JSON; null
// becomes nullopt.
TEST_P(MoneyField, KeepsAnyValueAsText) {
  auto r = invoice_row_from_json(with_amount(GetParam().value));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().amount, GetParam().text);
}

// Worked forms: "12.50" becomes "12.5", but a whole float keeps its ".0" and 1.5e3 becomes
// "1500.0". 18446744073709551615 fits an unsigned 64-bit integer and is kept digit for digit,
// while a larger 20-digit value reads as a float and prints as "1e+20". Repeated keys inside the
// stored object are kept in order, unlike the record's own keys. 127 arrays plus the record make
// the 128 levels that are allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, MoneyField,
    testing::Values(MoneyCase{"integer", "123", "123"}, MoneyCase{"negative_integer", "-7", "-7"},
                    MoneyCase{"string_unchanged", R"("123.00")", "123.00"},
                    MoneyCase{"fraction_shortest", "12.50", "12.5"}, MoneyCase{"whole_float", "1.0", "1.0"},
                    MoneyCase{"exponent", "1.5e3", "1500.0"},
                    MoneyCase{"beyond_u64_reads_as_float", "99999999999999999999", "1e+20"},
                    MoneyCase{"largest_u64", "18446744073709551615", "18446744073709551615"},
                    MoneyCase{"null", "null", std::nullopt}, MoneyCase{"true", "true", "true"},
                    MoneyCase{"false", "false", "false"},
                    MoneyCase{"array_compact", R"([ 1 , "a\"b" , {"k" : null} ])", R"([1,"a\"b",{"k":null}])"},
                    MoneyCase{"object_keeps_key_order", R"({"b":1, "a":[], "b":2})", R"({"b":1,"a":[],"b":2})"},
                    MoneyCase{"empty_containers", R"([{},[]])", R"([{},[]])"},
                    MoneyCase{"non_ascii_as_is", R"("¥1,000")", "¥1,000"},
                    MoneyCase{"nesting_128_levels", nested_arrays(127), nested_arrays(127)}),
    [](const testing::TestParamInfo<MoneyCase>& info) { return std::string(info.param.name); });

TEST(InvoiceReader, ReadsEveryFieldFromAnObject) {
  auto r = invoice_row_from_json(
      R"({"id":"a","invoiceNumber":"N1","source":"upload","invoiceType":"sale","invoiceDate":"2024-01-02",)"
      R"("amount":100,"tax":"13.00","total":113.5,"sellerName":"S","sellerTaxId":"ST","buyerName":"B",)"
      R"("buyerTaxId":"BT","items":"[{\"name\":\"x\"}]","remarks":"r","recognizedAt":1700000000000})");
  ASSERT_TRUE(r.ok()) << r.error();
  // The aggregate follows the object form's key order: id, invoiceNumber, source, invoiceType,
  // invoiceDate, amount, tax, total, sellerName, sellerTaxId, buyerName, buyerTaxId, items,
  // remarks, recognizedAt.
  InvoiceRow want{"a", "N1", "upload", "sale", "2024-01-02",        "100", "13.00",      "113.5",
                  "S", "ST", "B",      "BT",   R"([{"name":"x"}])", "r",   1700000000000};
  EXPECT_EQ(r.value(), want);
}

// For optional fields, an absent key and a null value give the same nullopt. amount, tax and total
// may be null here but, as null_money_key_still_required shows, their keys must still appear.
TEST(InvoiceReader, OptionalFieldsAbsentOrNullAreNone) {
  auto absent = invoice_row_from_json(kMin);
  ASSERT_TRUE(absent.ok()) << absent.error();
  EXPECT_EQ(absent.value().invoice_type, std::nullopt);
  EXPECT_EQ(absent.value().recognized_at, std::nullopt);
  EXPECT_EQ(absent.value().items, std::nullopt);

  auto nulls = invoice_row_from_json(R"({"id":"a","source":"u","amount":null,"tax":null,"total":null,)"
                                     R"("invoiceType":null,"recognizedAt":null})");
  ASSERT_TRUE(nulls.ok()) << nulls.error();
  EXPECT_EQ(nulls.value().invoice_type, std::nullopt);
  EXPECT_EQ(nulls.value().recognized_at, std::nullopt);
  EXPECT_EQ(nulls.value().amount, std::nullopt);
}

// Unknown keys are skipped whole, however deep, so the "id" inside fileName's object is not taken
// as the record's id, and the repeated unknown key fileName raises no duplicate error.
TEST(InvoiceReader, SkipsUnknownKeysWithNestedValues) {
  auto r = invoice_row_from_json(
      R"({"fileName":{"a":[1,2,{"b":null,"c":[[],{}]}],"id":"not this"},"id":"a","extra":[{"id":1}],)"
      R"("source":"u","amount":1,"tax":2,"total":3,"fileName":"again"})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().id, "a");
}

// Keys are compared after their escapes are decoded, so these two keys name id and source.
TEST(InvoiceReader, MatchesEscapedKeysByTheirText) {
  auto r = invoice_row_from_json(R"({"\u0069d":"a","sour\u0063e":"u","amount":1,"tax":2,"total":3})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().id, "a");
  EXPECT_EQ(r.value().source, "u");
}

// The array form has fifteen positional elements in the object form's field order. Element 5 is
// amount (number 1 becomes "1"), 6 is tax, 7 is total (null, so nullopt), 12 is items and 14 is
// recognizedAt.
TEST(InvoiceReader, ReadsTheArrayForm) {
  auto r = invoice_row_from_json(R"(["a",null,"u","purchase",null,1,"2",null,null,null,null,null,"[]",null,42])");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().id, "a");
  EXPECT_EQ(r.value().invoice_type, "purchase");
  EXPECT_EQ(r.value().amount, "1");
  EXPECT_EQ(r.value().tax, "2");
  EXPECT_EQ(r.value().total, std::nullopt);
  EXPECT_EQ(r.value().items, "[]");
  EXPECT_EQ(r.value().recognized_at, 42);
}

TEST(InvoiceReader, AcceptsBlanksAroundTheValueAndTheI64Extremes) {
  // substr(0, 51) drops the closing brace so recognizedAt can be appended. The surrounding space,
  // tab, CR and LF are accepted, and the smallest i64 is read exactly.
  auto r = invoice_row_from_json(" \t\r\n" + with_amount("1").substr(0, 52 - 1) +
                                 R"(,"recognizedAt":-9223372036854775808})" + " \n");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().recognized_at, INT64_MIN);
}

// The list reader reads each element as a record and stops at the first refusal, giving its
// position within the whole list text.
TEST(InvoiceListReader, ReadsEachElementAndNamesTheFirstBadOne) {
  auto ok = invoice_rows_from_json("[" + kMin + "," + kMin + "]");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok.value().size(), 2u);

  auto empty = invoice_rows_from_json(" [ ] ");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty.value().empty());

  // Worked position: '[' is column 1, kMin fills columns 2 to 53, the comma is 54, and the second
  // object's closing '}' is 64, where the missing source is reported.
  auto bad = invoice_rows_from_json("[" + kMin + ",{\"id\":\"b\"}]");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "missing field `source`" + col(64));

  auto not_list = invoice_rows_from_json(kMin);
  ASSERT_FALSE(not_list.ok());
  EXPECT_EQ(not_list.error(), "invalid type: map, expected a sequence" + col(1));

  // "[true]" refuses at column 5, the last byte of true, with the record type named as expected.
  auto scalar = invoice_rows_from_json("[true]");
  ASSERT_FALSE(scalar.ok());
  EXPECT_EQ(scalar.error(), "invalid type: boolean `true`, expected struct InvoiceRow" + col(5));

  // The list and the record are two of the 128 levels.
  auto deep_ok = invoice_rows_from_json("[" + with_amount(nested_arrays(126)) + "]");
  EXPECT_TRUE(deep_ok.ok()) << deep_ok.error();
  auto too_deep = invoice_rows_from_json("[" + with_amount(nested_arrays(127)) + "]");
  ASSERT_FALSE(too_deep.ok());
  // Column 160 comes from '[' at 1, the object's 32-byte prefix at 2 to 33, and the 127th inner
  // '[' at 160, which would be the 129th level.
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded" + col(160));
}

class InvoiceFileReaderRefuses : public testing::TestWithParam<ErrorCase> {};

// Same exact-message check as for invoices, applied to the file-row reader.
TEST_P(InvoiceFileReaderRefuses, WithExactTextAndPosition) {
  auto r = invoice_file_row_from_json(GetParam().input);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), GetParam().error);
}

// In file rows, fileSize, createdAt and updatedAt are i64, errorMessage is an optional string, and
// the array form needs eight elements. The missing createdAt is reported at the closing '}',
// column 87.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvoiceFileReaderRefuses,
    testing::Values(
        ErrorCase{"missing_created_at",
                  R"({"id":"f","filePath":"/p","fileName":"p","fileSize":1,"status":"pending","updatedAt":2})",
                  "missing field `createdAt`" + col(87)},
        ErrorCase{"size_as_string", R"({"fileSize":"5"})", "invalid type: string \"5\", expected i64" + col(15)},
        ErrorCase{"size_fraction", R"({"fileSize":5.5})", "invalid type: floating point `5.5`, expected i64" + col(15)},
        ErrorCase{"not_an_object", "true", "invalid type: boolean `true`, expected struct InvoiceFileRow" + col(4)},
        ErrorCase{"array_too_short", R"(["f","/p"])",
                  "invalid length 2, expected struct InvoiceFileRow with 8 elements" + col(10)},
        ErrorCase{"error_message_number", R"({"errorMessage":404})",
                  "invalid type: integer `404`, expected a string" + col(19)}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// A negative fileSize reads, since the field is an i64, and the JSON escapes in filePath decode to
// single backslashes. An absent errorMessage gives nullopt; the array form sets it as its sixth
// element.
TEST(InvoiceFileReader, ReadsObjectAndArrayForms) {
  auto r = invoice_file_row_from_json(
      R"({"id":"f","filePath":"C:\\in\\a.pdf","fileName":"a.pdf","fileSize":-1,"status":"pending",)"
      R"("createdAt":1700000000000,"updatedAt":1700000000001})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(),
            (InvoiceFileRow{"f", "C:\\in\\a.pdf", "a.pdf", -1, "pending", std::nullopt, 1700000000000, 1700000000001}));

  auto arr = invoice_file_row_from_json(R"(["f","/p","p",3,"failed","boom",1,2])");
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr.value(), (InvoiceFileRow{"f", "/p", "p", 3, "failed", "boom", 1, 2}));
}

class ProcessedKeysReaderRefuses : public testing::TestWithParam<ErrorCase> {};

TEST_P(ProcessedKeysReaderRefuses, WithExactTextAndPosition) {
  // Same exact-message check, applied to the processed-keys list reader.
  auto r = processed_keys_from_json(GetParam().input);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), GetParam().error);
}

// uid must fit a u32 and att_index a u64. A number out of range is an "invalid value", while a
// fraction is an "invalid type". The unclosed list is reported at column 25, its trailing comma,
// where the input ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessedKeysReaderRefuses,
    testing::Values(
        ErrorCase{"uid_beyond_u32", R"([{"uid":4294967296,"att_index":0}])",
                  "invalid value: integer `4294967296`, expected u32" + col(18)},
        ErrorCase{"uid_negative", R"([{"uid":-1,"att_index":0}])",
                  "invalid value: integer `-1`, expected u32" + col(10)},
        ErrorCase{"att_index_negative", R"([{"uid":1,"att_index":-1}])",
                  "invalid value: integer `-1`, expected u64" + col(24)},
        ErrorCase{"att_index_fraction", R"([{"uid":1,"att_index":0.5}])",
                  "invalid type: floating point `0.5`, expected u64" + col(25)},
        ErrorCase{"missing_att_index", R"([{"uid":1}])", "missing field `att_index`" + col(10)},
        ErrorCase{"object_not_list", R"({"uid":1,"att_index":2})", "invalid type: map, expected a sequence" + col(1)},
        ErrorCase{"number_element", "[5]", "invalid type: integer `5`, expected struct ProcessedKey" + col(2)},
        ErrorCase{"pair_too_short", "[[7]]", "invalid length 1, expected struct ProcessedKey with 2 elements" + col(4)},
        ErrorCase{
            "unclosed_list", R"([{"uid":1,"att_index":2},)",
            "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal" + col(25)}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Elements may be objects with keys in any order, where unknown keys such as "x" are ignored, or
// two-element arrays [uid, att_index]. The largest value of each type reads exactly, and "[]"
// gives an empty list.
TEST(ProcessedKeysReader, ReadsObjectsPairsAndTheRangeEnds) {
  auto r = processed_keys_from_json(
      R"([{"uid":7,"att_index":0},{"att_index":18446744073709551615,"uid":4294967295,"x":1},[0,3]])");
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<ProcessedKey> want{{7, 0}, {4294967295u, 18446744073709551615ull}, {0, 3}};
  EXPECT_EQ(r.value(), want);
  auto empty = processed_keys_from_json("[]");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());
}

}  // namespace
