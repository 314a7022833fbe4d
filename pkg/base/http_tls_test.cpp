// TLS: verification is always on; an extra CA file is trusted in addition to
// the system's certificates, from the option or FERNHOLLOW_CA_BUNDLE.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>

#include "pkg/base/http.h"
#include "pkg/base/quote.h"
#include "pkg/base/testing/fifo.h"
#include "pkg/base/testing/httplib_server.h"
#include "pkg/base/testing/scoped_env.h"
#include "pkg/base/testing/temp_dir.h"
#include "pkg/base/testing/throwaway_ca.h"

namespace base {
namespace {

using ::testing::HasSubstr;
using testing::ScopedEnv;

class HttpTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    caFile_ = dir_.write("ca.pem", ca_.certificatePem());
  }

  // Starts a TLS server whose certificate, signed by the throwaway CA,
  // names `names`.
  void startServer(const std::vector<std::string>& names) {
    const auto issued = ca_.issueServerCertificate(names);
    const std::string cert = dir_.write("server.pem", issued.certificatePem);
    const std::string key = dir_.write("server.key", issued.privateKeyPem);
    server_ = std::make_unique<testing::LoopbackServer<httplib::SSLServer>>(cert.c_str(), key.c_str());
    ASSERT_TRUE(server_->server().is_valid());
    server_->server().Get("/hello", [this](const httplib::Request& req, httplib::Response& res) {
      ++served_;
      std::lock_guard lock(portsMutex_);
      ports_.insert(req.remote_port);
      res.set_content("hello over tls", "text/plain");
    });
    server_->start();
  }

  Result<std::string> get(HttpClient& client) {
    Request request;
    request.url = Url::parse(server_->url("/hello", "https")).value();
    auto response = client.send(Context::background(), request);
    if (!response) return fail(response.error());
    return readAll(*response->body);
  }

  ScopedEnv noBundle_{"FERNHOLLOW_CA_BUNDLE", std::nullopt};
  testing::ThrowawayCa ca_;
  testing::TempDir dir_;
  std::string caFile_;
  std::atomic<int> served_{0};
  std::mutex portsMutex_;
  std::set<int> ports_;  // one client port per TCP connection
  std::unique_ptr<testing::LoopbackServer<httplib::SSLServer>> server_;
};

TEST_F(HttpTlsTest, TrustsTheExtraCaFromTheOption) {
  startServer({"127.0.0.1"});
  auto client = newCurlClient(HttpClientOptions{.extraCaFile = caFile_});
  auto body = get(*client);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, "hello over tls");
}

TEST_F(HttpTlsTest, TrustsTheExtraCaFromTheEnvironment) {
  startServer({"127.0.0.1"});
  ScopedEnv bundle("FERNHOLLOW_CA_BUNDLE", caFile_);
  auto body = get(*newCurlClient());
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, "hello over tls");
}

TEST_F(HttpTlsTest, RefusesAServerItDoesNotTrust) {
  startServer({"127.0.0.1"});
  ScopedEnv bundle("FERNHOLLOW_CA_BUNDLE", caFile_);
  // An explicitly empty option means no extra CA, whatever the environment says.
  auto body = get(*newCurlClient(HttpClientOptions{.extraCaFile = ""}));
  ASSERT_FALSE(body);
  EXPECT_THAT(body.error().message(), HasSubstr("certificate"));
  EXPECT_EQ(served_.load(), 0);
}

TEST_F(HttpTlsTest, ChecksTheHostNameEvenForATrustedCa) {
  startServer({"elsewhere.example"});
  auto body = get(*newCurlClient(HttpClientOptions{.extraCaFile = caFile_}));
  ASSERT_FALSE(body);
  EXPECT_THAT(body.error().message(), HasSubstr("127.0.0.1"));
  EXPECT_EQ(served_.load(), 0);
}

TEST_F(HttpTlsTest, ABadCaFileFailsBeforeConnecting) {
  startServer({"127.0.0.1"});
  const std::string missing = (dir_.path() / "missing.pem").string();
  const std::string empty = dir_.write("empty.pem", "not a certificate\n");
  struct Case {
    std::string file;
    std::string error;
  };
  std::vector<Case> cases = {
      {missing, "could not read the extra CA file " + quote(missing) + ": No such file or directory"},
      {empty, "the extra CA file " + quote(empty) + " holds no PEM certificate"},
      {dir_.path().string(),
       "could not read the extra CA file " + quote(dir_.path().string()) + ": Is a directory"},
  };
  // A FIFO no one writes to would hold the call before any of its limits ran.
  if (testing::fifosUnavailable().empty()) {
    const std::string fifo = (dir_.path() / "fifo.pem").string();
    ASSERT_TRUE(testing::makeFifo(fifo));
    cases.push_back({fifo, "could not read the extra CA file " + quote(fifo) + ": it is not a regular file"});
  }
  for (const auto& c : cases) {
    auto body = get(*newCurlClient(HttpClientOptions{.extraCaFile = c.file}));
    ASSERT_FALSE(body) << c.file;
    EXPECT_EQ(body.error().message(), "Get \"" + server_->url("/hello", "https") + "\": " + c.error);
  }
  EXPECT_EQ(served_.load(), 0);
}

TEST_F(HttpTlsTest, ReusesOneConnectionAndResumesTheSessionAfterIdleOnesClose) {
  startServer({"127.0.0.1"});
  auto client = newCurlClient(HttpClientOptions{.extraCaFile = caFile_});
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(get(*client)) << i;
  EXPECT_EQ(ports_.size(), 1u);
  client->closeIdleConnections();
  auto body = get(*client);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(ports_.size(), 2u);
}

TEST_F(HttpTlsTest, PicksUpAChangedCaFile) {
  startServer({"127.0.0.1"});
  testing::ThrowawayCa other;
  const std::string bundle = dir_.write("bundle.pem", other.certificatePem());
  auto client = newCurlClient(HttpClientOptions{.extraCaFile = bundle});
  auto refused = get(*client);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("certificate"));

  dir_.write("bundle.pem", ca_.certificatePem() + other.certificatePem());
  auto body = get(*client);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, "hello over tls");

  // Trust taken away again: the pooled connection, verified under the old
  // trust, is not used for the next call.
  dir_.write("bundle.pem", other.certificatePem());
  auto again = get(*client);
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().message(), HasSubstr("certificate"));
  EXPECT_EQ(served_.load(), 1);
}

// A CA file rewritten in place with text of the same size whose modification
// time reads the same afterwards (a clock that ticks in whole seconds or
// jiffies, or a tool that keeps the time): the trust still follows its text.
TEST_F(HttpTlsTest, PicksUpACaFileRewrittenInPlaceWithTheSameSizeAndTime) {
  startServer({"127.0.0.1"});
  testing::ThrowawayCa other;
  // Text after a certificate is ignored: newlines make both the same size.
  std::string trusted = ca_.certificatePem();
  std::string untrusted = other.certificatePem();
  const std::size_t size = std::max(trusted.size(), untrusted.size());
  trusted.resize(size, '\n');
  untrusted.resize(size, '\n');
  const std::string bundle = dir_.write("bundle.pem", untrusted);
  // A second name for the file shows the rewrite kept the file itself.
  const std::string sameFile = bundle + ".link";
  std::filesystem::create_hard_link(bundle, sameFile);
  const auto firstTime = std::filesystem::last_write_time(bundle);
  const auto rewrite = [&](const std::string& text) {
    dir_.write("bundle.pem", text);  // truncates and writes the same file
    std::filesystem::last_write_time(bundle, firstTime);
    ASSERT_TRUE(std::filesystem::equivalent(bundle, sameFile));
    ASSERT_EQ(std::filesystem::file_size(bundle), size);
    ASSERT_EQ(std::filesystem::last_write_time(bundle), firstTime);
  };

  auto client = newCurlClient(HttpClientOptions{.extraCaFile = bundle});
  auto refused = get(*client);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("certificate"));

  rewrite(trusted);
  auto body = get(*client);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, "hello over tls");

  // Trust taken away the same way is taken away too.
  rewrite(untrusted);
  auto again = get(*client);
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().message(), HasSubstr("certificate"));
  EXPECT_EQ(served_.load(), 1);
}

}  // namespace
}  // namespace base
