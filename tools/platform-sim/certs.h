// The simulator's own certificate authority and the server certificates it
// issues: one CA made at start, and one leaf certificate per TLS server name
// the clients ask for (made on first use, then reused), so every
// "<service>.<region>.localhost" host is covered without wildcards.
#pragma once

#include <openssl/ssl.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "pkg/base/result.h"

namespace platformsim {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CertPtr = std::unique_ptr<X509, X509Free>;

// Whether the simulator issues a certificate for this TLS server name:
// "localhost" and "<service>.<region>.localhost" with a known service word
// and a region made of lower-case letters, digits and hyphens.
bool isServedName(std::string_view name);

class CertificateAuthority {
 public:
  // Makes a fresh CA (P-256 key, ten days of validity). Fails only when
  // OpenSSL does.
  static base::Result<std::unique_ptr<CertificateAuthority>> create();

  // The CA certificate as PEM, for clients to trust.
  const std::string& caPem() const { return caPem_; }

  // Installs the certificate for "localhost" on `ctx` and a server-name
  // callback that swaps in the certificate of the name the client sent.
  // The authority must outlive the context. Returns false on failure.
  bool configure(SSL_CTX* ctx);

  // The leaf certificate for a name (issued on first use); null when the
  // name is not served or issuing failed. Safe from any thread.
  X509* leafFor(const std::string& name);
  EVP_PKEY* leafKey() const { return leafKey_.get(); }

 private:
  CertificateAuthority() = default;
  static int onServerName(SSL* ssl, int* alert, void* arg);

  KeyPtr caKey_;
  CertPtr caCert_;
  std::string caPem_;
  KeyPtr leafKey_;  // one key for every leaf: issuing stays cheap
  std::mutex mu_;
  std::map<std::string, CertPtr, std::less<>> leaves_;
  long serial_ = 1;
};

}  // namespace platformsim
