// The archive file on Windows: a handle of its own, flushed before its digest
// is trusted.
#include <openssl/evp.h>
#include <windows.h>

#include "apps/desktop/updates/engine/archive_file.h"
#include "apps/desktop/updates/engine/process_windows.h"
#include "pkg/base/quote.h"

namespace desktop::selfupdate {
std::string ArchiveTooLarge::message() const {
  return fmt::format("update archive is larger than {} bytes", limit_);
}

// INVALID_HANDLE_VALUE marks the file as finished or never opened; write and finish return errors
// when they find it.
struct ArchiveFile::Impl {
  HANDLE file = INVALID_HANDLE_VALUE;
  std::filesystem::path path;
  EVP_MD_CTX* digest = nullptr;
  ~Impl() {
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    EVP_MD_CTX_free(digest);
  }
};

ArchiveFile::ArchiveFile(std::unique_ptr<Impl> impl, std::uint64_t maxBytes)
    : impl_(std::move(impl)), maxBytes_(maxBytes) {}

// Defaulted here rather than in the header because unique_ptr needs the complete Impl to delete
// it.
ArchiveFile::~ArchiveFile() = default;

base::Result<std::unique_ptr<ArchiveFile>> ArchiveFile::create(const std::filesystem::path& path,
                                                               std::uint64_t maxBytes) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  // Not shared for writing or removal while it is written; the staging
  // folder is the user's own, so it needs no access list of its own.
  impl->file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  // CREATE_NEW fails when the path exists, so an older file ends up here and keeps its content.
  if (impl->file == INVALID_HANDLE_VALUE) {
    return base::fail(
        base::newError("cannot create {}: {}", base::quote(path.string()), lastErrorText()));
  }
  impl->digest = EVP_MD_CTX_new();
  if (impl->digest == nullptr || EVP_DigestInit_ex(impl->digest, EVP_sha256(), nullptr) != 1) {
    return base::fail(base::newError("cannot start a SHA-256 digest"));
  }
  return std::unique_ptr<ArchiveFile>(new ArchiveFile(std::move(impl), maxBytes));
}

base::Error ArchiveFile::write(std::span<const char> bytes) {
  if (impl_->file == INVALID_HANDLE_VALUE) return base::newError("write to a finished archive file");
  // Compares with the room that is left, which cannot overflow: at a cap of 100 with 90 written,
  // 10 bytes pass and 11 are refused whole.
  if (bytes.size() > maxBytes_ - written_) return base::Error::make<ArchiveTooLarge>(maxBytes_);
  if (EVP_DigestUpdate(impl_->digest, bytes.data(), bytes.size()) != 1) {
    return base::newError("SHA-256 digest update failed");
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit count, so a large piece goes out in steps of at most 1 GiB: 2.5 GiB
    // takes steps of 1, 1 and 0.5.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(impl_->file, bytes.data() + done, chunk, &n, nullptr)) {
      return base::newError("write {}: {}", base::quote(impl_->path.string()), lastErrorText());
    }
    done += n;
  }
  // Counted only once the whole piece is written. After a failed write the digest is already ahead
  // of the file, so the archive has to be given up.
  written_ += bytes.size();
  return {};
}

base::Result<Sha256Digest> ArchiveFile::finish() {
  if (impl_->file == INVALID_HANDLE_VALUE) return base::fail(base::newError("archive file already finished"));
  const HANDLE file = impl_->file;
  // Cleared before the handle is closed below, so that the destructor does not close it again and
  // a second finish gets an error.
  impl_->file = INVALID_HANDLE_VALUE;
  const bool flushed = ::FlushFileBuffers(file) != 0;
  // Read before CloseHandle, which may change the thread's last error.
  const std::string why = flushed ? std::string() : lastErrorText();
  ::CloseHandle(file);
  if (!flushed) {
    return base::fail(base::newError("write {}: {}", base::quote(impl_->path.string()), why));
  }
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(impl_->digest, digest.data(), &length) != 1 || length != digest.size()) {
    return base::fail(base::newError("SHA-256 digest failed"));
  }
  return digest;
}

}  // namespace desktop::selfupdate
