// The system's trust is Windows' certificate store of root authorities (under
// Wine, filled from the Linux system's certificates).
#include <windows.h>
#include <wincrypt.h>
// After <wincrypt.h>, whose names OpenSSL's headers would otherwise clash with.
#include <openssl/err.h>
#include <openssl/x509.h>

#include "pkg/base/http_system_trust.h"

namespace base {

void useSystemTrust(CURL* easy) { curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA)); }

void addSystemTrust(X509_STORE* store) {
  HCERTSTORE roots = ::CertOpenSystemStoreW(0, L"ROOT");
  if (roots == nullptr) return;
  const CERT_CONTEXT* context = nullptr;
  while ((context = ::CertEnumCertificatesInStore(roots, context)) != nullptr) {
    if (context->dwCertEncodingType != X509_ASN_ENCODING) continue;
    const unsigned char* der = context->pbCertEncoded;
    if (X509* cert = d2i_X509(nullptr, &der, static_cast<long>(context->cbCertEncoded))) {
      X509_STORE_add_cert(store, cert);  // a duplicate is refused, harmlessly
      X509_free(cert);
    }
  }
  ::CertCloseStore(roots, 0);
  ERR_clear_error();
}

}  // namespace base
