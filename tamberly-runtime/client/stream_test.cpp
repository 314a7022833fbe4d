/*
 * Runs the HTTP/JSON transport against a loopback server that plays back scripted response bodies,
 * and compares what comes out of a stream with expected text. A test stores its script with
 * answer() before it makes the call; the server's handler copies the script and writes its chunks.
 * The call goes out through watch(), and drain() turns the events into strings until the stream
 * ends. The tests cover decoding of parts, answers that are no stream, cancelling at different
 * moments, the time limits, and dropping a stream unread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "pkg/base/http.h"
#include "tamberly-runtime/client/builtin.h"
#include "tamberly-runtime/client/http_json_transport.h"
#include "tamberly-runtime/client/loopback_server.h"
#include "tamberly-runtime/client/rpc_errors.h"
#include "tamberly-runtime/client/test_records.h"

namespace tamberly::client {
namespace {

using namespace std::chrono_literals;
using testing::EchoInput;
using testing::EchoOutput;
using testing::testSchema;
using testing::WidgetProblem;

// Media types that name a record by its dotted struct path, with the type name in lower case. The
// "kind=error" parameter marks a record as an error.
const std::string kOutput = "application/tamberly.fernhollow.test.echooutput+json";
const std::string kHeartbeat = "application/tamberly.tamberly.proto.hb+json";
const std::string kProblem = "application/tamberly.fernhollow.test.widgetproblem+json; kind=error";
const std::string kStream = "multipart/mixed; boundary=b";

// One multipart part, from its delimiter line to the line break that precedes the next delimiter.
// With an empty contentType the part still has a header, just not Content-Type.
std::string part(const std::string& contentType, const std::string& body) {
  std::string headers =
      contentType.empty() ? "X-Other: 1\r\n" : "Content-Type: " + contentType + "\r\n";
  return "--b\r\n" + headers + "\r\n" + body + "\r\n";
}
// The text goes into the JSON unescaped, so it must hold no quotes or backslashes.
std::string greeting(const std::string& text) {
  return part(kOutput, R"({"greeting":")" + text + R"("})");
}
const std::string kEnd = "--b--\r\n";

// What the server sends: the chunks in order, each written on its own and
// `gap` apart; then it ends the body, or holds it open until the test ends.
struct StreamAnswer {
  // The tests fill these fields by position, so their order matters and a new one belongs at the
  // end.
  std::string contentType = kStream;
  std::vector<std::string> chunks;
  bool hold = false;
  std::chrono::milliseconds gap{0};
};

// An event as text: "out:<greeting>", or "<kind>:<message>" for errors.
std::string describe(const StreamEvent& event) {
  // base::is also looks inside wrapped errors. Kinds without a prefix of their own, such as a time
  // limit or a cut body, come out as "error:".
  if (const auto& err = event.GetErr()) {
    if (base::is<WidgetProblem>(err)) return "problem:" + err.message();
    if (base::is<Error>(err)) return "err:" + err.message();
    if (base::is<UnknownRPCError>(err)) return "unknown:" + err.message();
    if (base::is<UnexpectedClientResultError>(err)) return "unexpected:" + err.message();
    if (base::is<base::Canceled>(err)) return "canceled:" + err.message();
    return "error:" + err.message();
  }
  // A missing output and a record of another type both give null here, so both read "other
  // record".
  auto* out = dynamic_cast<EchoOutput*>(event.GetOutput().get());
  return out ? "out:" + out->Greeting : "other record";
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Streamed and unary calls share this handler, so a unary reply can be trickled out with the
    // same script.
    server_.server.Post("/api/Echo/(Watch|Say)", [this](const httplib::Request&, httplib::Response& res) {
      StreamAnswer a;
      {
        // The lock is held only for the copy, not while chunks are written with their pauses.
        std::lock_guard lock(mu_);
        a = answer_;
      }
      // The provider runs after this handler has returned, so it captures its script by value.
      res.set_chunked_content_provider(a.contentType,
                                       [this, a](std::size_t, httplib::DataSink& sink) {
                                         for (std::size_t i = 0; i < a.chunks.size(); ++i) {
                                           // The pause falls between chunks only: 11 chunks at 100
                                           // ms take ten pauses, about 1 s.
                                           if (i > 0) std::this_thread::sleep_for(a.gap);
                                           if (!sink.write(a.chunks[i].data(), a.chunks[i].size()))
                                             return false;
                                         }
                                         // Until the release the client gets neither more bytes
                                         // nor an end of body, so whatever ends the stream must
                                         // come from the client's side.
                                         if (a.hold) server_.holdUntilReleased();
                                         sink.done();
                                         return true;
                                       });
    });
    server_.start();
    transport_ = *NewHTTPJSONTransport(server_.base() + "/api");
  }

  void answer(StreamAnswer a) {
    std::lock_guard lock(mu_);
    answer_ = std::move(a);
  }

  // The request only borrows its input until Stream returns; input_ is a fixture member and
  // outlives that.
  base::Result<std::unique_ptr<EventStream>> watch(const base::Context& ctx) {
    return transport_->Stream(ctx, Request{testSchema().watch, &input_});
  }

  // Blocks for as long as the stream stays open, so a test with a held body has to cancel before
  // it drains.
  std::vector<std::string> drain(EventStream& events) {
    std::vector<std::string> seen;
    while (auto event = events.Next()) seen.push_back(describe(*event));
    return seen;
  }

  testing::LoopbackServer server_;
  std::shared_ptr<HTTPJSONTransport> transport_;
  EchoInput input_;
  // Guards answer_, which the test thread writes and a server thread reads.
  std::mutex mu_;
  StreamAnswer answer_;
};

TEST_F(StreamTest, PartsBecomeEvents) {
  // The same body as the first case, cut into one-byte chunks so that delimiters, headers and JSON
  // are split across writes. The events must not change.
  std::string whole = greeting("a") + part(kHeartbeat, "{}") + greeting("b") + kEnd;
  std::vector<std::string> bytes;
  for (char c : whole) bytes.emplace_back(1, c);
  const std::string gone = "application/tamberly.fernhollow.test.goneproblem";
  // Longer than the 100 bytes of body the error text quotes, so the case also checks the cut.
  const std::string page(150, 'p');
  struct Case {
    std::string name;
    StreamAnswer answer;
    std::vector<std::string> events;
  };
  // Rules these rows pin down: heartbeats give no event; an error is the last event, so "c" after
  // the problem never shows; a part without Content-Type ends the stream without an error, and "b"
  // after it is dropped.
  for (const Case& c : std::vector<Case>{
           {"records around a heartbeat",
            {kStream, {greeting("a"), part(kHeartbeat, "{}"), greeting("b"), kEnd}},
            {"out:a", "out:b"}},
           {"written a byte at a time", {kStream, bytes}, {"out:a", "out:b"}},
           {"letter case of the stream's media type",
            {"Multipart/Mixed; BOUNDARY=b", {greeting("a"), kEnd}},
            {"out:a"}},
           {"a problem ends the stream",
            {kStream,
             {greeting("a"), part(kProblem, R"({"message":"broken"})"), greeting("c"), kEnd}},
            {"out:a", "problem:broken"}},
           {"built-in error part",
            {kStream,
             {part("application/tamberly.tamberly.proto.err", R"({"message":"no"})"), kEnd}},
            {"err:no"}},
           {"nested stream",
            {kStream, {greeting("a"), part("multipart/mixed; boundary=inner", "--inner--"), kEnd}},
            {"out:a", "error:unexpected stream in stream"}},
           {"part without Content-Type ends quietly",
            {kStream, {greeting("a"), part("", "{}"), greeting("b"), kEnd}},
            {"out:a"}},
           {"unknown error kind",
            {kStream, {part(gone + "; kind=error", R"({"message":"gone away"})"), kEnd}},
            {"unknown:gone away"}},
           {"part of no known kind",
            {kStream, {part("text/plain", page), kEnd}},
            {"unexpected:unexpected server response, text/plain, body " + page.substr(0, 100)}},
           {"body cut inside a part",
            {kStream, {greeting("a"), "--b\r\nContent-Type: " + kOutput + "\r\n\r\n{\"gre"}},
            {"out:a", "error:multipart: unexpected EOF"}},
       }) {
    SCOPED_TRACE(c.name);
    answer(c.answer);
    auto events = watch(base::Context::background());
    ASSERT_TRUE(events) << events.error().message();
    EXPECT_EQ(drain(**events), c.events);
  }
}

TEST_F(StreamTest, AnswersThatAreNotStreams) {
  struct Case {
    std::string name;
    std::string contentType;
    std::string body;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"record", kOutput, R"({"greeting":"x"})",
            R"(unexpected struct result before stream, {"greeting":"x"})"},
           {"problem", kProblem, R"({"message":"broken"})", "broken"},
           {"no boundary", "multipart/mixed", "",
            "invalid stream header, boundary missing in multipart stream"},
       }) {
    SCOPED_TRACE(c.name);
    answer({c.contentType, {c.body}});
    auto events = watch(base::Context::background());
    // These answers fail the Stream call itself, so there are no events to drain.
    ASSERT_FALSE(events);
    EXPECT_EQ(events.error().message(), c.error);
    // The text alone would not show that the caller gets the problem record back as its own kind.
    if (c.name == "problem") {
      EXPECT_TRUE(base::is<WidgetProblem>(events.error()));
    }
  }
}

// The stream's end must follow a cancel promptly.
template <class F>
auto within(std::chrono::milliseconds limit, F&& f) {
  // The time is checked once f has returned, so this reports a slow call but does not interrupt
  // one. f must return a value.
  auto start = std::chrono::steady_clock::now();
  auto result = f();
  EXPECT_LT(std::chrono::steady_clock::now() - start, limit);
  return result;
}

TEST_F(StreamTest, CancelWhileWaitingForTheNextPartEndsQuietly) {
  // Part a is complete once the next delimiter line arrives; then nothing.
  answer({kStream, {greeting("a") + "--b\r\n"}, true});
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  auto events = watch(ctx);
  ASSERT_TRUE(events);
  // Reading "a" before the cancel makes sure the cancel meets a stream that is waiting between
  // parts.
  auto first = (*events)->Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(describe(*first), "out:a");
  cancel();
  auto rest = within(5s, [&] { return drain(**events); });
  // The message is evaluated only on failure, when rest has a first element.
  EXPECT_TRUE(rest.empty()) << rest[0];
}

TEST_F(StreamTest, CancelInsideAPartEndsWithTheReadError) {
  // The next part's headers and half its body come with part a's end.
  answer({kStream, {greeting("a") + "--b\r\nContent-Type: " + kOutput + "\r\n\r\n{\"gree"}, true});
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  auto events = watch(ctx);
  ASSERT_TRUE(events);
  EXPECT_EQ(describe(*(*events)->Next()), "out:a");
  // Gives the reader time to get into the half-sent part. A cancel that came while it still waited
  // between parts would end quietly, as in the test above.
  std::this_thread::sleep_for(50ms);
  cancel();
  auto rest = within(5s, [&] { return drain(**events); });
  // The part had already begun, so the cancel shows up as an error event instead of a quiet end.
  EXPECT_EQ(rest, (std::vector<std::string>{"canceled:context canceled"}));
}

TEST_F(StreamTest, TaskGivesUpWhenTheCallerStopsReadingAndTheContextEnds) {
  // A part is complete only when the next delimiter arrives, so "a" and "b" can become events
  // while "c" stays open.
  answer({kStream, {greeting("a"), greeting("b"), greeting("c")}, true});
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  auto events = watch(ctx);
  ASSERT_TRUE(events);
  // Let the task queue "a" and block on "b"; the caller reads nothing.
  std::this_thread::sleep_for(200ms);
  cancel();
  // The waiting event is still there; nothing after it.
  auto rest = within(5s, [&] { return drain(**events); });
  // "b" was decoded but still waiting for room, so the cancel discards it.
  EXPECT_EQ(rest, (std::vector<std::string>{"out:a"}));
}

// The limits are shortened for this test alone: ctest runs it as
// runtime_stream_limits_test with FERNHOLLOW_TEST_CALL_LIMITS set (see
// CMakeLists.txt), the default client reading the setting once per process.
TEST_F(StreamTest, AStreamOutlivesTheWholeCallLimitWhileBytesKeepComing) {
  const auto limits = base::callLimitsFromEnvironment();
  // The pauses below fit exactly these values: 100 ms stays under the 500 ms stall limit and 800
  // ms exceeds it.
  if (!limits || limits->total != 300ms || limits->stall != 500ms) {
    GTEST_SKIP() << "runs as runtime_stream_limits_test, with its FERNHOLLOW_TEST_CALL_LIMITS";
  }
  const std::string heartbeat = part(kHeartbeat, "{}");
  std::vector<std::string> heartbeatsThenRecord(9, heartbeat);  // three times the whole-call limit
  heartbeatsThenRecord.push_back(greeting("a"));
  heartbeatsThenRecord.push_back(kEnd);
  // 16 characters make 15 pauses of 100 ms, about 1.5 s. Each pause is under the stall limit, so
  // only the 300 ms whole-call limit can end this call.
  std::vector<std::string> trickledRecord;
  for (char c : std::string(R"({"greeting":"x"})")) trickledRecord.emplace_back(1, c);
  struct Case {
    std::string name;
    bool stream;
    StreamAnswer answer;
    std::vector<std::string> outcome;
  };
  for (const Case& c : std::vector<Case>{
           {"heartbeats keep a stream going past both limits",
            true,
            {kStream, heartbeatsThenRecord, false, 100ms},
            {"out:a"}},
           {"silence longer than the no-progress limit ends a stream",
            true,
            {kStream, {heartbeat, greeting("a"), kEnd}, false, 800ms},
            {"error:no response within 500 ms"}},
           {"a unary call keeps the whole-call limit",
            false,
            {kOutput, trickledRecord, false, 100ms},
            {"error:call took longer than 300 ms"}},
       }) {
    SCOPED_TRACE(c.name);
    answer(c.answer);
    std::vector<std::string> outcome;
    if (c.stream) {
      auto events = watch(base::Context::background());
      ASSERT_TRUE(events) << events.error().message();
      outcome = drain(**events);
    } else {
      auto out = transport_->Execute(base::Context::background(), Request{testSchema().say, &input_});
      // The limit may end the call before the reply's headers on a loaded
      // machine, where the client names the request in front of the same
      // error: the limit's own error is what counts.
      const auto* timedOut = out ? nullptr : base::as<base::CallTimedOut>(out.error());
      // The cast is unchecked; it relies on kOutput naming the EchoOutput type.
      outcome.push_back(out        ? "out:" + std::static_pointer_cast<EchoOutput>(*out)->Greeting
                        : timedOut ? "error:" + timedOut->message()
                                   : "error:" + out.error().message());
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST_F(StreamTest, DroppingTheStreamStopsItsTask) {
  // The body is held open and the context is never cancelled, so only dropping the stream can stop
  // its task.
  answer({kStream, {greeting("a")}, true});
  auto events = watch(base::Context::background());
  ASSERT_TRUE(events);
  within(5s, [&] {
    // Resets the unique_ptr inside the result, which destroys the stream. The 0 below is there
    // because within() needs a value.
    events->reset();
    return 0;
  });
}

}  // namespace
}  // namespace tamberly::client
