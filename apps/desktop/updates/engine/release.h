// What the self-update engine exchanges with a release provider: the release
// record, the check request, and the provider interface itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/result.h"
#include "pkg/base/time.h"

namespace desktop::selfupdate {

// The downloadable file of a release.
struct Artifact {
  std::string fileName;
  std::string fileType;  // "zip"
  std::string platform;
  std::string arch;
};

// One release a provider offers.
struct Release {
  std::string version;
  std::string displayName;
  std::string track;  // release track; empty when the provider has none
  std::string notes;
  base::Time published;
  std::int64_t size = 0;  // 0 when unknown
  Artifact artifact;
  std::string digestAlgorithm;                // "sha256"
  std::vector<unsigned char> expectedDigest;  // empty: the signature covers the digest
  std::string signatureAlgorithm;             // "ed25519"
  std::vector<unsigned char> signature;       // over the archive's digest
  std::map<std::string, std::string> metadata;
};

// What the engine asks a provider.
struct CheckRequest {
  std::string runningVersion;
  std::string platform;
  std::string arch;
};

// Where a provider writes the artifact's bytes. write returns an error to stop
// the download; the provider returns that error unchanged.
class ArchiveWriter {
 public:
  virtual ~ArchiveWriter() = default;
  virtual base::Error write(std::span<const char> bytes) = 0;
};

// Progress of a download: bytes written so far and the declared total, or -1
// when the server declared none.
using ProgressFunc = std::function<void(std::int64_t written, std::int64_t total)>;

// A source of releases. Implementations hold no mutable state the engine
// relies on and may be called from several threads at once.
class ReleaseProvider {
 public:
  virtual ~ReleaseProvider() = default;
  // A fixed name; the engine labels this provider's errors with it.
  virtual std::string Name() const = 0;
  // The newest release when it is newer than the running version, none when
  // there is no newer one, or an error.
  virtual base::Result<std::optional<Release>> Check(const base::Context& ctx,
                                                     const CheckRequest& request) = 0;
  // Writes the release's artifact to the writer, calling progress after every
  // chunk. Empty on success.
  virtual base::Error Download(const base::Context& ctx, const Release& release,
                               ArchiveWriter& writer, const ProgressFunc& progress) = 0;
};

}  // namespace desktop::selfupdate
