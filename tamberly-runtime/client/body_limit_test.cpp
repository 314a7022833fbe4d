// Response size limits: a record body, an error body and a part of a streamed
// result stop at kMaxRecordBodyBytes with a clear error, and memory stays
// bounded while a server sends on and on.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tamberly-runtime/client/client_result.h"
#include "tamberly-runtime/client/http_json_transport.h"
#include "tamberly-runtime/client/loopback_server.h"
#include "tamberly-runtime/client/test_records.h"

namespace tamberly::client {
namespace {

using testing::EchoInput;
using testing::testSchema;

// The server stops here, so a client without the limit fails the memory
// check instead of reading for ever.
constexpr std::size_t kServerSends = 96u * 1024 * 1024;

// The peak resident memory of this process since the last resetPeak(), in
// bytes: a body held whole and freed again still shows in it.
std::size_t peakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// Sets the peak back to the current resident size; false where the kernel
// does not allow it.
bool resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// Answers every call with `head` and then spaces, up to kServerSends.
void serveEndless(testing::LoopbackServer& server, std::string contentType, std::string head) {
  server.server.Post(".*", [&server, contentType, head](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(contentType, [&server, head](std::size_t offset, httplib::DataSink& sink) {
      if (server.released || offset >= kServerSends) {
        sink.done();
        return true;
      }
      const std::string chunk = offset == 0 ? head : std::string(256 * 1024, ' ');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  server.start();
}

void expectTooLarge(const base::Error& err, std::size_t grown) {
  EXPECT_TRUE(base::is<ResponseTooLarge>(err)) << err.message();
  EXPECT_NE(err.message().find("response body exceeds the 16 MiB limit"), std::string::npos) << err.message();
  // The limit, and the string holding it, with room for a noisy allocator;
  // without the limit the peak passes the 96 MiB the server sends. Under the
  // sanitizers freed memory waits in a quarantine (ASan) or drags shadow
  // memory along (TSan), so the peak counts every chunk the server wrote and
  // says nothing about the client.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(grown, 64u * 1024 * 1024);
#else
  (void)grown;
#endif
}

TEST(BodyLimitTest, RecordAndErrorBodiesStopAtTheLimit) {
  const struct {
    std::string contentType;
    std::string head;
  } cases[] = {
      // JSON allows the spaces that follow, so only the size stops it.
      {"application/tamberly.fernhollow.test.echooutput+json", R"({"greeting":"hi")"},
      {"application/tamberly.fernhollow.test.widgetproblem+json; kind=error", R"({"message":"x")"},
      {"application/tamberly.fernhollow.test.nosuchproblem+json; kind=error", R"({"message":"x")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType);
    testing::LoopbackServer server;
    serveEndless(server, c.contentType, c.head);
    auto transport = *NewHTTPJSONTransport(server.base() + "/api");
    EchoInput input;
    ASSERT_TRUE(resetPeak());
    const std::size_t before = peakResidentBytes();
    auto result = transport->Execute(base::Context::background(), Request{testSchema().say, &input});
    const std::size_t after = peakResidentBytes();
    ASSERT_FALSE(result);
    expectTooLarge(result.error(), after - std::min(before, after));
  }
}

TEST(BodyLimitTest, APartOfAStreamedResultStopsAtTheLimit) {
  testing::LoopbackServer server;
  serveEndless(server, "multipart/mixed; boundary=b",
               "--b\r\nContent-Type: application/tamberly.fernhollow.test.echooutput+json\r\n\r\n{\"greeting\":\"hi\"");
  auto transport = *NewHTTPJSONTransport(server.base() + "/api");
  EchoInput input;
  ASSERT_TRUE(resetPeak());
  const std::size_t before = peakResidentBytes();
  auto events = transport->Stream(base::Context::background(), Request{testSchema().watch, &input});
  ASSERT_TRUE(events) << events.error().message();
  auto event = (*events)->Next();
  const std::size_t after = peakResidentBytes();
  ASSERT_TRUE(event);
  ASSERT_TRUE(event->GetErr());
  expectTooLarge(event->GetErr(), after - std::min(before, after));
  EXPECT_FALSE((*events)->Next());  // the stream ends there
}

}  // namespace
}  // namespace tamberly::client
