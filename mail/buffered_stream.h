// 8,192-byte read and write buffers over a Transport, with the two reads the
// IMAP layer needs: a line up to LF, and exactly n bytes.
#pragma once

#include "mail/transport.h"

#include <array>
#include <string>
#include <string_view>

namespace kestrix::mail {

inline constexpr std::size_t kStreamBufferSize = 8192;

class BufferedStream {
 public:
  explicit BufferedStream(Transport& transport) : transport_(transport) { wbuf_.reserve(kStreamBufferSize); }

  common::Result<void> write(std::string_view data);
  common::Result<void> flush();

  // Appends one line to `line`, LF included. Answers false at end of stream
  // before any byte of the line; a stream that ends inside a line, or a line
  // longer than `max` bytes, is an error.
  common::Result<bool> read_line(std::string& line, std::size_t max);
  // Appends exactly `size` bytes to `out`.
  common::Result<void> read_exact(std::string& out, std::size_t size);

 private:
  common::Result<bool> fill();

  Transport& transport_;
  std::array<char, kStreamBufferSize> rbuf_{};
  std::size_t rpos_ = 0;
  std::size_t rlen_ = 0;
  std::string wbuf_;
};

}  // namespace kestrix::mail
