/*
 * Lowers only the soft file size limit, keeping the hard limit so the destructor can restore the
 * saved one along with the old SIGXFSZ handler.
 */
#include "tests/support/limits.h"

#include <csignal>

namespace test_support {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  ::getrlimit(RLIMIT_FSIZE, &saved_);
  old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit lower{bytes, saved_.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &lower);
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &saved_);
  std::signal(SIGXFSZ, old_handler_);
}

}  // namespace test_support
