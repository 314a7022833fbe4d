// Bounded calls: the connect, no-progress and whole-call limits end a call
// with their own clear error, and the test-only setting that shortens them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <optional>
#include <thread>

#include "pkg/base/http.h"
#include "pkg/base/testing/get_request.h"
#include "pkg/base/testing/httplib_server.h"
#include "pkg/base/testing/raw_http_server.h"
#include "pkg/base/testing/scoped_env.h"
#include "pkg/base/testing/temp_dir.h"
#include "pkg/base/testing/throwaway_ca.h"

namespace base {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::RawHttpServer;
using testing::getRequest;
using testing::ScopedEnv;

TEST(HttpLimitsTest, EachLimitEndsTheCallWithItsOwnError) {
  // Reads the request (or, for TLS, waits for one forever) and says nothing.
  RawHttpServer silent([](const std::string&, RawConnection& c) { c.holdOpen(); });
  // Sends short header lines one byte every 20 ms: a line arrives well
  // within the no-progress limit, the whole head never does.
  RawHttpServer trickle([](const std::string&, RawConnection& c) {
    if (!c.write("HTTP/1.1 200 OK\r\n")) return;
    std::string answer;
    for (int i = 0; i < 200; ++i) answer += "A: 1\r\n";
    for (char byte : answer) {
      if (!c.write(std::string_view(&byte, 1))) return;
      std::this_thread::sleep_for(20ms);
    }
  });
  const HttpClientOptions limits{.stallTimeout = 400ms, .timeout = 1200ms, .connectTimeout = 300ms};
  auto client = newCurlClient(limits);
  const std::string tlsUrl = "https://127.0.0.1:" + std::to_string(silent.port()) + "/api/Machine/List";
  const struct {
    std::string url;
    std::string cause;
    bool (*isKind)(const Error&);
    std::chrono::milliseconds atLeast;
  } cases[] = {
      // The TLS handshake belongs to setting the connection up.
      {tlsUrl, "no connection within 300 ms", &is<ConnectTimedOut>, 300ms},
      {silent.url("/api/Machine/List"), "no response within 400 ms", &is<TransferStalled>, 400ms},
      {trickle.url("/api/Machine/List"), "call took longer than 1.2 s", &is<CallTimedOut>, 1200ms},
  };
  for (const auto& c : cases) {
    const auto start = Clock::now();
    auto response = client->send(Context::background(), getRequest(c.url));
    const auto elapsed = Clock::now() - start;
    ASSERT_FALSE(response) << c.url;
    EXPECT_EQ(response.error().message(), "Get \"" + c.url + "\": " + c.cause);
    EXPECT_TRUE(c.isKind(response.error())) << c.cause;
    EXPECT_FALSE(is<Canceled>(response.error())) << c.cause;
    EXPECT_GE(elapsed, c.atLeast - 5ms) << c.cause;
    EXPECT_LT(elapsed, c.atLeast + 1500ms) << c.cause;  // generous for loaded machines
  }
  // Callers that test for a deadline see the whole-call limit as one.
  auto slow = client->send(Context::background(), getRequest(trickle.url("/")));
  ASSERT_FALSE(slow);
  EXPECT_TRUE(is<DeadlineExceeded>(slow.error()));
}

// With a connect limit longer than the no-progress limit, the no-progress
// clock starts once the connection is set up: a handshake slower than the
// no-progress limit is no stall, one that never ends fails at the connect
// limit, and silence after a quick connection is a stall.
TEST(HttpLimitsTest, ALongerConnectLimitGovernsTheSetUpAndTheNoProgressLimitWhatFollows) {
  testing::ThrowawayCa ca;
  testing::TempDir dir;
  const auto issued = ca.issueServerCertificate({"127.0.0.1"});
  const std::string cert = dir.write("server.pem", issued.certificatePem);
  const std::string key = dir.write("server.key", issued.privateKeyPem);
  testing::LoopbackServer<httplib::SSLServer> slowHandshake(cert.c_str(), key.c_str());
  ASSERT_TRUE(slowHandshake.server().is_valid());
  // The server takes 700 ms to answer the client's hello, then answers at once.
  SSL_CTX_set_client_hello_cb(
      slowHandshake.server().ssl_context(),
      [](SSL*, int*, void*) {
        std::this_thread::sleep_for(700ms);
        return SSL_CLIENT_HELLO_SUCCESS;
      },
      nullptr);
  slowHandshake.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello", "text/plain");
  });
  slowHandshake.start();
  RawHttpServer silent([](const std::string&, RawConnection& c) { c.holdOpen(); });

  auto client =
      newCurlClient(HttpClientOptions{.extraCaFile = dir.write("ca.pem", ca.certificatePem()),
                                      .stallTimeout = 300ms,
                                      .connectTimeout = 2000ms});
  const std::string silentTls = "https://127.0.0.1:" + std::to_string(silent.port()) + "/hello";
  const struct {
    std::string url;
    std::optional<std::string> cause;  // none: served
    std::chrono::milliseconds atLeast;
  } cases[] = {
      // Set-up longer than the no-progress limit, shorter than the connect limit.
      {slowHandshake.url("/hello", "https"), std::nullopt, 700ms},
      // Set-up that never ends: the connect limit, not the shorter no-progress one.
      {silentTls, "no connection within 2 s", 2000ms},
      // Connected at once, then nothing: the no-progress limit, well before the connect limit.
      {silent.url("/hello"), "no response within 300 ms", 300ms},
  };
  for (const auto& c : cases) {
    const auto start = Clock::now();
    auto response = client->send(Context::background(), getRequest(c.url));
    const auto elapsed = Clock::now() - start;
    if (c.cause) {
      ASSERT_FALSE(response) << c.url;
      EXPECT_EQ(response.error().message(), "Get \"" + c.url + "\": " + *c.cause);
    } else {
      ASSERT_TRUE(response) << c.url << ": " << response.error().message();
      EXPECT_EQ(readAll(*response->body).value_or("?"), "hello");
    }
    EXPECT_GE(elapsed, c.atLeast - 5ms) << c.url;
    EXPECT_LT(elapsed, c.atLeast + 1500ms) << c.url;  // generous for loaded machines
  }
}

TEST(HttpLimitsTest, TheCallersOwnEndIsNotReportedAsALimit) {
  RawHttpServer silent([](const std::string&, RawConnection& c) { c.holdOpen(); });
  auto client = newCurlClient(HttpClientOptions{.stallTimeout = 10s, .timeout = 20s});
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 200ms);
  auto response = client->send(ctx, getRequest(silent.url("/")));
  ASSERT_FALSE(response);
  EXPECT_TRUE(is<DeadlineExceeded>(response.error()));
  EXPECT_FALSE(is<CallTimedOut>(response.error()));
  EXPECT_THAT(response.error().message(), ::testing::EndsWith(": context deadline exceeded"));
}

TEST(HttpLimitsTest, TheTestSettingShortensTheShippedLimits) {
  const struct {
    std::optional<std::string> setting;
    CallLimits want;
  } good[] = {
      {std::nullopt, {10s, 30s, 60s}},
      {"", {10s, 30s, 60s}},
      {"connect=300ms,stall=1s,total=2s", {300ms, 1s, 2s}},
      {"stall=1500ms", {10s, 1500ms, 60s}},
      {"total=5s,connect=1s", {1s, 30s, 5s}},
      // The smallest and the largest (a day) a limit may be, in either unit.
      {"connect=1ms", {1ms, 30s, 60s}},
      {"total=86400s", {10s, 30s, 86400s}},
      {"stall=86400000ms", {10s, 86400000ms, 60s}},
  };
  for (const auto& c : good) {
    ScopedEnv env("FERNHOLLOW_TEST_CALL_LIMITS", c.setting);
    auto limits = callLimitsFromEnvironment();
    ASSERT_TRUE(limits) << c.setting.value_or("(unset)") << ": " << limits.error().message();
    EXPECT_EQ(limits->connect, c.want.connect) << *c.setting;
    EXPECT_EQ(limits->stall, c.want.stall) << *c.setting;
    EXPECT_EQ(limits->total, c.want.total) << *c.setting;
  }
  for (const std::string bad :
       {"stall=5", "stall=0s", "stall=-1s", "stall=1.5s", "wait=1s", "stall", "stall=1s,",
        "stall=99999999999s", "connect=0ms", "total=86401s", "stall=86400001ms"}) {
    ScopedEnv env("FERNHOLLOW_TEST_CALL_LIMITS", bad);
    auto limits = callLimitsFromEnvironment();
    ASSERT_FALSE(limits) << bad;
    EXPECT_THAT(limits.error().message(), ::testing::StartsWith("FERNHOLLOW_TEST_CALL_LIMITS: bad item")) << bad;
  }
}

TEST(HttpLimitsTest, LimitsReadAsPeopleWriteThem) {
  EXPECT_EQ(formatLimit(30s), "30 s");
  EXPECT_EQ(formatLimit(1500ms), "1.5 s");
  EXPECT_EQ(formatLimit(300ms), "300 ms");
  EXPECT_EQ(formatLimit(1250ms), "1250 ms");
}

}  // namespace
}  // namespace base
