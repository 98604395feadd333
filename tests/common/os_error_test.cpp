/*
 * Checks that os_error_text gives the system's message for an errno value followed by its number
 * in parentheses, for four common file errors.
 */
#include "common/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(OsError, TextAndNumber) {
  EXPECT_EQ(common::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(common::os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(common::os_error_text(EISDIR), "Is a directory (os error 21)");
  EXPECT_EQ(common::os_error_text(ELOOP), "Too many levels of symbolic links (os error 40)");
}

}  // namespace
