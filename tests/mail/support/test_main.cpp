// Shared main of the mail test programs: the tests run in UTC (the search
// date is a local date, and Dovecot compares in its own zone). SIGPIPE keeps
// its default action on purpose: a client write that raised it would end the
// test program. The fake server's thread blocks it for its own writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
