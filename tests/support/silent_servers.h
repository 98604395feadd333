// TCP servers on loopback that accept connections and then never say a word,
// so a client's call blocks (in a TLS handshake, say) until the servers go:
// the destructor closes every accepted connection, and the hung calls then
// fail at once. Throws when it cannot listen.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace test_support {

class SilentServers {
 public:
  // `count` listeners, one connection accepted on each, in order.
  explicit SilentServers(int count);
  ~SilentServers();
  SilentServers(const SilentServers&) = delete;
  SilentServers& operator=(const SilentServers&) = delete;

  const std::vector<std::uint16_t>& ports() const { return ports_; }
  // How many connections have been accepted so far.
  std::atomic<int> connected{0};

 private:
  std::vector<int> listeners_, accepted_;
  std::vector<std::uint16_t> ports_;
  std::thread acceptor_;
};

}  // namespace test_support
