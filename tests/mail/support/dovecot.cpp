/*
 * Runs a real Dovecot IMAP server from a temporary directory for tests. The constructor seeds each
 * user's maildir and passwd-file entry and copies in the test certificate and key. It then writes
 * a config, starts Dovecot in its own process group, and returns only once a TLS connection to the
 * chosen port gets a greeting containing "ready.". The destructor kills that group, and log()
 * reads back the log file for failure messages.
 */
#include "tests/mail/support/dovecot.h"

#include "mail/transport.h"
#include "tests/mail/support/pki.h"
#include "tests/support/process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace mailtest {

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Finds a free loopback port by binding to port 0 and reading back the number the kernel assigned.
// The socket is closed before Dovecot binds that number.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Gives the whole seeded home to the 65534 uid/gid pair that the passwd entries and config use.
// lchown changes symlinks themselves, not what they point to.
void chown_tree(const fs::path& root) {
  ::chown(root.c_str(), kNobody, kNogroup);
  for (const auto& e : fs::recursive_directory_iterator(root)) ::lchown(e.path().c_str(), kNobody, kNogroup);
}

void seed(const fs::path& home, const std::vector<SeedMail>& mails) {
  const fs::path maildir = home / "Maildir";
  for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(maildir / sub);
  for (std::size_t i = 0; i < mails.size(); ++i) {
    // Dovecot numbers mails in file-name order: keep the names sortable.
    char name[96];
    // For i = 0 and a 120-byte text the name starts 1000000000.M000000P1 and ends S=120:2,. The
    // fixed-width counter keeps name order equal to list order, S= carries the size, and the empty
    // flag list after :2, leaves the mail unseen.
    std::snprintf(name, sizeof name, "%010lld.M%06zuP1.kestrix,S=%zu:2,", static_cast<long long>(1'000'000'000 + i), i,
                  mails[i].text.size());
    const fs::path file = maildir / "cur" / name;
    write_file(file, mails[i].text);
    // Access and modification times both become internal_date, and the file time is where the
    // seeded internal date comes from.
    timespec times[2] = {{mails[i].internal_date, 0}, {mails[i].internal_date, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  }
  chown_tree(home);
}

// Dovecot looks users up in a passwd-file by the name with backslashes put
// before backslashes and double quotes.
std::string passwd_key(const std::string& name) {
  std::string out;
  for (char c : name) {
    // For example a"b\c becomes a\"b\\c.
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

// Only checks that the binary exists and is executable; it does not try to start it.
bool Dovecot::available() { return ::access("/usr/sbin/dovecot", X_OK) == 0; }

Dovecot::Dovecot(const std::vector<MailUser>& users) {
  const TestPki& pki = test_pki();
  const fs::path root = dir_.path();
  fs::create_directories(root / "base");
  fs::create_directories(root / "state");
  fs::create_directories(root / "homes");
  ::chmod((root / "homes").c_str(), 0755);

  std::string passwd;
  for (std::size_t i = 0; i < users.size(); ++i) {
    std::string dir_name = "u";
    dir_name += std::to_string(i);  // not "u" + ...: GCC 12 warns wrongly at -O3
    const fs::path home = root / "homes" / dir_name;
    // Users get homes u0, u1, ... in list order, each seeded before Dovecot starts. Each passwd
    // line reads name:{PLAIN}password:65534:65534::home::.
    seed(home, users[i].mails);
    passwd += passwd_key(users[i].name) + ":{PLAIN}" + users[i].password + ":" + std::to_string(kNobody) + ":" +
              std::to_string(kNogroup) + "::" + home.string() + "::\n";
  }
  write_file(root / "passwd", passwd);
  // The key must be readable by Dovecot's config process only; copy it in.
  fs::copy_file(pki.localhost.cert, root / "server.pem");
  fs::copy_file(pki.localhost.key, root / "server.key");

  port_ = free_port();
  std::ostringstream conf;
  conf << "base_dir = " << (root / "base").string() << "\n"
       << "state_dir = " << (root / "state").string() << "\n"
       << "log_path = /dev/stderr\n"
       << "listen = 127.0.0.1\n"
       << "protocols = imap\n"
       << "ssl = required\n"
       << "ssl_cert = <" << (root / "server.pem").string() << "\n"
       << "ssl_key = <" << (root / "server.key").string() << "\n"
       << "default_login_user = nobody\n"
       << "default_internal_user = nobody\n"
       << "default_internal_group = nogroup\n"
       << "auth_username_chars =\n"
       << "auth_username_format = %u\n"
       << "auth_verbose = yes\n"
       << "auth_failure_delay = 0\n"

       << "mail_location = maildir:~/Maildir\n"
       << "imap_max_line_length = 64k\n"
       << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << (root / "passwd").string() << "\n}\n"
       << "userdb {\n  driver = passwd-file\n  args = " << (root / "passwd").string() << "\n}\n"
       << "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n"
       << "  inet_listener imaps {\n    port = " << port_ << "\n    ssl = yes\n  }\n}\n";
  write_file(root / "dovecot.conf", conf.str());

  // -F keeps Dovecot in the foreground, so the returned pid is its master process; log_path =
  // /dev/stderr sends the log to that process's stderr.
  pid_ = test_support::spawn_group({"/usr/sbin/dovecot", "-F", "-c", (root / "dovecot.conf").string()}, {"TZ=UTC"},
                                   (root / "dovecot.log").string());
  if (pid_ < 0) throw std::runtime_error("cannot start dovecot");

  // Early connections see "Waiting for authentication process"; the real
  // greeting ends in "ready.".
  auto context = kestrix::mail::TlsContext::create();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // Polls every 50 ms for up to 15 s. Each attempt has 1 s timeouts, so a refused connection or a
  // greeting without "ready." simply retries.
  while (std::chrono::steady_clock::now() < deadline) {
    kestrix::mail::Timeouts t{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)};
    auto conn = kestrix::mail::TlsTransport::connect(context.value(), "localhost", port_, t);
    if (conn.ok()) {
      char buf[512];
      auto n = conn.value()->read(buf, sizeof buf);
      if (n.ok() && std::string(buf, n.value()).find("ready.") != std::string::npos) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // On timeout the group is killed here, because a constructor that throws never runs the
  // destructor.
  test_support::kill_group(pid_);
  pid_ = -1;
  throw std::runtime_error("dovecot did not greet in time:\n" + log());
}

Dovecot::~Dovecot() { test_support::kill_group(pid_); }

std::string Dovecot::log() const {
  std::ifstream in(dir_.path() / "dovecot.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace mailtest
