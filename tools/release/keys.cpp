/*
 * Creates Ed25519 key pairs on disk and loads private keys back for signing. Generation encodes
 * both halves in memory first and touches the key files only when both texts exist, then writes
 * the private file before the public one. Existing key files are never overwritten: a check up
 * front gives a clear message, and exclusive creation enforces it at the moment of writing.
 * Loading accepts PEM private keys of the Ed25519 type alone.
 */
#include "tools/release/keys.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "pkg/base/errno_text.h"
#include "pkg/base/quote.h"

namespace release {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// The PEM text a writer function produces.
template <class Write>
std::string pemText(Write write) {
  // The memory BIO owns the bytes that data points to, so the text is copied into a string before
  // the BIO is freed. An empty result stands for failure, which generateKeyPair checks.
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return {};
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// Writes a new file with the given mode; refuses an existing one.
base::Error writeNewFile(const std::filesystem::path& path, const std::string& text, mode_t mode) {
  // O_EXCL makes creation fail if the path exists, even if it appeared after the caller's own
  // check.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return base::newError("create {}: {}", base::quote(path.string()), base::errnoText(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A signal that arrives before anything was written is no error; the same bytes are tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the cause is saved before it.
      const int err = errno;
      ::close(fd);
      return base::newError("write {}: {}", base::quote(path.string()), base::errnoText(err));
    }
    // write may take fewer bytes than asked. If 100 of 119 went out, the next round starts at
    // offset 100 with 19 left.
    done += static_cast<std::size_t>(n);
  }
  // The umask may have taken bits away; the modes are part of the promise.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return base::newError("write {}: {}", base::quote(path.string()), base::errnoText(err));
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0)
    return base::newError("write {}: {}", base::quote(path.string()), base::errnoText(errno));
  return {};
}

}  // namespace

base::Error generateKeyPair(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::newError("make {}: {}", base::quote(dir.string()), ec.message());
  const auto privatePath = dir / kPrivateKeyFile;
  const auto publicPath = dir / kPublicKeyFile;
  for (const auto& path : {privatePath, publicPath}) {
    // symlink_status looks at the link itself, so a dangling symbolic link also counts as an
    // existing file.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
      return base::newError("{} exists already; keygen never replaces a key",
                            base::quote(path.string()));
    }
  }

  PrivateKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return base::newError("generate an Ed25519 key failed");
  const std::string privatePem = pemText([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  const std::string publicPem =
      pemText([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key.get()); });
  if (privatePem.empty() || publicPem.empty())
    return base::newError("encode the key pair as PEM failed");

  if (base::Error err = writeNewFile(privatePath, privatePem, 0600)) return err;
  // Without its public half the private key is removed again, which also lets a second keygen in
  // the same folder get past the existence check.
  if (base::Error err = writeNewFile(publicPath, publicPem, 0644)) {
    ::unlink(privatePath.c_str());
    return err;
  }
  return {};
}

base::Result<PrivateKey> loadPrivateKey(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return base::fail(
        base::newError("open private key {}: {}", base::quote(path.string()), base::errnoText(errno)));
  }
  PrivateKey key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  // A failed PEM read leaves entries in OpenSSL's per-thread error queue, where a later call's
  // error check could mistake them for its own.
  ERR_clear_error();
  if (!key)
    return base::fail(base::newError("{} is not a PEM private key", base::quote(path.string())));
  // Other key types, such as RSA, also parse as PEM private keys, so the type is checked
  // separately.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    return base::fail(base::newError("{} is not an Ed25519 key", base::quote(path.string())));
  }
  return key;
}

}  // namespace release
