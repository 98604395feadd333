// File descriptors and whole-file reading, writing and replacing, without
// exceptions: each call answers 0 or the errno of the step that failed, and
// the caller words its own error text around common::os_error_text.
//
// Thread-safety: none of these keeps state; a UniqueFd is owned by one
// thread at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace common {

// Owns a file descriptor and closes it on every path out of a scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now and answers 0 or the errno of close (where a delayed write
  // error shows up).
  int close();

 private:
  int fd_ = -1;
};

// Appends what is left of fd to out until the end of the file; size_hint
// (the size fstat saw, say) is room reserved up front, but the file is read
// on past it, so files that grow or report no size are read whole. Answers
// 0, the errno of a failed read, or EFBIG once out would grow beyond limit
// bytes. Interrupted reads are retried.
int read_all(int fd, std::string& out, std::size_t size_hint = 0,
             std::size_t limit = std::numeric_limits<std::size_t>::max());

// Opening a file to read it, and reading it whole. Each step that can fail
// is named, so every caller words its own error text around the errno.
struct ReadOptions {
  // O_NONBLOCK: a FIFO does not hold the caller until someone writes to it.
  bool non_blocking = false;
  // Anything but a regular file (a folder, a FIFO, a device) is refused.
  bool regular_only = false;
  // A file whose reported size, or whose content, is longer is refused.
  std::size_t limit = std::numeric_limits<std::size_t>::max();
};
struct ReadFault {
  enum class Step { None, Open, Stat, NotRegular, TooLarge, Read } step = Step::None;
  int code = 0;  // the errno of Open, Stat and Read; 0 for NotRegular, EFBIG for TooLarge
  explicit operator bool() const { return step != Step::None; }
};
struct OpenedFile {
  UniqueFd fd;
  std::size_t size = 0;  // as fstat reported it: only a hint for reading
};
// Opens path read-only (links followed) and looks at what it opened. A path
// with a NUL byte fails to open with EINVAL rather than being cut at the NUL.
ReadFault open_for_reading(const std::filesystem::path& path, const ReadOptions& options, OpenedFile& out);
// The whole content of path into out (replacing what it held), read on past
// the reported size, so files that grow or report none (pipes, /proc) are
// read whole too. Running out of memory is a Read fault with ENOMEM.
ReadFault read_file(const std::filesystem::path& path, std::string& out, const ReadOptions& options = {});
// The same for a descriptor the caller opened itself (taken over): every
// rule of options but non_blocking, which is the opener's business.
ReadFault read_file(UniqueFd fd, std::string& out, const ReadOptions& options = {});

// Writes all of data, retrying interrupted writes (and EAGAIN, for
// descriptors opened non-blocking). Answers 0 or the errno.
int write_all(int fd, std::string_view data);

// Writes data to a fresh temporary file beside target and renames it over
// target, so a reader (or a crash) sees either the old file or the new one.
struct ReplaceOptions {
  // The temporary file's name in target's folder; must end in "XXXXXX".
  std::string temp_name;
  mode_t mode = 0600;
  // Flush the file before the rename and the folder after it, so the new
  // file survives a power cut.
  bool sync = false;
  // The file is created with mode as open(2) takes it, so the umask (or the
  // folder's default ACL) applies, as in a plain create.
  bool apply_umask = false;
};
struct ReplaceFault {
  enum class Step { None, CreateTemp, Write, Rename } step = Step::None;
  int code = 0;
  explicit operator bool() const { return step != Step::None; }
};
// Nothing is left behind on failure: the temporary file is removed.
ReplaceFault replace_file(const std::filesystem::path& target, std::string_view data, const ReplaceOptions& options);
// The same with target and the temporary file taken relative to the folder
// dir_fd (which may be opened O_PATH), so that a folder opened once is the
// one written into whatever its path leads to by now.
ReplaceFault replace_file_at(int dir_fd, const std::filesystem::path& target, std::string_view data,
                             const ReplaceOptions& options);

// Writes data as the file name in the folder dir_fd, the way a careful
// editor saves over a file. A file that is not there yet is made as
// replace_file_at makes it, with options.mode. An existing regular file with
// one link is replaced the same way, once the temporary file carries the old
// file's owner, group, mode and extended attributes (the POSIX ACL among
// them). Where that cannot be had (a second link, a folder that takes no new
// file, an owner or group this process cannot give, a rename the folder
// refuses) the file is truncated and written in place instead: it keeps all
// it carried and every name it has, but a full disk leaves it cut short. A
// link, a folder or anything else that is not a regular file in its place is
// refused and left as it is.
struct RewriteFault {
  enum class Step {
    None,
    Open,        // name could not be looked at or opened for writing (ELOOP for a link, EISDIR for a folder)
    NotRegular,  // a FIFO, a socket or a device; code is 0
    CreateTemp,  // the file was new, and nothing could be created in its place
    Write,
    Rename,
  } step = Step::None;
  int code = 0;
  explicit operator bool() const { return step != Step::None; }
};
RewriteFault rewrite_file_at(int dir_fd, const std::filesystem::path& name, std::string_view data,
                             const ReplaceOptions& options);

}  // namespace common
