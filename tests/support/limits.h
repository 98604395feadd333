// Lowers the process's file size limit for the scope, so that writes past it
// fail part way as on a full disk (EFBIG, "File too large") instead of
// raising SIGXFSZ, which is ignored meanwhile. The old limit and signal
// handling come back afterwards.
#pragma once

#include <sys/resource.h>

namespace test_support {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace test_support
