/*
 * Hashes an archive, signs the digest with the caller's key and stores the signature as text
 * beside the archive. Each stage calls the one before it and hands its error up unchanged. The key
 * is borrowed and is not freed here.
 */
#include "tools/release/signing.h"

#include <openssl/err.h>

#include <fstream>
#include <vector>

#include "pkg/base/quote.h"

namespace release {

base::Result<std::array<unsigned char, 32>> fileDigest(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::fail(base::newError("open {}", base::quote(path.string())));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    // Freeing a null context is a no-op, so one branch serves both failures.
    EVP_MD_CTX_free(ctx);
    return base::fail(base::newError("start a SHA-256 digest failed"));
  }
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and sets the fail bit, yet its bytes still count.
    if (in.gcount() > 0)
      EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  // End of file also ends the loop; only the bad bit marks a real I/O error.
  if (in.bad()) {
    EVP_MD_CTX_free(ctx);
    return base::fail(base::newError("read {}", base::quote(path.string())));
  }
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  const bool ok = EVP_DigestFinal_ex(ctx, digest.data(), &length) == 1 && length == digest.size();
  EVP_MD_CTX_free(ctx);
  if (!ok) return base::fail(base::newError("SHA-256 digest failed"));
  return digest;
}

base::Result<std::string> signFile(EVP_PKEY* key, const std::filesystem::path& path) {
  auto digest = fileDigest(path);
  if (!digest) return base::fail(digest.error());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char signature[64];
  // Holds the buffer's capacity going in and the signature's size coming out.
  std::size_t length = sizeof signature;
  // Ed25519 signs the 32 digest bytes themselves (no further hashing step).
  const bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestSign(ctx, signature, &length, digest->data(), digest->size()) == 1 &&
                  length == 64;
  EVP_MD_CTX_free(ctx);
  ERR_clear_error();
  if (!ok) return base::fail(base::newError("Ed25519 signing failed"));
  // For 64 bytes this is 4 * 22 + 1 = 89: 88 characters plus the NUL that EVP_EncodeBlock appends,
  // which the resize drops.
  std::string text(4 * ((length + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), signature,
                                static_cast<int>(length));
  text.resize(static_cast<std::size_t>(n));
  return text;
}

base::Error writeSignature(EVP_PKEY* key, const std::filesystem::path& archive) {
  // Signing comes before the output is opened, so a failure here leaves an existing signature file
  // untouched.
  auto text = signFile(key, archive);
  if (!text) return text.error();
  const std::filesystem::path sigPath = archive.string() + ".sig";
  std::ofstream out(sigPath, std::ios::binary | std::ios::trunc);
  out << *text << '\n';
  // Closing flushes buffered text, so a late write error shows in the check below.
  out.close();
  if (!out) return base::newError("write {}", base::quote(sigPath.string()));
  return {};
}

}  // namespace release
