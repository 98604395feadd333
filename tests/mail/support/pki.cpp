#include "tests/mail/support/pki.h"

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>

namespace mailtest {

namespace {

void openssl(const std::vector<std::string>& args, const std::filesystem::path& log) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (test_support::run(argv, log.string()) != 0) throw std::runtime_error("openssl failed; see " + log.string());
}

void make_ca(const std::filesystem::path& dir, const std::string& name, const std::filesystem::path& log) {
  openssl(
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       (dir / (name + ".key")).string(), "-out", (dir / (name + ".pem")).string(), "-days", "3", "-subj", "/CN=" + name,
       "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
      log);
}

KeyPair make_leaf(const std::filesystem::path& dir, const std::string& name, const std::string& ca,
                  const std::string& san, const std::filesystem::path& log) {
  KeyPair kp{(dir / (name + ".pem")).string(), (dir / (name + ".key")).string()};
  openssl({"req",
           "-x509",
           "-newkey",
           "ec",
           "-pkeyopt",
           "ec_paramgen_curve:prime256v1",
           "-nodes",
           "-keyout",
           kp.key,
           "-out",
           kp.cert,
           "-days",
           "3",
           "-subj",
           "/CN=" + name,
           "-CA",
           (dir / (ca + ".pem")).string(),
           "-CAkey",
           (dir / (ca + ".key")).string(),
           "-addext",
           "subjectAltName=" + san,
           "-addext",
           "basicConstraints=CA:FALSE"},
          log);
  return kp;
}

}  // namespace

const TestPki& test_pki() {
  static const TestPki pki = [] {
    static test_support::TempDir dir("pki");
    TestPki p;
    p.dir = dir.path();
    const auto log = dir.path() / "openssl.log";
    make_ca(p.dir, "test-ca", log);
    make_ca(p.dir, "rogue-ca", log);
    p.ca_cert = (p.dir / "test-ca.pem").string();
    p.localhost = make_leaf(p.dir, "localhost", "test-ca", "DNS:localhost,IP:127.0.0.1", log);
    p.other_host = make_leaf(p.dir, "other", "test-ca", "DNS:other.example", log);
    p.untrusted = make_leaf(p.dir, "rogue", "rogue-ca", "DNS:localhost,IP:127.0.0.1", log);
    ::setenv("SSL_CERT_FILE", p.ca_cert.c_str(), 1);
    ::unsetenv("SSL_CERT_DIR");
    return p;
  }();
  return pki;
}

}  // namespace mailtest
