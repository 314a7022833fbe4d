// The file a downloaded archive is streamed into: it computes the SHA-256
// digest of the bytes as they arrive and refuses more than a size cap.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "apps/desktop/updates/engine/release.h"
#include "pkg/base/result.h"

namespace desktop::selfupdate {

using Sha256Digest = std::array<unsigned char, 32>;

// The error of an archive that passed the size cap.
class ArchiveTooLarge : public base::ErrorNode {
 public:
  explicit ArchiveTooLarge(std::uint64_t limit) : limit_(limit) {}
  std::string message() const override;

 private:
  std::uint64_t limit_;
};

class ArchiveFile final : public ArchiveWriter {
 public:
  // Creates `path` (which must not exist) with mode 0600.
  static base::Result<std::unique_ptr<ArchiveFile>> create(const std::filesystem::path& path,
                                                           std::uint64_t maxBytes);
  ~ArchiveFile() override;
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Appends bytes; ArchiveTooLarge once the total would pass the cap, or the
  // write error.
  base::Error write(std::span<const char> bytes) override;
  // Flushes and closes the file and gives the digest of every byte written.
  base::Result<Sha256Digest> finish();
  std::uint64_t size() const { return written_; }

 private:
  struct Impl;
  explicit ArchiveFile(std::unique_ptr<Impl> impl, std::uint64_t maxBytes);
  std::unique_ptr<Impl> impl_;
  std::uint64_t maxBytes_;
  std::uint64_t written_ = 0;
};

}  // namespace desktop::selfupdate
