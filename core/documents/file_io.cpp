/*
 * Gives the document commands file reading, size lookup and base64 reading. Each failure is turned
 * into the operating system's message for its error code through `common::make_error`. The base64
 * reader opens the file once and reads it in fixed chunks. It feeds each chunk to GLib's
 * incremental encoder, which writes straight into a growing output string. That string is sized
 * from the reported file size but grows when the file turns out longer.
 */
#include "core/documents/file_io.h"

#include "common/file.h"
#include "common/huge_pages.h"
#include "common/os_error.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrix::documents {

namespace {

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

common::Result<std::string> read_whole_file(const std::string& path) {
  std::string data;
  if (auto fault = common::read_file(path, data)) return common::make_error(common::os_error_text(fault.code));
  return data;
}

common::Result<std::uint64_t> file_size(const std::string& path) {
  if (has_nul(path)) return common::make_error(common::os_error_text(EINVAL));
  struct stat st {};
  // `stat` follows symbolic links; the NUL check above keeps `c_str()` from silently naming a
  // shorter path.
  if (::stat(path.c_str(), &st) != 0) return common::make_error(common::os_error_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

common::Result<std::string> read_file_as_base64(const std::string& path) {
  common::OpenedFile file;
  if (auto fault = common::open_for_reading(path, {}, file))
    return common::make_error(common::os_error_text(fault.code));

  try {
    // Small enough to stay in the cache between the read and the encoding.
    constexpr std::size_t kChunk = 768 * 1024;
    // An upper bound on the encoded length of n new bytes plus any bytes carried over from the
    // previous step. For n = 3 this gives (1 + 1) * 4 + 4 = 12.
    const auto encoded_bound = [](std::size_t n) { return (n / 3 + 1) * 4 + 4; };
    std::unique_ptr<char[]> chunk(new char[kChunk]);
    std::string out;
    // One extra chunk's bound covers a file that grows after it was opened, or whose size was
    // reported as zero.
    const std::size_t expected = encoded_bound(file.size) + encoded_bound(kChunk);
    out.reserve(expected);
    // The hint covers the reserved capacity before `resize` fills it.
    common::advise_huge_pages(out.data(), out.capacity());
    out.resize(expected);
    std::size_t written = 0;
    // `state` and `save` carry the leftover input bytes from one encode step to the next; the
    // close call flushes them and adds the padding.
    gint state = 0;
    gint save = 0;
    for (;;) {
      const ssize_t n = ::read(file.fd.get(), chunk.get(), kChunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        return common::make_error(common::os_error_text(errno));
      }
      if (n == 0) break;
      // The reported size is only a hint: make room when the file is longer.
      if (out.size() - written < encoded_bound(static_cast<std::size_t>(n))) {
        // Doubling keeps repeated growth amortized when the file is much longer than its reported
        // size.
        out.resize(std::max(out.size() * 2, written + encoded_bound(static_cast<std::size_t>(n))));
      }
      written += g_base64_encode_step(reinterpret_cast<const guchar*>(chunk.get()), static_cast<gsize>(n), FALSE,
                                      out.data() + written, &state, &save);
    }
    written += g_base64_encode_close(FALSE, out.data() + written, &state, &save);
    out.resize(written);
    return out;
  } catch (const std::bad_alloc&) {
    return common::make_error(common::os_error_text(ENOMEM));
  } catch (const std::length_error&) {
    return common::make_error(common::os_error_text(ENOMEM));
  }
}

}  // namespace kestrix::documents
