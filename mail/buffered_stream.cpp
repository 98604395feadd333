/*
 * Buffers writes and reads over a Transport. Writes collect in wbuf_ until flush or until the
 * buffer would overflow. Reads refill rbuf_ with one transport read whenever rpos_ reaches rlen_,
 * so read_line and read_exact can be mixed over the same buffered bytes.
 */
#include "mail/buffered_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kestrix::mail {

common::Result<void> BufferedStream::write(std::string_view data) {
  // Flushing before appending keeps bytes in order when the new data would overflow the buffer.
  if (wbuf_.size() + data.size() > kStreamBufferSize) {
    if (auto f = flush(); !f.ok()) return f;
  }
  // Data of a whole buffer or more skips the buffer and goes straight out after that flush.
  if (data.size() >= kStreamBufferSize) return transport_.write_all(data.data(), data.size());
  wbuf_.append(data);
  return {};
}

common::Result<void> BufferedStream::flush() {
  if (wbuf_.empty()) return {};
  auto r = transport_.write_all(wbuf_.data(), wbuf_.size());
  // The buffer is cleared even when the write failed, so those bytes are not sent again.
  wbuf_.clear();
  return r;
}

common::Result<bool> BufferedStream::fill() {
  const std::size_t n = TRY(transport_.read(rbuf_.data(), rbuf_.size()));
  rpos_ = 0;
  rlen_ = n;
  return rlen_ > 0;
}

common::Result<bool> BufferedStream::read_line(std::string& line, std::size_t max) {
  bool any = false;
  for (;;) {
    if (rpos_ == rlen_) {
      auto more = fill();
      if (!more.ok()) return more;
      if (!more.value()) {
        // A stream that ends between lines answers false; fill reporting zero bytes means end of
        // stream.
        if (!any) return false;
        return common::make_error("the server closed the connection in the middle of a line");
      }
    }
    const char* begin = rbuf_.data() + rpos_;
    const char* end = rbuf_.data() + rlen_;
    const char* lf = static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
    const char* stop = lf ? lf + 1 : end;
    const auto take = static_cast<std::size_t>(stop - begin);
    // The limit counts bytes already in line, so a caller passing a non-empty line has less room
    // left.
    if (line.size() + take > max)
      return common::make_error("the server sent a line longer than " + std::to_string(max) + " bytes");
    line.append(begin, take);
    rpos_ += take;
    any = true;
    if (lf) return true;
  }
}

common::Result<void> BufferedStream::read_exact(std::string& out, std::size_t size) {
  try {
    while (size > 0) {
      if (rpos_ == rlen_) {
        if (!TRY(fill())) return common::make_error("the server closed the connection in the middle of a message");
      }
      // Each pass takes what is buffered, up to the bytes still owed.
      const std::size_t take = std::min(size, rlen_ - rpos_);
      out.append(rbuf_.data() + rpos_, take);
      rpos_ += take;
      size -= take;
    }
  } catch (const std::bad_alloc&) {
    return common::make_error("out of memory while receiving a message");
  }
  return {};
}

}  // namespace kestrix::mail
