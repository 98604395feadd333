/*
 * Builds the test certificates once per process. make_leaf runs the MAKE_TEST_CERTS program in a
 * CA folder, logging there, and returns the paths of the certificate and key it writes. test_pki
 * makes two leaves under the trusted CA and one under the rogue CA. It then points SSL_CERT_FILE
 * at the trusted ca.crt and unsets SSL_CERT_DIR.
 */
#include "tests/mail/support/pki.h"

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace mailtest {

namespace {

// Each folder holds one CA (made by the first call), so the rogue one is
// a folder of its own.
KeyPair make_leaf(const std::filesystem::path& ca_dir, const std::string& name, const std::vector<std::string>& hosts) {
  std::filesystem::create_directories(ca_dir);
  std::vector<std::string> argv{MAKE_TEST_CERTS, ca_dir.string(), name};
  argv.insert(argv.end(), hosts.begin(), hosts.end());
  const auto log = (ca_dir / "make-test-certs.log").string();
  // A failure names the log file, so the tool's own output can be read afterwards.
  if (test_support::run(argv, log) != 0) throw std::runtime_error("make-test-certs failed; see " + log);
  return {(ca_dir / (name + ".crt")).string(), (ca_dir / (name + ".key")).string()};
}

}  // namespace

const TestPki& test_pki() {
  static const TestPki pki = [] {
    // Static, so the folder lives as long as the process and every path stored in the TestPki
    // stays valid.
    static test_support::TempDir dir("pki");
    TestPki p;
    p.dir = dir.path();
    const auto trusted = p.dir / "test-ca";
    const auto rogue = p.dir / "rogue-ca";
    p.localhost = make_leaf(trusted, "localhost", {"localhost", "127.0.0.1"});
    p.other_host = make_leaf(trusted, "other", {"other.example"});
    p.untrusted = make_leaf(rogue, "rogue", {"localhost", "127.0.0.1"});
    p.ca_cert = (trusted / "ca.crt").string();
    ::setenv("SSL_CERT_FILE", p.ca_cert.c_str(), 1);
    ::unsetenv("SSL_CERT_DIR");
    return p;
  }();
  return pki;
}

}  // namespace mailtest
