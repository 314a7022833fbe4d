// The release tool, run as a program.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "apps/desktop/internal/updates/key.h"
#include "apps/desktop/internal/updates/signature.h"
#include "apps/desktop/updates/testing/process.h"
#include "apps/desktop/updates/testing/zip.h"
#include "pkg/base/testing/temp_dir.h"

namespace {

using desktop::updates::testing::ProcessResult;
using desktop::updates::testing::readFile;
using desktop::updates::testing::runProcess;

class ReleaseToolTest : public ::testing::Test {
 protected:
  ProcessResult release(std::vector<std::string> args) {
    args.insert(args.begin(), RELEASE_TOOL);
    return runProcess(args, {}, dir_.path());
  }
  ProcessResult openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/openssl");
    return runProcess(args, {}, dir_.path());
  }
  std::string keygen(const std::string& name) {
    const auto keys = dir_.path() / name;
    const ProcessResult r = release({"keygen", keys.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return keys.string();
  }
  // Verifies a .sig file the way a publisher would, with OpenSSL's own tool:
  // the signature is over the archive's SHA-256 digest.
  ProcessResult opensslVerify(const std::string& archive, const std::string& sigFile,
                              const std::string& publicKey) {
    auto signature = desktop::updates::DecodeSignature(readFile(sigFile));
    EXPECT_TRUE(signature.has_value());
    const std::string raw =
        dir_.write("sig.bin", std::string(signature->begin(), signature->end()));
    const ProcessResult digest = openssl(
        {"dgst", "-sha256", "-binary", "-out", (dir_.path() / "digest.bin").string(), archive});
    EXPECT_EQ(digest.exitCode, 0) << digest.err;
    return openssl({"pkeyutl", "-verify", "-rawin", "-pubin", "-inkey", publicKey, "-sigfile", raw,
                    "-in", (dir_.path() / "digest.bin").string()});
  }

  // A release archive whose VERSION file holds `versionFile`.
  std::string zipOf(const std::string& name, const std::string& versionFile) {
    const auto path = dir_.path() / name;
    desktop::updates::testing::writeZip(
        path, {{.path = "VERSION", .content = versionFile},
               {.path = "fernhollow", .content = "program", .mode = 0755}});
    return path.string();
  }

  base::testing::TempDir dir_;
};

mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST_F(ReleaseToolTest, KeygenWritesAPrivateKeyOnlyItsOwnerReadsAndAPublicKey) {
  const std::filesystem::path keys = keygen("keys");
  EXPECT_EQ(modeOf(keys / "private.pem"), 0600u);
  EXPECT_EQ(modeOf(keys / "public.pem"), 0644u);
  EXPECT_NE(readFile(keys / "private.pem").find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  auto der = desktop::updates::publicKeyFromPem(readFile(keys / "public.pem"));
  ASSERT_TRUE(der.has_value()) << der.error().message();
  EXPECT_EQ(der->size(), 44u);

  const std::string before = readFile(keys / "private.pem");
  const ProcessResult again = release({"keygen", keys.string()});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  EXPECT_EQ(readFile(keys / "private.pem"), before);
}

TEST_F(ReleaseToolTest, SignWritesASignatureThatOpenSslVerifies) {
  const std::filesystem::path keys = keygen("keys");
  const std::filesystem::path other = keygen("other");
  const std::string archive = dir_.write("Fernhollow-linux.zip", std::string(200'000, 'z') + "end");
  const ProcessResult r = release({"sign", "--key", (keys / "private.pem").string(), archive});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string sig = readFile(archive + ".sig");
  EXPECT_EQ(sig.size(), 89u) << "88 Base64 characters and a line feed";

  const ProcessResult good =
      opensslVerify(archive, archive + ".sig", (keys / "public.pem").string());
  EXPECT_EQ(good.exitCode, 0) << good.out << good.err;
  EXPECT_NE(good.out.find("Signature Verified Successfully"), std::string::npos) << good.out;
  const ProcessResult wrongKey =
      opensslVerify(archive, archive + ".sig", (other / "public.pem").string());
  EXPECT_NE(wrongKey.exitCode, 0);
}

TEST_F(ReleaseToolTest, PublishLaysOutTheDownloadTree) {
  const std::filesystem::path keys = keygen("keys");
  const auto www = dir_.path() / "www";
  std::map<std::string, std::string> archives;
  for (const char* version : {"0.0.5", "v0.0.6"}) {
    // A VERSION file may carry the "v" and white space, as the updater reads it.
    const std::string archive = zipOf(std::string(version) + ".zip", std::string(version) + "\n");
    archives[std::string(version).substr(version[0] == 'v' ? 1 : 0)] = readFile(archive);
    const ProcessResult r =
        release({"publish", "--key", (keys / "private.pem").string(), "--version", version,
                 "--platform", "linux", "--arch", "amd64", archive, www.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  for (const char* version : {"0.0.5", "0.0.6"}) {
    const auto published = www / version / "linux" / "amd64" / "Fernhollow-linux.zip";
    EXPECT_EQ(readFile(published), archives[version]);
    const ProcessResult verified = opensslVerify(published.string(), published.string() + ".sig",
                                                 (keys / "public.pem").string());
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
  }
  EXPECT_EQ(readFile(www / "latest" / "VERSION"), "0.0.6\n");

  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(www)) {
    if (e.is_regular_file()) files.push_back(std::filesystem::relative(e.path(), www).string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"0.0.5/linux/amd64/Fernhollow-linux.zip",
                                             "0.0.5/linux/amd64/Fernhollow-linux.zip.sig",
                                             "0.0.6/linux/amd64/Fernhollow-linux.zip",
                                             "0.0.6/linux/amd64/Fernhollow-linux.zip.sig",
                                             "latest/VERSION"}));
}

struct Refused {
  std::string name;
  std::vector<std::string> args;  // {key} {pub} {archive} {www} are filled in
  int exitCode;
  std::string message;
};

class ReleaseToolRefusalTest : public ReleaseToolTest,
                               public ::testing::WithParamInterface<Refused> {};

TEST_P(ReleaseToolRefusalTest, FailsWithoutPublishing) {
  const std::filesystem::path keys = keygen("keys");
  const auto www = dir_.path() / "www";
  std::vector<std::string> args = GetParam().args;
  for (std::string& arg : args) {
    if (arg == "{key}") arg = (keys / "private.pem").string();
    if (arg == "{pub}") arg = (keys / "public.pem").string();
    if (arg == "{archive}") arg = zipOf("build.zip", "0.0.5\n");
    if (arg == "{older}") arg = zipOf("older.zip", "0.0.4\n");
    if (arg == "{no-version}") {
      arg = (dir_.path() / "bare.zip").string();
      desktop::updates::testing::writeZip(arg, {{.path = "fernhollow", .content = "program"}});
    }
    if (arg == "{not-a-zip}") arg = dir_.write("junk.zip", "zip bytes");
    if (arg == "{www}") arg = www.string();
  }
  const ProcessResult r = release(args);
  EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err;
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(www / "latest" / "VERSION"));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ReleaseToolRefusalTest,
    ::testing::Values(Refused{"NotAVersion",
                              {"publish", "--key", "{key}", "--version", "banana", "--platform",
                               "linux", "--arch", "amd64", "{archive}", "{www}"},
                              1,
                              R"(version "banana": version "banana" is not MAJOR.MINOR.PATCH)"},
                      Refused{"VersionNotAPathSegment",
                              {"publish", "--key", "{key}", "--version", "1.2.4+a/b", "--platform",
                               "linux", "--arch", "amd64", "{archive}", "{www}"},
                              1,
                              R"(refusing to publish under "1.2.4+a/b")"},
                      Refused{"UnknownPlatform",
                              {"publish", "--key", "{key}", "--version", "0.0.5", "--platform",
                               "plan9", "--arch", "amd64", "{archive}", "{www}"},
                              1,
                              "no update artifact is published for plan9"},
                      Refused{"ArchWithDots",
                              {"publish", "--key", "{key}", "--version", "0.0.5", "--platform",
                               "linux", "--arch", "..", "{archive}", "{www}"},
                              1,
                              R"(refusing to publish under "..")"},
                      Refused{"PublicKeyGiven",
                              {"publish", "--key", "{pub}", "--version", "0.0.5", "--platform",
                               "linux", "--arch", "amd64", "{archive}", "{www}"},
                              1,
                              "is not a PEM private key"},
                      Refused{
                          "MissingOption",
                          {"publish", "--key", "{key}", "--version", "0.0.5", "{archive}", "{www}"},
                          2,
                          "missing --platform"},
                      Refused{"ArchiveOfAnotherVersion",
                              {"publish", "--key", "{key}", "--version", "0.0.5", "--platform",
                               "linux", "--arch", "amd64", "{older}", "{www}"},
                              1,
                              R"(older.zip" holds version "0.0.4", not "0.0.5")"},
                      Refused{"ArchiveWithoutVersion",
                              {"publish", "--key", "{key}", "--version", "0.0.5", "--platform",
                               "linux", "--arch", "amd64", "{no-version}", "{www}"},
                              1,
                              R"(bare.zip" has no VERSION file)"},
                      Refused{"ArchiveThatIsNotAZip",
                              {"publish", "--key", "{key}", "--version", "0.0.5", "--platform",
                               "linux", "--arch", "amd64", "{not-a-zip}", "{www}"},
                              1,
                              R"(junk.zip": )"},
                      Refused{"UnknownCommand", {"upload"}, 2, "unknown command upload"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
