#include "common/file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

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

// The file a replace stands in for, which the temporary file is to resemble.
struct Original {
  int fd;
  const struct stat& st;
};

// How a replace failed; resembling when it was in giving the temporary file
// the original's attributes (a rewrite's step only, counted as Write).
struct Fault {
  ReplaceFault::Step step = ReplaceFault::Step::None;
  int code = 0;
  bool resembling = false;
};

// The names of fd's extended attributes; a file system without them has
// none. Answers 0 or the errno.
int attribute_names(int fd, std::vector<std::string>& out) {
  out.clear();
  std::string list;
  for (;;) {
    const ssize_t need = ::flistxattr(fd, nullptr, 0);
    if (need < 0) return errno == ENOTSUP ? 0 : errno;
    list.resize(static_cast<std::size_t>(need));
    const ssize_t got = need > 0 ? ::flistxattr(fd, list.data(), list.size()) : 0;
    if (got >= 0) {
      list.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return errno;  // ERANGE: one was added since
  }
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = std::min(list.find('\0', at), list.size());
    out.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return 0;
}

// The value of fd's attribute name: 0, or ENODATA when it has none, or the errno.
int attribute_value(int fd, const std::string& name, std::string& out) {
  for (;;) {
    const ssize_t need = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (need < 0) return errno;
    out.resize(static_cast<std::size_t>(need));
    const ssize_t got = need > 0 ? ::fgetxattr(fd, name.c_str(), out.data(), out.size()) : 0;
    if (got >= 0) {
      out.resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
}

// Gives fd the extended attributes of from, and only those: one that fd got
// at its creation (from a default ACL of the folder, say) and from lacks goes.
int copy_attributes(int from, int fd) {
  std::vector<std::string> wanted, had;
  if (int e = attribute_names(from, wanted)) return e;
  if (int e = attribute_names(fd, had)) return e;
  for (const auto& name : had)
    if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() && ::fremovexattr(fd, name.c_str()) != 0)
      return errno;
  std::string value, present;
  for (const auto& name : wanted) {
    if (int e = attribute_value(from, name, value)) {
      if (e == ENODATA) continue;  // removed since it was listed
      return e;
    }
    // Only a value that differs is set: a security label the new file got
    // already needs no right to relabel it.
    if (attribute_value(fd, name, present) == 0 && present == value) continue;
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return errno;
  }
  return 0;
}

// Gives the temporary file fd the original's extended attributes (its ACL
// among them), mode, owner and group, and checks that it has them all: 0, or
// the errno of what could not be given (EPERM for a bit the kernel dropped).
int resemble(int fd, const Original& like) {
  if (int e = copy_attributes(like.fd, fd)) return e;
  const mode_t mode = like.st.st_mode & 07777;
  if (::fchmod(fd, mode) != 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (st.st_uid != like.st.st_uid || st.st_gid != like.st.st_gid) {
    if (::fchown(fd, like.st.st_uid, like.st.st_gid) != 0) return errno;
    // A change of owner clears the set-user and set-group bits.
    if (::fstat(fd, &st) != 0) return errno;
    if ((st.st_mode & 07777) != mode && (::fchmod(fd, mode) != 0 || ::fstat(fd, &st) != 0)) return errno;
  }
  if (st.st_uid != like.st.st_uid || st.st_gid != like.st.st_gid || (st.st_mode & 07777) != mode) return EPERM;
  return 0;
}

// The replace behind replace_file_at and rewrite_file_at: with like, the
// temporary file takes on the original's attributes once the data is in it
// (a write would drop the set-user bit again) and before the rename.
Fault replace_at(int dir_fd, const std::filesystem::path& target, std::string_view data, const ReplaceOptions& options,
                 const Original* like) {
  using Step = ReplaceFault::Step;
  std::string temp = options.temp_name;
  UniqueFd fd(create_temp_at(dir_fd, temp, options.apply_umask ? options.mode : 0600));
  if (!fd.valid()) return {Step::CreateTemp, errno};
  auto fail = [&](Step step, int code, bool resembling = false) {
    // Given to the original's owner already, it may go from a sticky folder
    // only once it is this process's own again.
    if (::unlinkat(dir_fd, temp.c_str(), 0) != 0 && (errno == EPERM || errno == EACCES) && fd.valid() &&
        ::fchown(fd.get(), ::geteuid(), ::getegid()) == 0)
      ::unlinkat(dir_fd, temp.c_str(), 0);
    fd.close();
    return Fault{step, code, resembling};
  };
  // Best effort: the file is usable with the temporary file's 0600 too.
  if (!like && !options.apply_umask && options.mode != 0600) (void)::fchmod(fd.get(), options.mode);
  if (int e = write_all(fd.get(), data)) return fail(Step::Write, e);
  if (like)
    if (int e = resemble(fd.get(), *like)) return fail(Step::Write, e, true);
  if (options.sync && ::fsync(fd.get()) != 0) return fail(Step::Write, errno);
  // A file made to resemble another stays open until it is renamed, so
  // that the clean-up above can still take it back.
  if (!like)
    if (int e = fd.close()) return fail(Step::Write, e);
  if (::renameat(dir_fd, temp.c_str(), dir_fd, target.c_str()) != 0) return fail(Step::Rename, errno);
  if (int e = fd.close()) return {Step::Write, e};
  if (options.sync) {
    // The rename itself must reach the disk for the new file to survive a crash.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    UniqueFd dir(::openat(dir_fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
  }
  return {};
}

RewriteFault rewrite_fault(const Fault& fault) {
  using Step = RewriteFault::Step;
  switch (fault.step) {
    case ReplaceFault::Step::None:
      return {};
    case ReplaceFault::Step::CreateTemp:
      return {Step::CreateTemp, fault.code};
    case ReplaceFault::Step::Write:
      break;
    case ReplaceFault::Step::Rename:
      return {Step::Rename, fault.code};
  }
  return {Step::Write, fault.code};
}

}  // namespace

ReplaceFault replace_file(const std::filesystem::path& target, std::string_view data, const ReplaceOptions& options) {
  ReplaceOptions beside = options;
  beside.temp_name = (target.parent_path() / options.temp_name).string();
  return replace_file_at(AT_FDCWD, target, data, beside);
}

ReplaceFault replace_file_at(int dir_fd, const std::filesystem::path& target, std::string_view data,
                             const ReplaceOptions& options) {
  const Fault fault = replace_at(dir_fd, target, data, options, nullptr);
  return {fault.step, fault.code};
}

RewriteFault rewrite_file_at(int dir_fd, const std::filesystem::path& name, std::string_view data,
                             const ReplaceOptions& options) {
  using Step = RewriteFault::Step;
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return {Step::Open, errno};
    return rewrite_fault(replace_at(dir_fd, name, data, options, nullptr));
  }
  // Looked at before it is opened: opening a device or a FIFO can act on it.
  if (S_ISLNK(st.st_mode)) return {Step::Open, ELOOP};
  if (S_ISDIR(st.st_mode)) return {Step::Open, EISDIR};
  if (!S_ISREG(st.st_mode)) return {Step::NotRegular, 0};
  // Opening it for writing refuses a file its owner made read-only, as a
  // plain save does, although the folder might let a rename replace it.
  UniqueFd file(::openat(dir_fd, name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) return {Step::Open, errno};
  if (::fstat(file.get(), &st) != 0) return {Step::Open, errno};
  if (!S_ISREG(st.st_mode)) return {Step::NotRegular, 0};  // swapped in since
  if (st.st_nlink == 1) {
    const Original like{file.get(), st};
    const Fault fault = replace_at(dir_fd, name, data, options, &like);
    // Only what the folder or the file system refuses leads to the write in
    // place: a disk without room would cut the file short there.
    const bool not_allowed = fault.code == EACCES || fault.code == EPERM;
    const bool refused =
        fault.resembling
            ? fault.code != ENOSPC && fault.code != EDQUOT && fault.code != EIO
            : (fault.step == ReplaceFault::Step::CreateTemp || fault.step == ReplaceFault::Step::Rename) && not_allowed;
    if (!refused) return rewrite_fault(fault);
  }
  // In place: every name and everything the file carries stays.
  if (::ftruncate(file.get(), 0) != 0) return {Step::Open, errno};
  if (int e = write_all(file.get(), data)) return {Step::Write, e};
  if (options.sync && ::fsync(file.get()) != 0) return {Step::Write, errno};
  if (int e = file.close()) return {Step::Write, e};
  return {};
}

}  // namespace common
