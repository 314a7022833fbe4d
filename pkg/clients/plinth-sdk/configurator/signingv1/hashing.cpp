#include "pkg/clients/plinth-sdk/configurator/signingv1/hashing.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace plinth::signingv1 {

namespace {

// Fetching the algorithm once keeps OpenSSL 3's provider lookup out of every
// call; a fetched EVP_MD is immutable and may be shared between threads.
const EVP_MD* sha256() {
  static EVP_MD* md = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    // Without SHA-256 nothing can be signed; OpenSSL's default provider always has it.
    if (fetched == nullptr) std::abort();
    return fetched;
  }();
  return md;
}

// Digest contexts are reused, which spares OpenSSL's allocations per hash.
// They wait in a pool, not in a thread_local: with mingw-w64's emulated TLS a
// thread_local's storage is freed before its destructor runs at thread exit
// (GCC PR 80816), so a context kept there would be freed through a pointer
// read from freed memory. The pool lives as long as the program (like the
// fetched algorithm): at exit, OpenSSL may already have cleaned up.
class ContextPool {
 public:
  ContextPool() { idle_.reserve(kMaxIdle); }
  EVP_MD_CTX* take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        EVP_MD_CTX* ctx = idle_.back();
        idle_.pop_back();
        return ctx;
      }
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) std::abort();
    return ctx;
  }
  void give(EVP_MD_CTX* ctx) {
    {
      std::lock_guard lock(mutex_);
      if (idle_.size() < kMaxIdle) {
        idle_.push_back(ctx);
        return;
      }
    }
    EVP_MD_CTX_free(ctx);
  }

 private:
  // More threads than this hashing at once is a burst: the rest are freed.
  static constexpr std::size_t kMaxIdle = 16;
  std::mutex mutex_;
  std::vector<EVP_MD_CTX*> idle_;
};

ContextPool& contexts() {
  static auto* pool = new ContextPool;
  return *pool;
}

// A context taken from the pool for one digest.
class PooledContext {
 public:
  PooledContext() : ctx_(contexts().take()) {}
  ~PooledContext() { contexts().give(ctx_); }
  PooledContext(const PooledContext&) = delete;
  PooledContext& operator=(const PooledContext&) = delete;
  EVP_MD_CTX* get() const { return ctx_; }

 private:
  EVP_MD_CTX* ctx_;
};

void digestParts(std::initializer_list<std::string_view> parts, std::uint8_t* out) {
  const PooledContext pooled;
  EVP_MD_CTX* ctx = pooled.get();
  if (EVP_DigestInit_ex2(ctx, sha256(), nullptr) != 1) std::abort();
  for (auto part : parts) {
    if (EVP_DigestUpdate(ctx, part.data(), part.size()) != 1) std::abort();
  }
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, out, &len) != 1 || len != 32) std::abort();
}

}  // namespace

Digest hashSHA256(std::string_view data) {
  Digest out{};
  digestParts({data}, out.data());
  return out;
}

// HMAC is written out over the shared SHA-256 (RFC 2104, block size 64):
// OpenSSL 3's HMAC()/EVP_MAC look the algorithm up on every call, which
// costs more than the five short HMACs of one signature together.
Digest hmacSHA256(std::string_view key, std::string_view data) {
  constexpr std::size_t kBlock = 64;
  std::array<std::uint8_t, kBlock> k{};
  if (key.size() > kBlock) {
    Digest hashed = hashSHA256(key);
    std::copy(hashed.begin(), hashed.end(), k.begin());
  } else {
    std::copy(key.begin(), key.end(), k.begin());
  }
  std::array<char, kBlock> ipad{};
  std::array<char, kBlock> opad{};
  for (std::size_t i = 0; i < kBlock; ++i) {
    ipad[i] = static_cast<char>(k[i] ^ 0x36);
    opad[i] = static_cast<char>(k[i] ^ 0x5c);
  }
  Digest inner{};
  digestParts({std::string_view(ipad.data(), kBlock), data}, inner.data());
  Digest out{};
  digestParts({std::string_view(opad.data(), kBlock), digestBytes(inner)}, out.data());
  // The pads are the key in another form; leave no copy on the stack.
  OPENSSL_cleanse(k.data(), k.size());
  OPENSSL_cleanse(ipad.data(), ipad.size());
  OPENSSL_cleanse(opad.data(), opad.size());
  return out;
}

std::string hexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 0x0f];
  }
  return out;
}

}  // namespace plinth::signingv1
