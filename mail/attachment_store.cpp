/*
 * Saves attachment bytes into a folder without overwriting different content. save_attachment
 * tries the plain name first and then numbered forms. inspect sorts each candidate into free,
 * holding the same bytes, or taken. A free name is created exclusively, while one holding the same
 * bytes is replaced whole through a temporary file. safe_file_name and numbered_name derive the
 * candidate names.
 */
#include "mail/attachment_store.h"

#include "common/file.h"
#include "common/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace kestrix::mail {

namespace fs = std::filesystem;

namespace {

// Limits the candidates to the plain name plus "(2)" through "(1000)".
constexpr unsigned kMaxNumbered = 1000;

enum class Slot { Free, Same, Taken };

// lstat does not follow links, so a symbolic link counts as taken. A regular file of a different
// size is also taken, without being read.
common::Result<Slot> inspect(const fs::path& path, std::string_view bytes) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Slot::Free;
    return common::make_error(common::os_error_text(errno));
  }
  if (!S_ISREG(st.st_mode)) return Slot::Taken;
  if (static_cast<std::uint64_t>(st.st_size) != bytes.size()) return Slot::Taken;
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return common::make_error(common::os_error_text(errno));
  std::array<char, 65536> buf;
  std::size_t at = 0;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::make_error(common::os_error_text(errno));
    }
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    // The first differing chunk ends the comparison; a file that grew beyond bytes since the lstat
    // is taken.
    if (at + got > bytes.size() || std::memcmp(buf.data(), bytes.data() + at, got) != 0) return Slot::Taken;
    at += got;
  }
  // A file that shrank after the lstat ends early here and counts as taken.
  return at == bytes.size() ? Slot::Same : Slot::Taken;
}

common::Result<void> write_file(int fd, std::string_view bytes) {
  // Owning fd closes it on every path. A close failure is reported like a write failure.
  common::UniqueFd owned(fd);
  int e = common::write_all(owned.get(), bytes);
  if (e == 0) e = owned.close();
  if (e != 0) return common::make_error(common::os_error_text(e));
  return {};
}

common::Result<void> replace_file(const fs::path& target, std::string_view bytes) {
  if (auto fault = common::replace_file(target, bytes, {".kestrix-save-XXXXXX", 0644, false}))
    return common::make_error(common::os_error_text(fault.code));
  return {};
}

}  // namespace

std::string default_file_name(std::uint64_t index) { return "attachment_" + std::to_string(index); }

std::string safe_file_name(const std::optional<std::string>& name, std::uint64_t index) {
  if (!name) return default_file_name(index);
  std::string_view bare = *name;
  if (std::size_t cut = bare.find_last_of("/\\"); cut != std::string_view::npos) bare.remove_prefix(cut + 1);
  // Drops a drive prefix left after the slash cut, so "C:report.pdf" becomes "report.pdf".
  if (bare.size() >= 2 && bare[1] == ':' && ((bare[0] >= 'A' && bare[0] <= 'Z') || (bare[0] >= 'a' && bare[0] <= 'z')))
    bare.remove_prefix(2);
  if (bare.empty() || bare == "." || bare == "..") return default_file_name(index);
  return std::string(bare);
}

std::string numbered_name(std::string_view name, unsigned n) {
  const std::string suffix = " (" + std::to_string(n) + ")";
  std::size_t dot = name.rfind('.');
  // A dot at index 0 begins a hidden name, not an extension: ".bashrc" becomes ".bashrc (2)",
  // while "a.tar.gz" becomes "a.tar (2).gz".
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + suffix;
  return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

common::Result<void> ensure_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return common::make_error(common::os_error_text(ec.value()));
  return {};
}

common::Result<fs::path> save_attachment(const fs::path& folder, const std::string& name, std::string_view bytes) {
  unsigned races = 0;
  for (unsigned n = 1; n <= kMaxNumbered; ++n) {
    const fs::path path = folder / (n == 1 ? name : numbered_name(name, n));
    const Slot slot = TRY(inspect(path, bytes));
    if (slot == Slot::Taken) continue;
    if (slot == Slot::Same) {
      // Our own earlier copy: replace it whole through a temporary file, so
      // a failure never leaves it half written.
      TRY(replace_file(path, bytes));
      return path;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
      // Someone else took the name between the look and the open: look again.
      if (errno == EEXIST && ++races < 8) {
        // Undoing the loop's increment makes the same name be inspected again. Only seven retries
        // are allowed, since the eighth EEXIST leaves races at 8 and is returned as an error.
        --n;
        continue;
      }
      return common::make_error(common::os_error_text(errno));
    }
    if (auto w = write_file(fd, bytes); !w.ok()) {
      ::unlink(path.c_str());  // a file of ours, created just now
      return common::make_error(w.error());
    }
    return path;
  }
  return common::make_error("no free file name for " + name + " in " + folder.string());
}

}  // namespace kestrix::mail
