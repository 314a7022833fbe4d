#include "pkg/base/http_trust_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "pkg/base/http_system_trust.h"
#include "pkg/base/quote.h"
#include "pkg/base/read_regular_file.h"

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

// The whole file; a FIFO or device at the path is refused, not waited on.
Result<std::string> readCaFile(const std::string& path) {
  auto bytes = readRegularFile(path, Links::Follow);
  if (bytes) return std::move(*bytes);
  if (bytes.error().step == FileReadFault::Step::NotRegular && bytes.error().err == 0) {
    return fail(
        newError("could not read the extra CA file {}: it is not a regular file", quote(path)));
  }
  return fail(readError(path, bytes.error().err));
}

// Every certificate of a PEM file's text.
Result<std::vector<X509Ptr>> loadCertificates(const std::string& path, const std::string& bytes) {
  BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  if (bio == nullptr) {
    ERR_clear_error();
    return fail(readError(path, ENOMEM));
  }
  std::vector<X509Ptr> certs;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.emplace_back(cert);
  BIO_free(bio);
  ERR_clear_error();  // the read past the last certificate always leaves an error
  if (certs.empty()) return fail(newError("the extra CA file {} holds no PEM certificate", quote(path)));
  return certs;
}

Result<std::shared_ptr<const TrustStore>> buildStore(const std::string& extraCaFile,
                                                     const std::string& bytes) {
  auto certs = loadCertificates(extraCaFile, bytes);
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
  auto bytes = readCaFile(extraCaFile);
  if (!bytes) return fail(bytes.error());
  std::lock_guard lock(mutex_);
  if (store_ && extraCaFile == path_ && *bytes == bytes_) return store_;
  auto built = buildStore(extraCaFile, *bytes);
  if (!built) return fail(built.error());
  reloaded = store_ != nullptr;
  store_ = std::move(*built);
  path_ = extraCaFile;
  bytes_ = std::move(*bytes);
  return store_;
}

}  // namespace base
