// A real Dovecot for the mail tests: implicit TLS on a loopback port with a
// certificate from the test CA, passwd-file users whose mail belongs to
// nobody, and maildirs seeded (with chosen internal dates) before Dovecot
// first looks at them. Started in a process group of its own and killed
// with it. TZ=UTC for the server; the tests set it for themselves too.
#pragma once

#include "tests/support/temp_dir.h"

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace mailtest {

struct SeedMail {
  std::string text;
  std::time_t internal_date;
};

struct MailUser {
  std::string name;
  std::string password;
  std::vector<SeedMail> mails;  // UIDs 1, 2, ... in this order
};

class Dovecot {
 public:
  // Throws when Dovecot cannot be started or does not greet in time.
  explicit Dovecot(const std::vector<MailUser>& users);
  ~Dovecot();
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;

  std::uint16_t port() const { return port_; }
  std::string log() const;

  static bool available();

 private:
  test_support::TempDir dir_{"dovecot"};
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace mailtest
