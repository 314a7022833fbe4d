/*
 * Makes a throwaway certificate authority, has it issue a server certificate for the given DNS
 * names, and leaves both certificates and the server's key as PEM files in dir_. The authority
 * object lasts only as long as the constructor.
 */
#include "pkg/clients/testing/test_tls.h"

#include <fstream>
#include <stdexcept>

#include "pkg/base/testing/throwaway_ca.h"

namespace plinth::testing {

namespace {

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // A failed open also leaves the stream in a failed state, so this one test covers it too.
  if (!out) throw std::runtime_error("test TLS: could not write " + path.string());
}

}  // namespace

TestTls::TestTls(const std::vector<std::string>& dnsNames) {
  const base::testing::ThrowawayCa ca;
  const auto server = ca.issueServerCertificate(dnsNames);
  writeFile(dir_ / "ca.pem", ca.certificatePem());
  writeFile(dir_ / "server.pem", server.certificatePem);
  writeFile(dir_ / "server-key.pem", server.privateKeyPem);
}

TestTls::~TestTls() = default;

}  // namespace plinth::testing
