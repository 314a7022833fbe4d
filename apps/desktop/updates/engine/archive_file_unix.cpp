/*
 * Writes bytes to a newly created file through a POSIX descriptor and feeds the same bytes to an
 * OpenSSL SHA-256 context. create sets up both, write extends both, and finish flushes the file
 * and gives the digest. A descriptor of -1 marks the file as finished, and write and finish then
 * return errors.
 */
#include "apps/desktop/updates/engine/archive_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>

#include "pkg/base/errno_text.h"
#include "pkg/base/quote.h"

namespace desktop::selfupdate {

std::string ArchiveTooLarge::message() const {
  return fmt::format("update archive is larger than {} bytes", limit_);
}

struct ArchiveFile::Impl {
  int fd = -1;
  std::filesystem::path path;
  EVP_MD_CTX* digest = nullptr;

  // Also runs when create fails halfway, so either member may still be unset; EVP_MD_CTX_free
  // accepts null.
  ~Impl() {
    if (fd >= 0) ::close(fd);
    EVP_MD_CTX_free(digest);
  }
};

ArchiveFile::ArchiveFile(std::unique_ptr<Impl> impl, std::uint64_t maxBytes)
    : impl_(std::move(impl)), maxBytes_(maxBytes) {}

ArchiveFile::~ArchiveFile() = default;

base::Result<std::unique_ptr<ArchiveFile>> ArchiveFile::create(const std::filesystem::path& path,
                                                               std::uint64_t maxBytes) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  // O_EXCL turns an existing path, even a symbolic link, into an error, and O_CLOEXEC keeps the
  // descriptor out of programs started by exec.
  impl->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (impl->fd < 0) {
    return base::fail(
        base::newError("cannot create {}: {}", base::quote(path.string()), base::errnoText(errno)));
  }
  impl->digest = EVP_MD_CTX_new();
  if (impl->digest == nullptr || EVP_DigestInit_ex(impl->digest, EVP_sha256(), nullptr) != 1) {
    return base::fail(base::newError("cannot start a SHA-256 digest"));
  }
  return std::unique_ptr<ArchiveFile>(new ArchiveFile(std::move(impl), maxBytes));
}

base::Error ArchiveFile::write(std::span<const char> bytes) {
  if (impl_->fd < 0) return base::newError("write to a finished archive file");
  // written_ never passes maxBytes_, so the subtraction cannot wrap, while a sum could: with a cap
  // of 10 and 6 written, 4 more bytes fit and 5 are refused before any is hashed.
  if (bytes.size() > maxBytes_ - written_) return base::Error::make<ArchiveTooLarge>(maxBytes_);
  if (EVP_DigestUpdate(impl_->digest, bytes.data(), bytes.size()) != 1) {
    return base::newError("SHA-256 digest update failed");
  }
  // write may take fewer bytes than asked, so the loop goes on where the last call stopped.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(impl_->fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::newError("write {}: {}", base::quote(impl_->path.string()), base::errnoText(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  written_ += bytes.size();
  return {};
}

base::Result<Sha256Digest> ArchiveFile::finish() {
  if (impl_->fd < 0) return base::fail(base::newError("archive file already finished"));
  const int fd = impl_->fd;
  impl_->fd = -1;
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    return base::fail(
        base::newError("write {}: {}", base::quote(impl_->path.string()), base::errnoText(errno)));
  }
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(impl_->digest, digest.data(), &length) != 1 || length != digest.size()) {
    return base::fail(base::newError("SHA-256 digest failed"));
  }
  return digest;
}

}  // namespace desktop::selfupdate
