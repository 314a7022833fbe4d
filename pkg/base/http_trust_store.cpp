#include "pkg/base/http_trust_store.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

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

// Where libcurl looks for the system's certificates by default.
struct SystemTrust {
  std::string file;
  std::string directory;
};

const SystemTrust& systemTrust() {
  static const SystemTrust trust = [] {
    SystemTrust found;
    if (CURL* easy = curl_easy_init()) {
      char* text = nullptr;
      if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &text) == CURLE_OK && text != nullptr) found.file = text;
      text = nullptr;
      if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &text) == CURLE_OK && text != nullptr) found.directory = text;
      curl_easy_cleanup(easy);
    }
    return found;
  }();
  return trust;
}

Result<std::shared_ptr<const TrustStore>> buildStore(const std::string& extraCaFile) {
  auto certs = loadCertificates(extraCaFile);
  if (!certs) return fail(certs.error());
  auto store = std::make_shared<const TrustStore>(X509_STORE_new());
  if (store->get() == nullptr) return fail(newError("could not create a trust store"));
  const SystemTrust& system = systemTrust();
  // A system without its own bundle still trusts the extra file.
  if (!system.file.empty()) X509_STORE_load_file(store->get(), system.file.c_str());
  if (!system.directory.empty()) X509_STORE_load_path(store->get(), system.directory.c_str());
  ERR_clear_error();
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

bool TrustStoreCache::FileStamp::operator==(const FileStamp& other) const {
  return path == other.path && device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

Result<std::shared_ptr<const TrustStore>> TrustStoreCache::get(const std::string& extraCaFile, bool& reloaded) {
  reloaded = false;
  struct stat info {};
  if (::stat(extraCaFile.c_str(), &info) != 0) return fail(readError(extraCaFile, errno));
  const FileStamp stamp{extraCaFile, info.st_dev, info.st_ino, info.st_size, info.st_mtim};
  std::lock_guard lock(mutex_);
  if (store_ && stamp == stamp_) return store_;
  auto built = buildStore(extraCaFile);
  if (!built) return fail(built.error());
  reloaded = store_ != nullptr;
  store_ = std::move(*built);
  stamp_ = stamp;
  return store_;
}

}  // namespace base
