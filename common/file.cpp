#include "common/file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <stdexcept>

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

namespace {

ReadFault adopt_for_reading(UniqueFd fd, const ReadOptions& options, OpenedFile& out) {
  using Step = ReadFault::Step;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {Step::Stat, errno};
  if (options.regular_only && !S_ISREG(st.st_mode)) return {Step::NotRegular, 0};
  const std::size_t size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  if (size > options.limit) return {Step::TooLarge, EFBIG};
  out.fd = std::move(fd);
  out.size = size;
  return {};
}

ReadFault read_opened(OpenedFile& file, std::string& out, const ReadOptions& options) {
  using Step = ReadFault::Step;
  out.clear();
  try {
    // A file that reports no size still gets a useful first read.
    const std::size_t hint = file.size > 0 ? file.size : 64 * 1024;
    if (int e = read_all(file.fd.get(), out, hint, options.limit)) return {e == EFBIG ? Step::TooLarge : Step::Read, e};
  } catch (const std::bad_alloc&) {
    return {Step::Read, ENOMEM};
  } catch (const std::length_error&) {
    return {Step::Read, ENOMEM};
  }
  return {};
}

}  // namespace

ReadFault open_for_reading(const std::filesystem::path& path, const ReadOptions& options, OpenedFile& out) {
  using Step = ReadFault::Step;
  if (path.native().find('\0') != std::string::npos) return {Step::Open, EINVAL};
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (options.non_blocking ? O_NONBLOCK : 0)));
  if (!fd.valid()) return {Step::Open, errno};
  return adopt_for_reading(std::move(fd), options, out);
}

ReadFault read_file(const std::filesystem::path& path, std::string& out, const ReadOptions& options) {
  OpenedFile file;
  if (auto fault = open_for_reading(path, options, file)) return fault;
  return read_opened(file, out, options);
}

ReadFault read_file(UniqueFd fd, std::string& out, const ReadOptions& options) {
  OpenedFile file;
  if (auto fault = adopt_for_reading(std::move(fd), options, file)) return fault;
  return read_opened(file, out, options);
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

namespace {

// mkostemp relative to a folder descriptor: the trailing "XXXXXX" of name is
// replaced until a name is free.
int create_temp_at(int dir_fd, std::string& name, mode_t mode) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr std::size_t kX = 6;
  if (name.size() < kX || name.compare(name.size() - kX, kX, "XXXXXX") != 0) {
    errno = EINVAL;
    return -1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[kX];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    for (std::size_t i = 0; i < kX; ++i) name[name.size() - kX + i] = kLetters[random[i] % (sizeof kLetters - 1)];
    const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

ReplaceFault replace_file(const std::filesystem::path& target, std::string_view data, const ReplaceOptions& options) {
  ReplaceOptions beside = options;
  beside.temp_name = (target.parent_path() / options.temp_name).string();
  return replace_file_at(AT_FDCWD, target, data, beside);
}

ReplaceFault replace_file_at(int dir_fd, const std::filesystem::path& target, std::string_view data,
                             const ReplaceOptions& options) {
  using Step = ReplaceFault::Step;
  std::string temp = options.temp_name;
  UniqueFd fd(create_temp_at(dir_fd, temp, options.apply_umask ? options.mode : 0600));
  if (!fd.valid()) return {Step::CreateTemp, errno};
  auto fail = [&](Step step, int code) {
    fd.close();
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return ReplaceFault{step, code};
  };
  // Best effort: the file is usable with the temporary file's 0600 too.
  if (!options.apply_umask && options.mode != 0600) (void)::fchmod(fd.get(), options.mode);
  if (int e = write_all(fd.get(), data)) return fail(Step::Write, e);
  if (options.sync && ::fsync(fd.get()) != 0) return fail(Step::Write, errno);
  if (int e = fd.close()) return fail(Step::Write, e);
  if (::renameat(dir_fd, temp.c_str(), dir_fd, target.c_str()) != 0) return fail(Step::Rename, errno);
  if (options.sync) {
    // The rename itself must reach the disk for the new file to survive a crash.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    UniqueFd dir(::openat(dir_fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
  }
  return {};
}

}  // namespace common
