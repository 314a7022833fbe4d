// Response size limits: a record body, an error body and a part of a streamed
// result stop at kMaxRecordBodyBytes with a clear error, and memory stays
// bounded while a server sends on and on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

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

// Resident memory of this process, in bytes.
std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0;
  std::size_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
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
  // The limit, and the string holding it, with room for a noisy allocator.
  EXPECT_LT(grown, 64u * 1024 * 1024);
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
    const std::size_t before = residentBytes();
    auto result = transport->Execute(base::Context::background(), Request{testSchema().say, &input});
    const std::size_t after = residentBytes();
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
  const std::size_t before = residentBytes();
  auto events = transport->Stream(base::Context::background(), Request{testSchema().watch, &input});
  ASSERT_TRUE(events) << events.error().message();
  auto event = (*events)->Next();
  const std::size_t after = residentBytes();
  ASSERT_TRUE(event);
  ASSERT_TRUE(event->GetErr());
  expectTooLarge(event->GetErr(), after - std::min(before, after));
  EXPECT_FALSE((*events)->Next());  // the stream ends there
}

}  // namespace
}  // namespace tamberly::client
