// The trust of a client's TLS connections when an extra CA file is set: the
// system's certificates plus the file's, built into one OpenSSL store that is
// kept while the file holds the same bytes, so a call does not parse the
// trust store again. The file is read on every call: its inode, size and
// modification time can all stay the same over a rewrite.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "pkg/base/result.h"

typedef struct x509_store_st X509_STORE;

namespace base {

// One built store; shared by the transfers that use it, freed with the last.
class TrustStore {
 public:
  explicit TrustStore(X509_STORE* store) : store_(store) {}
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;
  X509_STORE* get() const { return store_; }

 private:
  X509_STORE* store_;
};

class TrustStoreCache {
 public:
  // The store for this file: the cached one while the file holds the bytes
  // it was built from. `reloaded` is set when a store was cached before and
  // the file changed.
  Result<std::shared_ptr<const TrustStore>> get(const std::string& extraCaFile, bool& reloaded);

 private:
  std::mutex mutex_;
  std::string path_;
  std::string bytes_;  // the file's text the store was built from
  std::shared_ptr<const TrustStore> store_;
};

}  // namespace base
