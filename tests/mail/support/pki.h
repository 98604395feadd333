// Certificates for the mail tests, made fresh in a temporary folder: a test
// CA (which the tests trust through SSL_CERT_FILE), a server certificate for
// localhost and 127.0.0.1, one for another host, and one from a CA nobody
// trusts.
#pragma once

#include <filesystem>
#include <string>

namespace mailtest {

struct KeyPair {
  std::string cert;
  std::string key;
};

struct TestPki {
  std::filesystem::path dir;
  std::string ca_cert;
  KeyPair localhost;   // DNS:localhost, IP:127.0.0.1, from the test CA
  KeyPair other_host;  // DNS:other.example, from the test CA
  KeyPair untrusted;   // DNS:localhost, IP:127.0.0.1, from an untrusted CA
};

// Made once per process, then SSL_CERT_FILE points at the test CA.
const TestPki& test_pki();

}  // namespace mailtest
