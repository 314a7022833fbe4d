// ThrowawayCa: a certificate authority made in memory for one test, and the
// server certificates it signs, so TLS tests need no files from outside.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace base::testing {

struct IssuedCertificate {
  std::string certificatePem;
  std::string privateKeyPem;
};

class ThrowawayCa {
 public:
  ThrowawayCa();
  ~ThrowawayCa();
  ThrowawayCa(const ThrowawayCa&) = delete;
  ThrowawayCa& operator=(const ThrowawayCa&) = delete;

  // The CA's own certificate, to be trusted by the client under test.
  const std::string& certificatePem() const;

  // A server certificate valid for one day for the given names; IP address
  // texts ("127.0.0.1") become IP entries, others DNS entries.
  IssuedCertificate issueServerCertificate(const std::vector<std::string>& names) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string certificatePem_;
};

}  // namespace base::testing
