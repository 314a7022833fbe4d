// The release provider: reads the download server's version file and
// signatures and streams release archives for the self-update engine.
//
// Server layout below BaseURL: "/latest/VERSION" (the newest version, at most
// 256 bytes read), "/<version>/<platform>/<arch>/<artifact>" (the zip archive,
// streamed) and the same path with ".sig" (Base64 Ed25519 signature of the
// archive's SHA-256 digest, at most 1024 bytes read).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "apps/desktop/updates/engine/release.h"
#include "pkg/base/http.h"

namespace desktop::updates {

// Time limits of the provider's own HTTP clients (used when no client is given).
struct ProviderLimits {
  // Each version or signature read, body included, must end within this.
  std::chrono::milliseconds readTimeout{std::chrono::seconds(30)};
  // An archive download fails when no byte arrives for this long; it has no
  // total limit, so a slow but steady connection still finishes.
  std::chrono::milliseconds downloadStallTimeout{std::chrono::seconds(30)};
  // Setting a connection up, TLS included, for either.
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
};

class Provider final : public selfupdate::ReleaseProvider {
 public:
  // baseUrl: the download area without a trailing slash. httpClient: the
  // client for every request; null means the provider's own clients with
  // `limits`.
  explicit Provider(std::string baseUrl, std::shared_ptr<base::HttpClient> httpClient = nullptr,
                    ProviderLimits limits = {});

  // The download server's host name (the host of BaseURL).
  std::string Name() const override;

  // ArtifactName's error before any network access; "read latest version: %w",
  // "latest/VERSION is not a version: %w", IsNewer's and artifactURL's errors
  // unchanged, "read release signature: %w", "release signature: %w". None
  // when the published version is not newer than the running one.
  base::Result<std::optional<selfupdate::Release>> Check(
      const base::Context& ctx, const selfupdate::CheckRequest& request) override;

  // Streams the archive in chunks of at most 128 KiB: artifactURL's error,
  // "download %s: %w" (transport or read failure), "download %s: %s" (status
  // other than 200), or the writer's error unchanged. progress is required.
  base::Error Download(const base::Context& ctx, const selfupdate::Release& release,
                       selfupdate::ArchiveWriter& writer,
                       const selfupdate::ProgressFunc& progress) override;

  // BaseURL/version/platform/arch/artifact; fails with "refusing to build a
  // release URL from %q" naming the first part that is empty or holds "/",
  // "\" or "..".
  base::Result<std::string> artifactURL(std::string_view version, std::string_view platform,
                                        std::string_view arch, std::string_view artifact) const;

  // GET with a read cap: the URL parser's and the transport's errors
  // unchanged, "%s: %s" (URL, status) for a status other than 200, else at
  // most `limit` bytes of the body.
  base::Result<std::string> get(const base::Context& ctx, const std::string& url,
                                std::size_t limit) const;

  const std::string BaseURL;
  const std::shared_ptr<base::HttpClient> HTTPClient;

  // Bytes read from one body at a time while downloading.
  static constexpr std::size_t kChunkSize = 128 * 1024;
  static constexpr std::size_t kVersionLimit = 256;
  static constexpr std::size_t kSignatureLimit = 1024;

 private:
  std::shared_ptr<base::HttpClient> readClient_;
  std::shared_ptr<base::HttpClient> downloadClient_;
};

}  // namespace desktop::updates
