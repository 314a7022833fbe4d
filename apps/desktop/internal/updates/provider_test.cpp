/*
 * Drives the update provider over real HTTP against a loopback server, and checks what it offers,
 * which URLs it builds and how its downloads end. A test puts files on the server, points a
 * Provider at the server's base URL, and then compares the returned release or error, along with
 * the recorded request paths where they matter. Part of the path selects how the server delivers a
 * body, so a release version such as "slow" or "stall" is enough to choose a timing behaviour.
 * Download tests hand the provider a writer and a progress callback that record what they receive,
 * so both streams can be compared step by step.
 */
#include "apps/desktop/internal/updates/provider.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <mutex>
#include <thread>

#include "pkg/base/testing/httplib_server.h"

namespace desktop::updates {
namespace {

using namespace std::chrono_literals;

// Encodes `size` bytes of 0x5a, so a test can tell the decoded value by length and content alone.
std::string base64Of(std::size_t size) {
  std::string raw(size, '\x5a');
  // Base64 gives 4 characters for each started group of 3 bytes, and EVP_EncodeBlock also writes a
  // terminating NUL, hence the extra byte. For 64 bytes that is 4 * 22 + 1 = 89. The returned
  // count leaves the NUL out, so the resize below trims the text to 88.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Fills in the server address, which is known only once the server runs, so the case tables hold
// "{base}" instead. The search restarts from the front after each replacement, so `base` must not
// itself contain "{base}" or the loop would not end. An empty base turns a URL template into a
// path that put() accepts.
std::string replaceBase(std::string text, const std::string& base) {
  for (auto at = text.find("{base}"); at != std::string::npos; at = text.find("{base}"))
    text.replace(at, 6, base);
  return text;
}

// A download server on loopback serving files from a map, recording every
// path asked for. Paths under /slow/ trickle, /chunked/ declare no length and
// /stall/ send one piece and then nothing.
class DownloadServer {
 public:
  // One catch-all handler takes each GET, so unknown paths are recorded too instead of being
  // answered by the library. It is registered before the server starts accepting requests.
  DownloadServer() {
    server_.server().Get(
        ".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    server_.start();
  }
  // The "/desktop" prefix is part of the base URL. put() adds it and serve() strips it from the
  // record, so tests write paths relative to the base, such as "/latest/VERSION".
  std::string base() const { return server_.url("/desktop"); }
  void put(const std::string& path, std::string content) {
    std::lock_guard lock(mu_);
    files_["/desktop" + path] = std::move(content);
  }
  std::vector<std::string> requested() const {
    std::lock_guard lock(mu_);
    return requested_;
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    std::string content;
    {
      // The lock covers only the bookkeeping. The content is copied out, and the providers below
      // capture their own copy because they run after this function has returned.
      std::lock_guard lock(mu_);
      // Recorded before the lookup, so requests that end in 404 or 500 show up in requested() as
      // well.
      requested_.push_back(req.path.substr(std::string("/desktop").size()));
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        // Only a path with no stored file gets here, so "/broken" answers 500 as long as nothing
        // is put there.
        res.status = req.path.ends_with("/broken") ? 500 : 404;
        res.set_content("<html><body>nope</body></html>", "text/html");
        return;
      }
      content = it->second;
    }
    if (req.path.find("/slow/") != std::string::npos) {
      // Ten pieces, 60 ms apart: about 600 ms in all, never 60 ms silent.
      res.set_content_provider(
          content.size(), "application/octet-stream",
          [this, content](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // Returning false ends the transfer early, so a server that is shutting down does not
            // sit through the remaining pieces.
            if (server_.stopping()) return false;
            std::this_thread::sleep_for(60ms);
            // At least one byte, because a body under ten bytes would otherwise give a piece of
            // zero and never advance. A body of 10'000 bytes goes out as ten pieces of 1000.
            const std::size_t piece = std::max<std::size_t>(content.size() / 10, 1);
            // The minimum keeps the last piece inside the content when the size is not a multiple
            // of ten: 25 bytes go out as twelve pieces of 2 and one of 1.
            sink.write(content.data() + offset, std::min(piece, content.size() - offset));
            return true;
          });
    } else if (req.path.find("/chunked/") != std::string::npos) {
      res.set_chunked_content_provider(
          "application/octet-stream", [content](std::size_t offset, httplib::DataSink& sink) {
            // With no declared length, done() is what tells the client that the body is complete.
            // A body of 120'000 bytes is sent as 50'000, 50'000 and 20'000, and the fourth call
            // ends it.
            if (offset >= content.size()) {
              sink.done();
              return true;
            }
            sink.write(content.data() + offset,
                       std::min<std::size_t>(50'000, content.size() - offset));
            return true;
          });
    } else if (req.path.find("/stall/") != std::string::npos) {
      res.set_chunked_content_provider(
          "application/octet-stream", [this, content](std::size_t offset, httplib::DataSink& sink) {
            // The content must hold at least 1000 bytes, since this write does not check its size.
            if (offset == 0) {
              sink.write(content.data(), 1000);
              return true;
            }
            // Stays silent for about 3 s (300 waits of 10 ms), then drops the connection. A test
            // of the stall limit must therefore use a limit well below 3 s. Short waits let the
            // loop notice a stopping server quickly.
            for (int i = 0; i < 300 && !server_.stopping(); ++i) std::this_thread::sleep_for(10ms);
            return false;
          });
    } else {
      res.set_content(content, "application/octet-stream");
    }
  }

  base::testing::LoopbackServer<> server_;
  // Guards files_ and requested_, which the test's thread and the server's handler both use. It is
  // mutable so that the const requested() can lock it.
  mutable std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> requested_;
};

// One published state and the outcome expected from Check. The defaults describe a linux program
// at 0.0.4 with a well-formed signature, so a case names only what differs. When `error` and
// `offered` are both empty, Check must succeed and offer nothing.
struct CheckCase {
  std::string name{};
  std::optional<std::string> versionFile{};  // none: 404
  std::string running = "0.0.4";
  std::string platform = "linux";
  std::optional<std::string> signatureFile = base64Of(64);  // at the offered path; none: 404
  // Expectations: an error message, or the offered version and URL, or none.
  std::string error{};
  std::string offered{};
  std::string url{};
  std::vector<std::string> requested{};
};

class CheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckTest, OffersARelease) {
  const CheckCase& c = GetParam();
  DownloadServer server;
  if (c.versionFile) server.put("/latest/VERSION", *c.versionFile);
  // With an empty base the expected URL becomes a path on the server, and the signature goes
  // beside the archive. The archive itself is not put there, so Check has to succeed without it.
  if (c.signatureFile && !c.url.empty())
    server.put(replaceBase(c.url, "") + ".sig", *c.signatureFile);
  // Cases that expect an error or no offer have no URL, so their signature goes to the default
  // linux path. That is how the malformed signatures of the failing cases reach the provider.
  if (c.signatureFile && c.url.empty()) {
    server.put("/0.0.5/linux/amd64/Fernhollow-linux.zip.sig", *c.signatureFile);
  }
  Provider provider(server.base());

  auto release =
      provider.Check(base::Context::background(),
                     {.runningVersion = c.running, .platform = c.platform, .arch = "amd64"});
  if (!c.error.empty()) {
    ASSERT_FALSE(release.has_value());
    EXPECT_EQ(release.error().message(), replaceBase(c.error, server.base()));
  } else {
    ASSERT_TRUE(release.has_value()) << release.error().message();
    // Two layers are checked: the outer result says whether the check worked, the inner optional
    // whether there is something newer.
    if (c.offered.empty()) {
      EXPECT_FALSE(release->has_value());
    } else {
      ASSERT_TRUE(release->has_value());
      const selfupdate::Release& r = **release;
      EXPECT_EQ(r.version, c.offered);
      EXPECT_EQ(r.displayName, "Fernhollow " + c.offered);
      // Compares the whole map, so an extra metadata entry fails the test as well.
      EXPECT_EQ(r.metadata,
                (std::map<std::string, std::string>{{"url", replaceBase(c.url, server.base())}}));
      EXPECT_EQ(r.artifact.platform, c.platform);
      EXPECT_EQ(r.artifact.arch, "amd64");
      EXPECT_EQ(r.artifact.fileType, "zip");
      EXPECT_EQ(r.digestAlgorithm, "sha256");
      EXPECT_TRUE(r.expectedDigest.empty());
      EXPECT_EQ(r.signatureAlgorithm, "ed25519");
      // The decoded form of base64Of(64), which shows that the release carries raw signature bytes
      // and not the base64 text.
      EXPECT_EQ(r.signature, std::vector<unsigned char>(64, 0x5a));
    }
  }
  // Checked for successes and failures alike, order included. It proves what was not fetched: a
  // version that is not newer must not lead to a signature request.
  EXPECT_EQ(server.requested(), c.requested);
}

// Where the signature of the default linux release lies, relative to the base URL.
const std::string kSig = "/0.0.5/linux/amd64/Fernhollow-linux.zip.sig";

// "VersionFileCutAt256Bytes" has 5 + 251 = 256 bytes before "junk", so the read limit cuts the
// junk off and trimming leaves "0.0.5". "SignatureCutAt1024Bytes" works alike: 88 characters and
// 1100 spaces put "!!" at offset 1188, past the limit. "SlashInBuildMetadata" parses as newer,
// because ordering drops the metadata, and is refused only when the full text is to go into a URL.
// "UnpublishedSystem" must fail before anything is requested, while "RunningVersionBad" fails
// after the version file has been read.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckTest,
    ::testing::Values(
        CheckCase{.name = "VLeadingAndLineFeed",
                  .versionFile = "v0.0.5\n",
                  .platform = "windows",
                  .offered = "0.0.5",
                  .url = "{base}/0.0.5/windows/amd64/Fernhollow.zip",
                  .requested = {"/latest/VERSION", "/0.0.5/windows/amd64/Fernhollow.zip.sig"}},
        CheckCase{.name = "Linux",
                  .versionFile = "0.0.5",
                  .offered = "0.0.5",
                  .url = "{base}/0.0.5/linux/amd64/Fernhollow-linux.zip",
                  .requested = {"/latest/VERSION", kSig}},
        CheckCase{
            .name = "Prerelease",
            .versionFile = " 0.0.5-rc.1 ",
            .offered = "0.0.5-rc.1",
            .url = "{base}/0.0.5-rc.1/linux/amd64/Fernhollow-linux.zip",
            .requested = {"/latest/VERSION", "/0.0.5-rc.1/linux/amd64/Fernhollow-linux.zip.sig"}},
        CheckCase{
            .name = "SameVersion", .versionFile = "0.0.4\n", .requested = {"/latest/VERSION"}},
        CheckCase{.name = "Older", .versionFile = "0.0.3", .requested = {"/latest/VERSION"}},
        CheckCase{.name = "OnlyBuildMetadataDiffers",
                  .versionFile = "1.2.3+build.9",
                  .running = "1.2.3",
                  .requested = {"/latest/VERSION"}},
        CheckCase{.name = "SlashInBuildMetadata",
                  .versionFile = "1.2.4+a/b",
                  .running = "1.2.3",
                  .error = R"(refusing to build a release URL from "1.2.4+a/b")",
                  .requested = {"/latest/VERSION"}},
        CheckCase{.name = "VersionFileMissing",
                  .versionFile = std::nullopt,
                  .error = "read latest version: {base}/latest/VERSION: 404 Not Found",
                  .requested = {"/latest/VERSION"}},
        CheckCase{
            .name = "VersionFileNotAVersion",
            .versionFile = "banana\n",
            .error =
                R"(latest/VERSION is not a version: version "banana" is not MAJOR.MINOR.PATCH)",
            .requested = {"/latest/VERSION"}},
        CheckCase{.name = "VersionFileOnlyV",
                  .versionFile = "v",
                  .error = "latest/VERSION is not a version: empty version",
                  .requested = {"/latest/VERSION"}},
        CheckCase{.name = "RunningVersionBad",
                  .versionFile = "0.0.5",
                  .running = "dev",
                  .error = R"(running version: version "dev" is not MAJOR.MINOR.PATCH)",
                  .requested = {"/latest/VERSION"}},
        CheckCase{.name = "VersionFileCutAt256Bytes",
                  .versionFile = "0.0.5" + std::string(251, ' ') + "junk",
                  .offered = "0.0.5",
                  .url = "{base}/0.0.5/linux/amd64/Fernhollow-linux.zip",
                  .requested = {"/latest/VERSION", kSig}},
        CheckCase{.name = "SignatureMissing",
                  .versionFile = "0.0.5",
                  .signatureFile = std::nullopt,
                  .error = "read release signature: {base}" + kSig + ": 404 Not Found",
                  .requested = {"/latest/VERSION", kSig}},
        CheckCase{.name = "Signature63Bytes",
                  .versionFile = "0.0.5",
                  .signatureFile = base64Of(63),
                  .error = "release signature: signature is 63 bytes, want 64",
                  .requested = {"/latest/VERSION", kSig}},
        CheckCase{.name = "Signature65Bytes",
                  .versionFile = "0.0.5",
                  .signatureFile = base64Of(65),
                  .error = "release signature: signature is 65 bytes, want 64",
                  .requested = {"/latest/VERSION", kSig}},
        CheckCase{
            .name = "SignatureNotBase64",
            .versionFile = "0.0.5",
            .signatureFile = "not*base64",
            .error =
                "release signature: signature is not base64: illegal base64 data at input byte 3",
            .requested = {"/latest/VERSION", kSig}},
        CheckCase{.name = "SignatureCutAt1024Bytes",
                  .versionFile = "0.0.5",
                  .signatureFile = base64Of(64) + std::string(1100, ' ') + "!!",
                  .offered = "0.0.5",
                  .url = "{base}/0.0.5/linux/amd64/Fernhollow-linux.zip",
                  .requested = {"/latest/VERSION", kSig}},
        CheckCase{.name = "UnpublishedSystem",
                  .versionFile = "0.0.5",
                  .platform = "plan9",
                  .error = "no update artifact is published for plan9",
                  .requested = {}}),
    [](const auto& info) { return info.param.name; });

// Nothing is stored at "/broken", so the server answers 500 with an HTML page. The message must
// carry the URL and the status but none of that page.
TEST(ProviderGetTest, AStatusOtherThan200NamesTheUrlAndStatus) {
  DownloadServer server;
  Provider provider(server.base());
  auto body = provider.get(base::Context::background(), server.base() + "/broken", 256);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().message(), server.base() + "/broken: 500 Internal Server Error");
}

// Building a Provider from a bad base does not report the problem. It surfaces on the first read,
// as the parser's own message with nothing put in front.
TEST(ProviderGetTest, AnUnparsableUrlFailsWithTheParsersError) {
  Provider provider("http://bad host");
  auto body = provider.get(base::Context::background(), "http://bad host/latest/VERSION", 256);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().message(),
            base::Url::parse("http://bad host/latest/VERSION").error().message());
}

TEST(ProviderGetTest, AVersionReadHasATotalTimeLimit) {
  DownloadServer server;
  // 100 bytes in ten pieces 60 ms apart: the whole body takes about 600 ms.
  server.put("/slow/VERSION", std::string(100, '1'));
  // Both limits are 300 ms, but pieces arrive 60 ms apart, so silence cannot be what ends this
  // read. Only a limit on the total time can.
  Provider provider(server.base(), nullptr, {.readTimeout = 300ms, .downloadStallTimeout = 300ms});
  auto body = provider.get(base::Context::background(), server.base() + "/slow/VERSION", 256);
  ASSERT_FALSE(body.has_value());
  EXPECT_TRUE(base::is<base::DeadlineExceeded>(body.error())) << body.error().message();
}

TEST(ProviderLimitsTest, ReadsEndWithin30SecondsAndDownloadsMayNotStallLonger) {
  const ProviderLimits limits;
  EXPECT_EQ(limits.readTimeout, 30s);
  EXPECT_EQ(limits.downloadStallTimeout, 30s);
  EXPECT_EQ(limits.connectTimeout, 10s);
}

TEST(ProviderNameTest, IsTheHostOfTheBaseUrl) {
  EXPECT_EQ(Provider("https://downloads.fernhollow.example/desktop").Name(),
            "downloads.fernhollow.example");
  EXPECT_EQ(Provider("https://127.0.0.1:8443/desktop").Name(), "127.0.0.1");
}

// `refused` is the part as the error prints it, quotes included. An empty part is therefore
// expected as two quote characters, while an empty `refused` means the URL must be built.
struct UrlCase {
  std::string version, platform, arch, artifact;
  std::string refused;  // the quoted part named, or empty
};

class ArtifactUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ArtifactUrlTest, JoinsOrRefusesTheFirstBadPart) {
  const UrlCase& c = GetParam();
  Provider provider("https://dl.example/desktop");
  auto url = provider.artifactURL(c.version, c.platform, c.arch, c.artifact);
  if (c.refused.empty()) {
    ASSERT_TRUE(url.has_value()) << url.error().message();
    EXPECT_EQ(*url, "https://dl.example/desktop/" + c.version + "/" + c.platform + "/" + c.arch +
                        "/" + c.artifact);
  } else {
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error().message(), "refusing to build a release URL from " + c.refused);
  }
}

// The last case has two bad parts, ".." and "../x", and expects the first, so the parts are
// checked from left to right. In the backslash case the part holds one backslash and the raw
// string two, because quoting escapes it. Two dots are refused inside a name too, as in "a..zip",
// while the "+" of build metadata passes.
INSTANTIATE_TEST_SUITE_P(
    Parts, ArtifactUrlTest,
    ::testing::Values(UrlCase{"0.0.5", "linux", "amd64", "Fernhollow-linux.zip", ""},
                      UrlCase{"1.2.3-rc.1+b.7", "windows", "arm64", "Fernhollow.zip", ""},
                      UrlCase{"", "linux", "amd64", "a.zip", R"("")"},
                      UrlCase{"0.0.5", "", "amd64", "a.zip", R"("")"},
                      UrlCase{"0.0.5", "linux", "", "a.zip", R"("")"},
                      UrlCase{"0.0.5", "linux", "amd64", "", R"("")"},
                      UrlCase{"1.2.4+a/b", "linux", "amd64", "a.zip", R"("1.2.4+a/b")"},
                      UrlCase{"0.0.5", "lin\\ux", "amd64", "a.zip", R"("lin\\ux")"},
                      UrlCase{"0.0.5", "linux", "..", "a.zip", R"("..")"},
                      UrlCase{"0.0.5", "linux", "amd64", "a..zip", R"("a..zip")"},
                      UrlCase{"..", "../x", "amd64", "a.zip", R"("..")"}));

// Collects what a download writes, optionally failing or cancelling.
class CollectingWriter : public selfupdate::ArchiveWriter {
 public:
  // Records the chunk before returning failWith, so the bytes of a failing write are kept as well.
  // A default-constructed error means success, so writes succeed until a test sets failWith.
  base::Error write(std::span<const char> bytes) override {
    chunks.push_back(bytes.size());
    data.append(bytes.data(), bytes.size());
    return failWith;
  }
  std::string data;
  std::vector<std::size_t> chunks;
  base::Error failWith;
};

struct Progress {
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  // The callback points back at this object, which must outlive the download that uses it.
  selfupdate::ProgressFunc func() {
    return [this](std::int64_t written, std::int64_t total) { calls.emplace_back(written, total); };
  }
};

// Sets no metadata URL, so Download has to build the address from the version and the artifact.
// The version need not be a real one: "slow" simply becomes a path segment that the server reacts
// to.
selfupdate::Release releaseAt(const std::string& version) {
  selfupdate::Release r;
  r.version = version;
  r.artifact = {
      .fileName = "Fernhollow-linux.zip", .fileType = "zip", .platform = "linux", .arch = "amd64"};
  return r;
}

// Repeats the letters 'a' to 'w' with a period of 23, which does not divide a power of two. A
// chunk starting at 128 KiB begins with 's' (131072 % 23 = 18) and not 'a', so swapped or repeated
// chunks would not compare equal.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

class DownloadTest : public ::testing::Test {
 protected:
  // The address Download is expected to build for releaseAt(version), used to spell out the error
  // messages.
  std::string url(const std::string& version) const {
    return server_.base() + "/" + version + "/linux/amd64/Fernhollow-linux.zip";
  }
  DownloadServer server_;
  CollectingWriter writer_;
  Progress progress_;
};

TEST_F(DownloadTest, StreamsInChunksOfAtMost128KiBWithTheDeclaredTotal) {
  // 307'207 bytes, so at 128 KiB (131'072) a chunk at least three writes are needed, and the size
  // is no multiple of the limit.
  const std::string content = pattern(300 * 1024 + 7);
  server_.put("/0.0.5/linux/amd64/Fernhollow-linux.zip", content);
  Provider provider(server_.base());
  ASSERT_FALSE(provider.Download(base::Context::background(), releaseAt("0.0.5"), writer_,
                                 progress_.func()));
  EXPECT_EQ(writer_.data, content);
  // One progress call per write. The loop below then checks that call i reports the bytes written
  // up to and including chunk i, next to the declared size.
  ASSERT_EQ(progress_.calls.size(), writer_.chunks.size());
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < writer_.chunks.size(); ++i) {
    EXPECT_GT(writer_.chunks[i], 0u);
    EXPECT_LE(writer_.chunks[i], 128u * 1024);
    sum += static_cast<std::int64_t>(writer_.chunks[i]);
    EXPECT_EQ(progress_.calls[i], std::make_pair(sum, static_cast<std::int64_t>(content.size())));
  }
}

TEST_F(DownloadTest, WithoutADeclaredLengthTheTotalIsMinusOne) {
  const std::string content = pattern(120'000);
  server_.put("/chunked/linux/amd64/Fernhollow-linux.zip", content);
  Provider provider(server_.base());
  ASSERT_FALSE(provider.Download(base::Context::background(), releaseAt("chunked"), writer_,
                                 progress_.func()));
  EXPECT_EQ(writer_.data, content);
  // Guards the back() call below, and keeps the loop from passing on an empty list.
  ASSERT_FALSE(progress_.calls.empty());
  for (const auto& [written, total] : progress_.calls) EXPECT_EQ(total, -1);
  EXPECT_EQ(progress_.calls.back().first, static_cast<std::int64_t>(content.size()));
}

TEST_F(DownloadTest, AStatusOtherThan200NamesTheUrl) {
  Provider provider(server_.base());
  base::Error err =
      provider.Download(base::Context::background(), releaseAt("0.0.9"), writer_, progress_.func());
  EXPECT_EQ(err.message(), "download " + url("0.0.9") + ": 404 Not Found");
  // The server's 404 page has a body, and it must not reach the writer as if it were archive data.
  EXPECT_TRUE(writer_.data.empty());
}

// The message has no "download" prefix, unlike failures of the transfer itself, and the empty
// request list shows that the check comes before any network use.
TEST_F(DownloadTest, ARefusedReleaseUrlFailsBeforeAnyRequest) {
  Provider provider(server_.base());
  base::Error err = provider.Download(base::Context::background(), releaseAt("../0.0.5"), writer_,
                                      progress_.func());
  EXPECT_EQ(err.message(), R"(refusing to build a release URL from "../0.0.5")");
  EXPECT_TRUE(server_.requested().empty());
}

TEST_F(DownloadTest, AWriteErrorIsReturnedUnchanged) {
  server_.put("/0.0.5/linux/amd64/Fernhollow-linux.zip", pattern(1000));
  writer_.failWith = base::newError("disk full");
  Provider provider(server_.base());
  base::Error err =
      provider.Download(base::Context::background(), releaseAt("0.0.5"), writer_, progress_.func());
  // Compares the error objects and not their text, so wrapping the writer's error in another one
  // would fail here.
  EXPECT_EQ(err.node(), writer_.failWith.node());
  // Progress counts bytes the writer accepted, so a failed first write reports none.
  EXPECT_TRUE(progress_.calls.empty());
}

TEST_F(DownloadTest, CancellingTheContextAbortsTheDownload) {
  server_.put("/slow/linux/amd64/Fernhollow-linux.zip", pattern(10'000));
  Provider provider(server_.base());
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  // Cancels from inside the progress callback, after the first write. The server sends 1000 bytes
  // every 60 ms, so most of the body is still to come and a working cancel leaves the writer short
  // of 10'000 bytes.
  base::Error err = provider.Download(ctx, releaseAt("slow"), writer_,
                                      [&](std::int64_t, std::int64_t) { cancel(); });
  EXPECT_TRUE(base::is<base::Canceled>(err)) << err.message();
  EXPECT_EQ(err.message(), "download " + url("slow") + ": context canceled");
  EXPECT_LT(writer_.data.size(), 10'000u);
}

TEST_F(DownloadTest, ADownloadThatStallsFailsAfterTheStallLimit) {
  server_.put("/stall/linux/amd64/Fernhollow-linux.zip", pattern(5000));
  // The 200 ms stall limit lies far below both the read limit of 10 s and the 3 s the server stays
  // silent, so it has to be the one that ends the transfer.
  Provider provider(server_.base(), nullptr, {.readTimeout = 10s, .downloadStallTimeout = 200ms});
  const auto start = std::chrono::steady_clock::now();
  base::Error err =
      provider.Download(base::Context::background(), releaseAt("stall"), writer_, progress_.func());
  EXPECT_TRUE(base::is<base::TransferStalled>(err)) << err.message();
  EXPECT_EQ(err.message(),
            "download " + url("stall") + ": " + base::TransferStalled(200ms).message());
  // Bytes that arrived before the silence have already been handed to the writer, so a failed
  // download can leave partial data there.
  EXPECT_EQ(writer_.data, pattern(5000).substr(0, 1000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(DownloadTest, ASlowButSteadyDownloadHasNoTotalTimeLimit) {
  // About 600 ms in all, longer than the read limit, never silent for long.
  const std::string content = pattern(10'000);
  server_.put("/slow/linux/amd64/Fernhollow-linux.zip", content);
  // The same limits that make the slow version read fail above. Here the gaps of 60 ms stay under
  // the stall limit, and the read limit must not apply to a download.
  Provider provider(server_.base(), nullptr, {.readTimeout = 300ms, .downloadStallTimeout = 300ms});
  base::Error err =
      provider.Download(base::Context::background(), releaseAt("slow"), writer_, progress_.func());
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(writer_.data, content);
}

TEST_F(DownloadTest, AGivenClientIsUsedForEveryRequest) {
  // Counts requests and forwards them to a real client, so the exchange with the server still
  // takes place.
  struct CountingClient : base::HttpClient {
    base::Result<base::Response> send(const base::Context& ctx,
                                      const base::Request& request) override {
      ++calls;
      return inner->send(ctx, request);
    }
    std::shared_ptr<base::HttpClient> inner = base::newCurlClient();
    int calls = 0;
  };
  auto client = std::make_shared<CountingClient>();
  server_.put("/latest/VERSION", "0.0.5");
  server_.put(kSig, base64Of(64));
  server_.put("/0.0.5/linux/amd64/Fernhollow-linux.zip", "zip");
  Provider provider(server_.base(), client);
  auto release = provider.Check(base::Context::background(), {"0.0.4", "linux", "amd64"});
  ASSERT_TRUE(release.has_value() && release->has_value());
  // Passes on the very release that Check returned, as the two calls are meant to be chained. The
  // body is just the text "zip", so Download has to stream it without opening it as an archive.
  ASSERT_FALSE(
      provider.Download(base::Context::background(), **release, writer_, progress_.func()));
  // One request each for the version file, the signature and the archive.
  EXPECT_EQ(client->calls, 3);
  EXPECT_EQ(provider.HTTPClient, client);
}

}  // namespace
}  // namespace desktop::updates
