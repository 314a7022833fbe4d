/*
 * Checks header storage, in-memory body readers and the curl-backed client against servers on the
 * loopback interface. RawHttpServer gives control over the exact bytes of an answer and records
 * the requests it received, so it serves the checks on wire format, odd responses and silence;
 * LoopbackServer runs httplib where large, endless or echoed bodies matter. A test builds its
 * request with makeRequest, sends it, and then reads the body separately, because send returns
 * once the response head is in. Failures while the body is still arriving therefore surface from
 * read or readAll, not from send.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "pkg/base/http.h"
#include "pkg/base/testing/httplib_server.h"
#include "pkg/base/testing/raw_http_server.h"

namespace base {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LoopbackServer;
using testing::RawConnection;
using testing::RawHttpServer;

// The URL has to parse, since its value is taken without a check. An empty body is the default, so
// a GET needs no more than method and URL.
Request makeRequest(std::string method, const std::string& url, Headers headers = {}, std::string body = {}) {
  Request request;
  request.method = std::move(method);
  request.url = Url::parse(url).value();
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

// The request line and header lines of a raw request, without the blank line.
std::vector<std::string> headLines(const std::string& request) {
  std::vector<std::string> lines;
  // Without a blank line find gives npos, and substr then keeps the whole text.
  std::istringstream in(request.substr(0, request.find("\r\n\r\n")));
  for (std::string line; std::getline(in, line);) {
    // getline splits at the line feed alone, so the carriage return of each CRLF is still at the
    // end of the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The header lines the caller set: curl's own Host and Content-Length aside.
std::vector<std::string> callerHeaderLines(const std::string& request) {
  std::vector<std::string> lines = headLines(request);
  // Drops the request line. The request must not be empty, as there would be no first element to
  // erase.
  lines.erase(lines.begin());
  // The match is case-sensitive and includes the space after the colon, so a header spelled
  // "content-length: " stays in the result.
  std::erase_if(lines, [](const std::string& line) {
    return line.starts_with("Host: ") || line.starts_with("Content-Length: ");
  });
  return lines;
}

void answer(RawConnection& connection, std::string_view response) { connection.write(response); }

TEST(HeadersTest, KeepsNamesAsSetAndLooksUpIgnoringCase) {
  Headers headers;
  headers.add("X-Fhl-Date", "1");
  headers.add("content-type", "a");
  headers.add("X-Dup", "x");
  headers.add("x-dup", "y");
  headers.set("X-Fhl-Date", "2");
  // Appends a second X-Fhl-Date at the end, so the next set has one entry to overwrite in place
  // and another to drop.
  headers.add("X-Fhl-Date", "3");
  headers.set("X-Fhl-Date", "4");  // keeps the first one's place, drops the rest
  EXPECT_THAT(headers.entries(), ElementsAre(Headers::Entry{"X-Fhl-Date", "4"}, Headers::Entry{"content-type", "a"},
                                             Headers::Entry{"X-Dup", "x"}, Headers::Entry{"x-dup", "y"}));
  EXPECT_EQ(headers.get("Content-Type"), "a");
  EXPECT_EQ(headers.get("missing"), std::nullopt);
  EXPECT_THAT(headers.values("X-DUP"), ElementsAre("x", "y"));
  headers.remove("X-Dup");  // exact name only
  EXPECT_THAT(headers.values("x-dup"), ElementsAre("y"));
  // With no entry of that name to replace, set appends at the end like add.
  headers.set("New", "n");
  EXPECT_EQ(headers.entries().back(), (Headers::Entry{"New", "n"}));
}

// A reader keeps its position between calls: a limit of 4 takes "0123" and leaves "456789" for the
// next readAll. Reading at the end succeeds with an empty string, and so does reading after close,
// even though "abc" was never read.
TEST(BodyReaderTest, ReadAllHonoursTheLimit) {
  auto body = bytesReader("0123456789");
  EXPECT_EQ(readAll(*body, 4).value(), "0123");
  EXPECT_EQ(readAll(*body).value(), "456789");
  EXPECT_EQ(readAll(*body).value(), "");
  auto closed = bytesReader("abc");
  closed->close();
  EXPECT_EQ(readAll(*closed).value(), "");
}

// GoogleTest builds a new fixture for each test, so no test inherits another's client or pooled
// connections. The background context has no deadline; tests that need a time limit set their own.
class CurlClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<HttpClient> client_ = newCurlClient();
  Context ctx_ = Context::background();
};

TEST_F(CurlClientTest, SendsHeadersExactlyAsSetAndInOrder) {
  RawHttpServer server([](const std::string&, RawConnection& c) {
    answer(c, "HTTP/1.1 204 No Content\r\n\r\n");
  });
  Headers headers;
  headers.add("X-Zeta", "1");
  headers.add("content-type", "application/tamberly.fhl.marlet.listinput+json");
  headers.add("X-Fhl-Date", "20240501T100000Z");
  headers.add("x-lower-case", "v");
  headers.add("X-Dup", "a");
  headers.add("X-Dup", "b");
  // libcurl takes "Name:" with nothing after it as a request to leave that header out, so an empty
  // value needs its special "Name;" form. On the wire it appears as "X-Empty:" without a trailing
  // space.
  headers.add("X-Empty", "");
  // Large enough that curl would otherwise ask for "Expect: 100-continue".
  const std::string body(2 * 1024 * 1024, 'b');
  auto response = client_->send(ctx_, makeRequest("POST", server.url("/api/Machine/List?x=1"), headers, body));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 204);

  // Asserted before indexing; it also shows that the large body did not lead to a second attempt.
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests()[0];
  EXPECT_EQ(headLines(request)[0], "POST /api/Machine/List?x=1 HTTP/1.1");
  EXPECT_THAT(callerHeaderLines(request),
              ElementsAre("X-Zeta: 1", "content-type: application/tamberly.fhl.marlet.listinput+json",
                          "X-Fhl-Date: 20240501T100000Z", "x-lower-case: v", "X-Dup: a", "X-Dup: b", "X-Empty:"));
  // 2 * 1024 * 1024 bytes is 2097152. The length is announced up front, so the body is not sent
  // chunked.
  EXPECT_THAT(headLines(request), ::testing::Contains("Content-Length: 2097152"));
  // The 4 skips the blank line's "\r\n\r\n"; what follows must be the body byte for byte.
  EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), body);
}

TEST_F(CurlClientTest, AddsNoHeadersOfItsOwnButHostAndLength) {
  // The raw server closes each connection after one answer, and says so: a
  // request sent on a connection it is closing would fail, not go out again.
  RawHttpServer server([](const std::string&, RawConnection& c) {
    answer(c, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  // An empty POST still announces its length as 0, while GET, DELETE and HEAD without a body carry
  // no Content-Length.
  const struct {
    std::string method;
    std::string body;
    std::string requestLine;
    std::vector<std::string> lines;  // every header line after Host
  } cases[] = {
      {"GET", "", "GET /x HTTP/1.1", {}},
      {"POST", "", "POST /x HTTP/1.1", {"Content-Length: 0"}},
      {"POST", "{}", "POST /x HTTP/1.1", {"Content-Length: 2"}},
      {"PUT", "{}", "PUT /x HTTP/1.1", {"Content-Length: 2"}},
      {"DELETE", "", "DELETE /x HTTP/1.1", {}},
      {"HEAD", "", "HEAD /x HTTP/1.1", {}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    auto response = client_->send(ctx_, makeRequest(c.method, server.url("/x"), {}, c.body));
    ASSERT_TRUE(response) << c.method << ": " << response.error().message();
    // One server collects the requests of all cases, so after case i there must be i + 1 of them,
    // and the newest is at index i.
    ASSERT_EQ(server.requests().size(), i + 1);
    std::vector<std::string> lines = headLines(server.requests()[i]);
    EXPECT_EQ(lines[0], c.requestLine);
    EXPECT_TRUE(lines[1].starts_with("Host: 127.0.0.1:")) << lines[1];
    // Compares the whole rest of the head, so libcurl's default Accept, or the form Content-Type
    // it gives a POST, would fail here.
    EXPECT_EQ(std::vector(lines.begin() + 2, lines.end()), c.lines) << c.method;
  }
}

TEST_F(CurlClientTest, ResponseHeadersArriveInOrderWithTheirLength) {
  // The odd lines test the parsing: blanks around a value are trimmed, so "  b  " becomes "b", and
  // a folded continuation line joins the previous value with one space, giving "one two".
  RawHttpServer server([](const std::string&, RawConnection& c) {
    answer(c,
           "HTTP/1.1 500 Internal Server Error\r\n"
           "Z-Last: 1\r\n"
           "content-type: application/tamberly.fhl.marlet.machine+json\r\n"
           "X-Dup: a\r\n"
           "X-Dup:  b  \r\n"
           "X-Folded: one\r\n"
           "  two\r\n"
           "Content-Length: 5\r\n"
           "\r\n"
           "hello");
  });
  auto response = client_->send(ctx_, makeRequest("POST", server.url("/"), {}, "{}"));
  // A 500 is still a response; send reports an error when no usable response arrives, not when the
  // status is a bad one.
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 500);
  EXPECT_EQ(response->reason, "Internal Server Error");
  EXPECT_EQ(response->statusText(), "500 Internal Server Error");
  EXPECT_THAT(response->headers.entries(),
              ElementsAre(Headers::Entry{"Z-Last", "1"},
                          Headers::Entry{"content-type", "application/tamberly.fhl.marlet.machine+json"},
                          Headers::Entry{"X-Dup", "a"}, Headers::Entry{"X-Dup", "b"},
                          Headers::Entry{"X-Folded", "one two"}, Headers::Entry{"Content-Length", "5"}));
  EXPECT_EQ(response->headers.get("Content-Type"), "application/tamberly.fhl.marlet.machine+json");
  EXPECT_EQ(response->contentLength, 5);
  EXPECT_EQ(readAll(*response->body).value(), "hello");
}

TEST_F(CurlClientTest, OnlyTheFinalResponseCountsAndRedirectsAreNotFollowed) {
  // The first case puts an interim 100 before the 201: its X-Interim must not leak into the final
  // headers. The last sends chunks of 3 and 2 bytes, which must read as "abcde" with the chunk
  // framing removed.
  const struct {
    std::string wire;
    int status;
    std::vector<Headers::Entry> headers;
    std::string body;
  } cases[] = {
      {"HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
       "HTTP/1.1 201 Created\r\nX-Final: 2\r\nContent-Length: 2\r\n\r\nok",
       201,
       {{"X-Final", "2"}, {"Content-Length", "2"}},
       "ok"},
      {"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 5\r\n\r\nmoved",
       302,
       {{"Location", "/elsewhere"}, {"Content-Length", "5"}},
       "moved"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       200,
       {{"Transfer-Encoding", "chunked"}},
       "abcde"},
  };
  for (const auto& c : cases) {
    RawHttpServer server([&](const std::string&, RawConnection& connection) { answer(connection, c.wire); });
    auto response = client_->send(ctx_, makeRequest("GET", server.url("/")));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->headers.entries(), c.headers);
    EXPECT_EQ(readAll(*response->body).value(), c.body);
    // Following the 302 to /elsewhere would have made a second request here.
    EXPECT_EQ(server.requests().size(), 1u);
    if (c.status == 200) {
      EXPECT_EQ(response->contentLength, std::nullopt);  // chunked
    }
  }
}

TEST_F(CurlClientTest, StreamsABodyLargerThanItsBufferInBoundedReads) {
  LoopbackServer<> server;
  constexpr std::size_t kSize = 8 * 1024 * 1024;
  // Makes each byte depend on its offset, so lost, repeated or swapped data shows up. The division
  // shifts the pattern every 4093 bytes, so it does not simply repeat every 26: byte 1 is 'h', and
  // byte 4093 is 'a' where the first term alone would give 'z'.
  const auto byteAt = [](std::size_t i) { return static_cast<char>('a' + (i * 7 + i / 4093) % 26); };
  server.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kSize, "application/octet-stream",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // httplib calls the provider again with the new offset until kSize
                               // bytes are written. Chunks are 100000 bytes, except that the last
                               // has the remaining 88608.
                               std::string chunk(std::min<std::size_t>(length, 100 * 1000), '\0');
                               for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = byteAt(offset + i);
                               return sink.write(chunk.data(), chunk.size());
                             });
  });
  server.start();
  auto response = client_->send(ctx_, makeRequest("GET", server.url("/big")));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->contentLength, static_cast<std::int64_t>(kSize));
  // A read hands over what the client holds; with a big caller buffer that
  // shows how much it took in ahead of the reader.
  std::vector<char> buffer(1024 * 1024);
  std::size_t total = 0;
  std::size_t largestRead = 0;
  bool matches = true;
  while (true) {
    auto n = response->body->read(buffer);
    ASSERT_TRUE(n) << n.error().message();
    // A successful read of zero bytes marks the end of the body.
    if (*n == 0) break;
    // buffer[i] sits at total + i in the body, so total may be advanced only after this loop. One
    // flag gathers the result, as an expectation per byte would run over eight million times.
    for (std::size_t i = 0; i < *n; ++i) matches = matches && buffer[i] == byteAt(total + i);
    total += *n;
    largestRead = std::max(largestRead, *n);
  }
  EXPECT_EQ(total, kSize);
  EXPECT_TRUE(matches);
  EXPECT_LE(largestRead, 256u * 1024);  // the client pauses the transfer at tens of KiB
}

TEST_F(CurlClientTest, EndlessBodyIsNotBufferedAhead) {
  LoopbackServer<> server;
  std::atomic<std::size_t> produced{0};
  server.server().Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
      // The body has no end of its own, so the provider has to give up when the server stops.
      if (server.stopping()) return false;
      const std::string chunk(64 * 1024, 'x');
      if (!sink.write(chunk.data(), chunk.size())) return false;
      // Counted after the write returns, so a chunk still blocked on a full socket is not
      // included.
      produced += chunk.size();
      return true;
    });
  });
  server.start();
  // The deadline keeps a read that never returns from hanging the test run.
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 20s);
  auto response = client_->send(ctx, makeRequest("GET", server.url("/endless")));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->contentLength, std::nullopt);
  char buffer[1024];
  // Three reads take at most 3 KiB, while the pauses give the server some 300 ms to push as much
  // as the client will accept.
  for (int i = 0; i < 3; ++i) {
    auto n = response->body->read(buffer);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_GT(*n, 0u);
    std::this_thread::sleep_for(100ms);
  }
  // Only socket buffers and the client's small buffer lie between the
  // server and the reader; a client that read ahead would take hundreds of MB.
  EXPECT_LT(produced.load(), 32u * 1024 * 1024);
  response->body->close();
  // After close a read reports the end of the body, not an error, although the server had more to
  // send.
  EXPECT_EQ(response->body->read(buffer).value(), 0u);
}

TEST_F(CurlClientTest, ReadingSlowlyIsNotAStallButSilenceIs) {
  // Larger than the client's buffer, so the transfer pauses between reads.
  constexpr std::size_t kSize = 160 * 1024;
  LoopbackServer<> server;
  server.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kSize, 'z'), "application/octet-stream");
  });
  server.start();
  RawHttpServer silent([](const std::string&, RawConnection& c) {
    // Promises 100 bytes but sends 3 and keeps the connection open, so the client sees neither an
    // end nor a closed connection.
    answer(c, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
    c.holdOpen();
  });
  auto stalling = newCurlClient(HttpClientOptions{.stallTimeout = 500ms});

  auto slow = stalling->send(ctx_, makeRequest("GET", server.url("/big")));
  ASSERT_TRUE(slow) << slow.error().message();
  char buffer[256 * 1024];
  std::size_t total = 0;
  // Each pause outlasts the 500 ms limit while the transfer may be paused for lack of buffer
  // space. If that time counted as silence, a later read would fail.
  while (true) {
    auto n = slow->body->read(buffer);
    ASSERT_TRUE(n) << n.error().message();
    if (*n == 0) break;
    total += *n;
    std::this_thread::sleep_for(700ms);  // longer than the stall limit
  }
  EXPECT_EQ(total, kSize);

  auto quiet = stalling->send(ctx_, makeRequest("GET", silent.url("/")));
  ASSERT_TRUE(quiet) << quiet.error().message();
  // The limit of 3 takes just what was sent; asking for more would wait here and use up the stall
  // being measured below.
  EXPECT_EQ(readAll(*quiet->body, 3).value(), "abc");
  // Time away from reading is not silence: the limit counts from this read.
  std::this_thread::sleep_for(700ms);
  const auto start = Clock::now();
  auto n = quiet->body->read(buffer);
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(n);
  EXPECT_TRUE(is<TransferStalled>(n.error())) << n.error().message();
  EXPECT_EQ(n.error().message(), "no response within 500 ms");
  // Had the 700 ms before this read counted, it would have failed almost at once. The bound lies
  // slightly under 500 ms to allow for timer granularity.
  EXPECT_GE(elapsed, 450ms);
  EXPECT_LT(elapsed, 2s);
}

TEST_F(CurlClientTest, RejectsHeadersThatWouldBreakTheRequest) {
  RawHttpServer server([](const std::string&, RawConnection& c) { answer(c, "HTTP/1.1 204 No Content\r\n\r\n"); });
  // Each entry would change the request's structure if passed through: a CRLF starts a header line
  // of its own, and a colon ends the name early. The value with a NUL is built with its length, as
  // a plain literal would stop at "a".
  const struct {
    std::string name;
    std::string value;
    std::string error;
  } cases[] = {
      {"X-Bad", "a\r\nInjected: yes", R"(invalid header field value for "X-Bad")"},
      {"X-Bad", std::string("a\0b", 3), R"(invalid header field value for "X-Bad")"},
      {"Bad Name", "v", R"(invalid header field name "Bad Name")"},
      {"Bad:Name", "v", R"(invalid header field name "Bad:Name")"},
      {"", "v", R"(invalid header field name "")"},
  };
  for (const auto& c : cases) {
    Headers headers;
    headers.add(c.name, c.value);
    auto response = client_->send(ctx_, makeRequest("POST", server.url("/a"), headers, "{}"));
    ASSERT_FALSE(response) << c.name;
    EXPECT_THAT(response.error().message(), HasSubstr(c.error));
  }
  // The check happens before anything is sent, so the server saw no request at all.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CurlClientTest, ConnectionFailuresNameTheRequest) {
  int port = 0;
  { RawHttpServer closed([](const std::string&, RawConnection&) {}); port = closed.port(); }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/Machine/List";
  auto response = client_->send(ctx_, makeRequest("POST", url, {}, "{}"));
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().message(), ::testing::StartsWith("Post \"" + url + "\": "));
  // Leaves out the first letter so that both "Connect" and "connect" match.
  EXPECT_THAT(response.error().message(), HasSubstr("onnect"));
  EXPECT_FALSE(is<Canceled>(response.error()));

  // An unsupported scheme fails through the same path, with the method written as "Get" in the
  // message just as POST became "Post".
  auto unsupported = client_->send(ctx_, makeRequest("GET", "ftp://127.0.0.1/x"));
  ASSERT_FALSE(unsupported);
  EXPECT_THAT(unsupported.error().message(), ::testing::StartsWith("Get \"ftp://127.0.0.1/x\": "));
}

TEST_F(CurlClientTest, ServesManyThreadsAtOnce) {
  LoopbackServer<> server;
  server.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body, "text/plain");
  });
  server.start();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Thread and request number make each body unique, so an answer delivered to the wrong
        // caller does not count as right.
        const std::string body = "thread " + std::to_string(t) + " request " + std::to_string(i);
        auto response = defaultHttpClient()->send(ctx_, makeRequest("POST", server.url("/echo"), {}, body));
        // A failed read becomes an empty string, which never equals the body, so it is simply not
        // counted.
        if (response && readAll(*response->body).value_or("") == body) ++ok;
      }
    });
  }
  // The threads use the server and counter by reference, so they must end before the count is read
  // and those go out of scope.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ok.load(), 40);
}

TEST_F(CurlClientTest, OverallTimeoutCoversTheBody) {
  RawHttpServer server([](const std::string&, RawConnection& c) {
    // The head and 2 of 10 bytes arrive at once, so send succeeds and the 300 ms run out while the
    // body is being read.
    answer(c, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab");
    c.holdOpen();
  });
  auto limited = newCurlClient(HttpClientOptions{.timeout = 300ms});
  const auto start = Clock::now();
  auto response = limited->send(ctx_, makeRequest("GET", server.url("/")));
  ASSERT_TRUE(response) << response.error().message();
  auto body = readAll(*response->body);
  // The two bytes already received are not returned as a short body; readAll reports the error
  // instead.
  ASSERT_FALSE(body);
  // The overall limit shows as DeadlineExceeded, distinct from the TransferStalled that a stall
  // limit gives.
  EXPECT_TRUE(is<DeadlineExceeded>(body.error()));
  EXPECT_LT(Clock::now() - start, 900ms);
}

}  // namespace
}  // namespace base
