/*
 * Each listener binds port 0 on loopback, and getsockname reads back the port the kernel chose.
 * One thread then accepts a single connection on each listener in turn. The destructor shuts the
 * listeners down so that a pending accept fails and the thread returns, and it joins the thread
 * before touching accepted_, which only that thread writes.
 */
#include "tests/support/silent_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {

SilentServers::SilentServers(int count) {
  for (int i = 0; i < count; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0)
      throw std::runtime_error("cannot listen on loopback");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    listeners_.push_back(fd);
    ports_.push_back(ntohs(addr.sin_port));
  }
  acceptor_ = std::thread([this] {
    for (int fd : listeners_) {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      accepted_.push_back(c);
      ++connected;
    }
  });
}

SilentServers::~SilentServers() {
  for (int fd : listeners_) ::shutdown(fd, SHUT_RDWR);
  acceptor_.join();
  for (int fd : accepted_) ::close(fd);  // the hung calls now fail at once
  for (int fd : listeners_) ::close(fd);
}

}  // namespace test_support
