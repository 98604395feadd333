// Lower-casing and cleaning a server's words, independent of the locale.
#include "mail/server_text.h"
#include "tests/support/env.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <clocale>

namespace kestrix::mail {
namespace {

TEST(ServerText, MasksTheSecretAndControls) {
  EXPECT_EQ(server_text("NO bad password hunter2 given", "hunter2"), "NO bad password *** given");
  EXPECT_EQ(server_text("a\x01"
                        "b\tc",
                        ""),
            "a b c");
  std::string longer(1000, 'x');
  EXPECT_LE(server_text(longer, "").size(), 310u);
  EXPECT_EQ(server_text("\xff\xfe ok", ""), "\xEF\xBF\xBD\xEF\xBF\xBD ok");
}

TEST(Lower, Unicode) {
  EXPECT_EQ(lower("INVOICE 发票 ÉTÉ"), "invoice 发票 été");
  EXPECT_EQ(lower("\xff"
                  "A"),
            "\xEF\xBF\xBD"
            "a");
}

// Under a Turkish locale the locale's own lower case of "I" is the dotless
// "ı": keyword matching must not follow the process locale (the window sets
// it from the environment).
TEST(Lower, IndependentOfTheProcessLocale) {
  test_support::TempDir dir("locale");
  ASSERT_EQ(test_support::run({"localedef", "-i", "tr_TR", "-f", "UTF-8", dir.file("tr_TR.UTF-8")}), 0);
  test_support::ScopedEnv locpath("LOCPATH", dir.path().string());
  ASSERT_NE(std::setlocale(LC_ALL, "tr_TR.UTF-8"), nullptr);
  EXPECT_EQ(lower("INVOICE"), "invoice");
  EXPECT_EQ(lower("FATURA İSTANBUL"), "fatura istanbul");
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace kestrix::mail
