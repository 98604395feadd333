#include "common/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace common {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() { close(); }

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

int read_all(int fd, std::string& out, std::size_t size_hint, std::size_t limit) {
  constexpr std::size_t kStep = 64 * 1024;
  const std::size_t start = out.size();
  // Room for one byte past the limit tells a file of exactly the limit
  // from a longer one.
  const std::size_t cap = limit < std::numeric_limits<std::size_t>::max() - start
                              ? start + limit + 1
                              : std::numeric_limits<std::size_t>::max();
  std::size_t used = start;
  // One byte past the hint: the read that finds the end needs room too.
  out.resize(std::min(start + std::min(size_hint, limit) + 1, cap));
  for (;;) {
    if (used == out.size()) {
      if (out.size() >= cap) break;
      out.resize(std::min(std::max(out.size() * 2, out.size() + kStep), cap));
    }
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      out.resize(used);
      return e;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return used - start > limit ? EFBIG : 0;
}

int write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

ReplaceFault replace_file(const std::filesystem::path& target, std::string_view data, const ReplaceOptions& options) {
  using Step = ReplaceFault::Step;
  std::string temp = (target.parent_path() / options.temp_name).string();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return {Step::CreateTemp, errno};
  auto fail = [&](Step step, int code) {
    fd.close();
    ::unlink(temp.c_str());
    return ReplaceFault{step, code};
  };
  // Best effort: the file is usable with the temporary file's 0600 too.
  if (options.mode != 0600) (void)::fchmod(fd.get(), options.mode);
  if (int e = write_all(fd.get(), data)) return fail(Step::Write, e);
  if (options.sync && ::fsync(fd.get()) != 0) return fail(Step::Write, errno);
  if (int e = fd.close()) return fail(Step::Write, e);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(Step::Rename, errno);
  if (options.sync) {
    // The rename itself must reach the disk for the new file to survive a crash.
    UniqueFd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
  }
  return {};
}

}  // namespace common
