#include "pkg/base/http_trust_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "pkg/base/http_system_trust.h"
#include "pkg/base/quote.h"

namespace base {
namespace {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

Error readError(const std::string& path, int error) {
  return newError("could not read the extra CA file {}: {}", quote(path),
                  error != 0 ? std::generic_category().message(error) : "cannot open it");
}

// Every certificate of a PEM file.
Result<std::vector<X509Ptr>> loadCertificates(const std::string& path) {
  errno = 0;
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (bio == nullptr) {
    const int error = errno;
    ERR_clear_error();
    return fail(readError(path, error));
  }
  std::vector<X509Ptr> certs;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.emplace_back(cert);
  BIO_free(bio);
  ERR_clear_error();  // the read past the last certificate always leaves an error
  if (certs.empty()) return fail(newError("the extra CA file {} holds no PEM certificate", quote(path)));
  return certs;
}

Result<std::shared_ptr<const TrustStore>> buildStore(const std::string& extraCaFile) {
  auto certs = loadCertificates(extraCaFile);
  if (!certs) return fail(certs.error());
  auto store = std::make_shared<const TrustStore>(X509_STORE_new());
  if (store->get() == nullptr) return fail(newError("could not create a trust store"));
  addSystemTrust(store->get());
  for (const X509Ptr& cert : *certs) {
    if (X509_STORE_add_cert(store->get(), cert.get()) != 1) {
      ERR_clear_error();
      return fail(newError("could not add the extra CA certificates to the trust store"));
    }
  }
  return store;
}

}  // namespace

TrustStore::~TrustStore() { X509_STORE_free(store_); }

Result<std::shared_ptr<const TrustStore>> TrustStoreCache::get(const std::string& extraCaFile, bool& reloaded) {
  reloaded = false;
  const auto stamp = fileStamp(extraCaFile);
  if (!stamp) return fail(readError(extraCaFile, stamp.error()));
  std::lock_guard lock(mutex_);
  if (store_ && extraCaFile == path_ && *stamp == stamp_) return store_;
  auto built = buildStore(extraCaFile);
  if (!built) return fail(built.error());
  reloaded = store_ != nullptr;
  store_ = std::move(*built);
  path_ = extraCaFile;
  stamp_ = *stamp;
  return store_;
}

}  // namespace base
