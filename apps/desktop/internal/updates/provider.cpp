/*
 * Looks up the newest release on the download server and streams its archive. Check reads the
 * version file, stops if that version is not newer, then fetches the signature and packs both into
 * a Release. Download rebuilds the archive URL from that Release, so its version and artifact
 * fields must reach it unchanged. Small reads and the archive go through separate clients, because
 * one needs a total time limit and the other must not have one.
 */
#include "apps/desktop/internal/updates/provider.h"

#include <array>

#include "apps/desktop/internal/updates/artifact.h"
#include "apps/desktop/internal/updates/semver.h"
#include "apps/desktop/internal/updates/signature.h"
#include "pkg/base/quote.h"

namespace desktop::updates {
namespace {

// Closes a response body on every way out of a scope.
class BodyCloser {
 public:
  // Borrows the body without owning it. Declare it after the response that holds the body, so that
  // it is destroyed first and closes a body that still exists.
  explicit BodyCloser(base::BodyReader* body) : body_(body) {}
  ~BodyCloser() {
    if (body_ != nullptr) body_->close();
  }
  BodyCloser(const BodyCloser&) = delete;
  BodyCloser& operator=(const BodyCloser&) = delete;

 private:
  base::BodyReader* body_;
};

// The parts become path segments, so a separator or ".." could point the URL at another place on
// the server. The test is for the substring, which means "1..2" is refused too.
bool refusedPart(std::string_view part) {
  return part.empty() || part.find('/') != std::string_view::npos ||
         part.find('\\') != std::string_view::npos || part.find("..") != std::string_view::npos;
}

}  // namespace

Provider::Provider(std::string baseUrl, std::shared_ptr<base::HttpClient> httpClient,
                   ProviderLimits limits)
    : BaseURL(std::move(baseUrl)), HTTPClient(std::move(httpClient)) {
  // A given client serves both roles, and limits is then not read.
  if (HTTPClient) {
    readClient_ = HTTPClient;
    downloadClient_ = HTTPClient;
  } else {
    readClient_ = base::newCurlClient(
        base::HttpClientOptions{.timeout = limits.readTimeout, .connectTimeout = limits.connectTimeout});
    // Only a stall limit is set: a total limit would cut off a large archive on a slow connection
    // that is still delivering.
    downloadClient_ = base::newCurlClient(base::HttpClientOptions{
        .stallTimeout = limits.downloadStallTimeout, .connectTimeout = limits.connectTimeout});
  }
}

std::string Provider::Name() const {
  auto url = base::Url::parse(BaseURL);
  // A base URL that does not parse is returned whole, so there is still a name to show.
  return url ? url->hostname() : BaseURL;
}

base::Result<std::string> Provider::artifactURL(std::string_view version, std::string_view platform,
                                                std::string_view arch,
                                                std::string_view artifact) const {
  const std::array<std::string_view, 4> parts{version, platform, arch, artifact};
  std::string url = BaseURL;
  // Only the four parts are checked; BaseURL is taken as given. For example, "0.0.6", "linux",
  // "amd64" and "Fernhollow-linux.zip" append "/0.0.6/linux/amd64/Fernhollow-linux.zip".
  for (std::string_view part : parts) {
    if (refusedPart(part)) {
      return base::fail(
          base::newError("refusing to build a release URL from {}", base::quote(part)));
    }
    url += '/';
    url += part;
  }
  return url;
}

base::Result<std::string> Provider::get(const base::Context& ctx, const std::string& url,
                                        std::size_t limit) const {
  auto parsed = base::Url::parse(url);
  if (!parsed) return base::fail(parsed.error());
  base::Request request;
  request.url = std::move(*parsed);
  auto response = readClient_->send(ctx, request);
  if (!response) return base::fail(response.error());
  // Placed before the status check, so the body of a refused response is closed as well.
  BodyCloser closer(response->body.get());
  if (response->status != 200)
    return base::fail(base::newError("{}: {}", url, response->statusText()));
  return base::readAll(*response->body, limit);
}

base::Result<std::optional<selfupdate::Release>> Provider::Check(
    const base::Context& ctx, const selfupdate::CheckRequest& request) {
  // Settled first, so an unsupported platform costs no request.
  auto artifact = ArtifactName(request.platform);
  if (!artifact) return base::fail(artifact.error());

  auto latest = get(ctx, BaseURL + "/latest/VERSION", kVersionLimit);
  if (!latest) return base::fail(base::wrap(latest.error(), "read latest version"));
  std::string_view text = trimSpace(*latest);
  // Parsed before use, so an error page served with status 200 is reported as a bad version file
  // and does not end up in a URL.
  if (auto parsed = parseSemver(text); !parsed) {
    return base::fail(base::wrap(parsed.error(), "latest/VERSION is not a version"));
  }
  // The archive paths carry no prefix: a file that says "v0.0.6" leads to the folder "0.0.6". The
  // result is copied into version because text is only a view into the response.
  if (text.starts_with('v')) text.remove_prefix(1);
  const std::string version(text);

  auto newer = IsNewer(version, request.runningVersion);
  if (!newer) return base::fail(newer.error());
  // An empty optional is a success that means nothing to install. Returning here also skips the
  // signature request.
  if (!*newer) return std::optional<selfupdate::Release>();

  auto url = artifactURL(version, request.platform, request.arch, *artifact);
  if (!url) return base::fail(url.error());
  auto sigText = get(ctx, *url + ".sig", kSignatureLimit);
  if (!sigText) return base::fail(base::wrap(sigText.error(), "read release signature"));
  // The signature is decoded here but not verified; it travels in the Release together with the
  // names of its algorithms.
  auto signature = DecodeSignature(*sigText);
  if (!signature) return base::fail(base::wrap(signature.error(), "release signature"));

  selfupdate::Release release;
  release.version = version;
  release.displayName = "Fernhollow " + version;
  release.artifact = {
      .fileName = *artifact, .fileType = "zip", .platform = request.platform, .arch = request.arch};
  release.digestAlgorithm = "sha256";
  release.signatureAlgorithm = "ed25519";
  release.signature = std::move(*signature);
  // For information: Download does not read this entry but builds the URL again, which repeats the
  // check on each part.
  release.metadata["url"] = *url;
  return std::optional<selfupdate::Release>(std::move(release));
}

base::Error Provider::Download(const base::Context& ctx, const selfupdate::Release& release,
                               selfupdate::ArchiveWriter& writer,
                               const selfupdate::ProgressFunc& progress) {
  auto url = artifactURL(release.version, release.artifact.platform, release.artifact.arch,
                         release.artifact.fileName);
  if (!url) return url.error();
  // Refused before the request is sent, because calling an empty std::function would throw in the
  // middle of the transfer.
  if (!progress) return base::newError("download {}: no progress function given", *url);

  auto parsed = base::Url::parse(*url);
  if (!parsed) return base::wrap(parsed.error(), "download {}", *url);
  base::Request request;
  request.url = std::move(*parsed);
  auto response = downloadClient_->send(ctx, request);
  if (!response) return base::wrap(response.error(), "download {}", *url);
  BodyCloser closer(response->body.get());
  if (response->status != 200)
    return base::newError("download {}: {}", *url, response->statusText());

  // A total of -1 tells the progress function that the server sent no length.
  const std::int64_t total = response->contentLength.value_or(-1);
  std::int64_t written = 0;
  // One heap buffer is reused for each read, so memory use does not grow with the archive.
  auto buffer = std::make_unique<char[]>(kChunkSize);
  for (;;) {
    auto n = response->body->read(std::span<char>(buffer.get(), kChunkSize));
    if (!n) return base::wrap(n.error(), "download {}", *url);
    // A read of zero bytes is the end of the body and the only successful way out of the loop.
    if (*n == 0) return {};
    if (base::Error err = writer.write(std::span<const char>(buffer.get(), *n))) return err;
    // Counted after the write, so progress reports only bytes the writer accepted. A 300 KiB
    // archive read in full chunks reports 131072, 262144 and then 307200.
    written += static_cast<std::int64_t>(*n);
    progress(written, total);
  }
}

}  // namespace desktop::updates
