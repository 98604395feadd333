// The listing's rules: the search date, the keywords and which parts qualify.
#include "mail/listing.h"
#include "tests/support/env.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ctime>

namespace kestrix::mail {
namespace {

std::time_t utc(int year, int month, int day, int hour = 12, int minute = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // timegm reads the fields as UTC, so the returned instant does not depend on the process's TZ
  // setting; the noon default keeps the calendar day the same in any zone less than twelve hours
  // from UTC.
  return timegm(&tm);
}

// Each row subtracts whole days from the instant, e.g. 15 Jan 2026 minus 15 days crosses the year
// into 31-Dec-2025, and 1 Mar 2024 minus 1 lands on 29-Feb-2024 because 2024 is a leap year; days
// stay two digits and every month's abbreviation appears once.
TEST(SearchDate, EnglishMonthsAndPaddedDays) {
  struct Case {
    std::time_t now;
    std::uint32_t days;
    const char* expected;
  } cases[] = {
      {utc(2026, 3, 10), 5, "05-Mar-2026"},
      {utc(2026, 3, 10), 0, "10-Mar-2026"},
      {utc(2026, 3, 10, 0, 0), 0, "10-Mar-2026"},
      {utc(2026, 1, 15), 15, "31-Dec-2025"},
      {utc(2024, 3, 1), 1, "29-Feb-2024"},
      {utc(2026, 2, 3), 0, "03-Feb-2026"},
      {utc(2026, 4, 9), 0, "09-Apr-2026"},
      {utc(2026, 5, 9), 0, "09-May-2026"},
      {utc(2026, 6, 9), 0, "09-Jun-2026"},
      {utc(2026, 7, 9), 0, "09-Jul-2026"},
      {utc(2026, 8, 9), 0, "09-Aug-2026"},
      {utc(2026, 9, 9), 0, "09-Sep-2026"},
      {utc(2026, 10, 9), 0, "09-Oct-2026"},
      {utc(2026, 11, 9), 0, "09-Nov-2026"},
      {utc(2026, 12, 9), 30, "09-Nov-2026"},
      {utc(2026, 3, 10), 365, "10-Mar-2025"},
      // Far beyond any writable date: today.
      {utc(2026, 3, 10), 4'294'967'295u, "10-Mar-2026"},
      {utc(2026, 3, 10), 800'000u, "10-Mar-2026"},
  };
  // The day count is streamed so a failure names its row.
  for (const auto& c : cases) EXPECT_EQ(search_date(c.now, c.days), c.expected) << c.days;
}

TEST(SearchDate, IgnoresTheLocale) {
  const char* old = std::setlocale(LC_TIME, nullptr);
  // setlocale with nullptr only queries, and its result may be overwritten by the next call, so it
  // is copied before the locale changes, falling back to "C" when null.
  std::string saved = old ? old : "C";
  // Whether or not the locale exists here, the text must stay English.
  std::setlocale(LC_TIME, "zh_CN.UTF-8");
  EXPECT_EQ(search_date(utc(2026, 3, 10), 0), "10-Mar-2026");
  // Restores the prior LC_TIME so later tests run under the original locale.
  std::setlocale(LC_TIME, saved.c_str());
}

TEST(SearchDate, UsesTheLocalZone) {
  // 2026-03-09 20:00 UTC is already the 10th in Shanghai.
  const std::string shanghai = [] {
    // tzset makes the C library re-read TZ; it is called again after the lambda so the next check
    // uses whatever zone is in force once tz has left scope.
    test_support::ScopedEnv tz("TZ", "Asia/Shanghai");
    ::tzset();
    // 2026-03-09 20:00 UTC plus eight hours is 04:00 on the 10th.
    return search_date(utc(2026, 3, 9, 20), 0);
  }();
  ::tzset();
  EXPECT_EQ(shanghai, "10-Mar-2026");
  EXPECT_EQ(search_date(utc(2026, 3, 9, 20), 0), "09-Mar-2026");
}

TEST(KeywordList, DefaultsInOrder) {
  const std::vector<std::string> expected = {"发票",    "invoice", "电子发票", "增值税", "票据",
                                             "billing", "receipt", "tax",      "fapiao", "发 票"};
  EXPECT_EQ(keyword_list(std::nullopt), expected);
  // An absent list and an empty one both yield exactly the ten defaults.
  EXPECT_EQ(keyword_list(std::vector<std::string>{}), expected);
}

TEST(KeywordList, ExtrasLowerCasedAndDeduplicated) {
  // "Invoice" and "invoice" fold onto the default "invoice" and add nothing, the Rechnung pair and
  // the ÉTÉ pair each add one entry, and the empty string is kept, so 10 + 3 = 13.
  auto list = keyword_list(std::vector<std::string>{"Invoice", "invoice", "Rechnung", "RECHNUNG", "", "ÉTÉ", "été"});
  ASSERT_EQ(list.size(), 13u);
  EXPECT_EQ(list[10], "rechnung");
  EXPECT_EQ(list[11], "");
  EXPECT_EQ(list[12], "été");
}

// A pdf or image type qualifies on its own; otherwise the name's last extension decides, compared
// without case, so "x.pdf.exe" fails while "INVOICE.PDF" passes.
TEST(Qualifies, ByTypeOrName) {
  struct Case {
    const char* type;
    const char* name;
    bool expected;
  } cases[] = {
      {"application/pdf", "a.bin", true},
      {"application/x-pdf", "", true},
      {"image/gif", "logo.gif", true},
      {"image/", "x", true},
      {"application/octet-stream", "INVOICE.PDF", true},
      {"application/octet-stream", "photo.JPG", true},
      {"application/octet-stream", "photo.jpeg", true},
      {"application/octet-stream", "scan.png", true},
      {"application/zip", "invoice.zip", false},
      {"text/plain", "notes.txt", false},
      {"", "", false},
      {"", "x.pdf", true},
      // The type is not case-folded; only the name is.
      {"Application/PDF", "x.bin", false},
      {"IMAGE/PNG", "x.bin", false},
      {"text/plain", "x.pdf.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qualifies(c.type, c.name), c.expected) << c.type << " " << c.name;
}

}  // namespace
}  // namespace kestrix::mail
