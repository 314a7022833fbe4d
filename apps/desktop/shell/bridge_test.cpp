/*
 * Drives the bridge's parsing, encoding, event gate and call dispatch directly, with no window or
 * page behind them. The parsing and encoding tests feed in text and compare what comes back, while
 * the fixture tests send requests through a real Bridge whose hooks lead back into the fixture. In
 * those, calls run on other threads and their answers wait in a queue until the test's own thread
 * drains it, so that thread plays the UI thread. Services are added before the bridge gets its
 * first request, and a test that blocks an operation has to release it before stopping the bridge.
 */
#include "apps/desktop/shell/bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <future>

namespace desktop::shell::bridge {
namespace {

using namespace std::chrono_literals;

// A call whose one argument nests `levels` arrays deep.
std::string deepCall(int id, std::size_t levels) {
  // The format opens args with one bracket of its own, and the final text closes that bracket and
  // the request object. With levels = 2 the arguments read [[[]]], so the whole request nests
  // levels + 2 deep.
  return R"({"id":)" + std::to_string(id) + R"(,"op":"call","name":"a.B.C","args":[)" + std::string(levels, '[') +
         std::string(levels, ']') + "]}";
}

// Each row expects one of three outcomes. With both pointers null the text parses to a Request;
// with refused set the parse itself fails, because no reply could name an id; with badly set the
// parse succeeds but yields a ParsedBadly, so the page can still be answered under its id.
TEST(ParseRequest, Table) {
  struct Case {
    const char* what;
    // An owned string rather than a literal, because the nesting rows are built at run time; the
    // largest holds 99,998 opening brackets and as many closing ones beyond the envelope.
    std::string text;
    const char* refused;  // parse fails with this text (no id to answer)
    const char* badly;    // parsed with an id, but answered with this error
  } cases[] = {
      {"call", R"({"id":1,"op":"call","name":"a.B.C","args":[1,"x"]})", nullptr, nullptr},
      {"call without args", R"({"id":2,"op":"call","name":"a.B.C"})", nullptr, nullptr},
      {"clipboard", R"({"id":3,"op":"clipboard","text":"hi"})", nullptr, nullptr},
      {"ready", R"({"id":4,"op":"ready"})", nullptr, nullptr},
      {"not json", "{", "malformed bridge request: not JSON", nullptr},
      {"not an object", "[1]", "malformed bridge request: not an object", nullptr},
      {"no id", R"({"op":"ready"})", "malformed bridge request: no whole-number id", nullptr},
      {"negative id", R"({"id":-1,"op":"ready"})", "malformed bridge request: no whole-number id", nullptr},
      {"text id", R"({"id":"1","op":"ready"})", "malformed bridge request: no whole-number id", nullptr},
      {"no op", R"({"id":5})", nullptr, "malformed bridge request: no op"},
      {"unknown op", R"({"id":6,"op":"eval"})", nullptr, "malformed bridge request: unknown op"},
      {"call without name", R"({"id":7,"op":"call","args":[]})", nullptr, "malformed bridge request: call without a name"},
      {"args not a list", R"({"id":8,"op":"call","name":"a","args":{"x":1}})", nullptr,
       "malformed bridge request: call arguments are not a list"},
      {"clipboard without text", R"({"id":9,"op":"clipboard","text":5})", nullptr,
       "malformed bridge request: clipboard request without text"},
      {"invalid UTF-8", "{\"id\":10,\"op\":\"clipboard\",\"text\":\"\xff\"}", "malformed bridge request: not JSON",
       nullptr},
      // Levels counted from the request object itself: {, args' [, then the nesting inside.
      {"nested 64 levels", deepCall(11, 62), nullptr, nullptr},
      {"nested 65 levels", deepCall(12, 63), nullptr, "malformed bridge request: nested deeper than 64 levels"},
      {"nested 100,000 levels", deepCall(13, 99998), nullptr, "malformed bridge request: nested deeper than 64 levels"},
      {"nested too deep, no id", R"({"op":"call","args":)" + std::string(70, '[') + std::string(70, ']') + "}",
       "malformed bridge request: nested deeper than 64 levels", nullptr},
  };
  // A failed ASSERT leaves the whole test, so later rows are not tried after it, while a failed
  // EXPECT lets the loop go on. The trace names the row in either case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = parseRequest(c.text);
    if (c.refused) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.refused);
    } else if (c.badly) {
      ASSERT_TRUE(got.has_value());
      // The alternative is checked before std::get, which would otherwise throw on a mismatch
      // instead of reporting a plain failure.
      ASSERT_TRUE(std::holds_alternative<ParsedBadly>(*got));
      EXPECT_EQ(std::get<ParsedBadly>(*got).message, c.badly);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_TRUE(std::holds_alternative<Request>(*got));
    }
  }
}

TEST(ParseRequest, Fields) {
  auto got = parseRequest(R"({"id":42,"op":"call","name":"p/q.Session.Op","args":["a",2,null]})");
  ASSERT_TRUE(got.has_value());
  // Two variants are unwrapped: the outer one separates a usable Request from a ParsedBadly, the
  // inner one picks the kind of request. The reference points into got, which has to outlive it.
  const auto& call = std::get<CallRequest>(std::get<Request>(*got));
  EXPECT_EQ(call.id, 42u);
  EXPECT_EQ(call.name, "p/q.Session.Op");
  // The null is kept as a third element rather than dropped, so later arguments would not shift
  // position.
  EXPECT_EQ(call.args, json::array({"a", 2, nullptr}));
}

TEST(ParseRequest, RefusesOversizedText) {
  // The text is well-formed JSON with a valid id and op, so its length is what is left to refuse.
  // The filler alone is kMaxRequestBytes long, and the envelope pushes the total past the limit.
  std::string text = R"({"id":1,"op":"clipboard","text":")" + std::string(kMaxRequestBytes, 'x') + "\"}";
  EXPECT_FALSE(parseRequest(text).has_value());
}

TEST(Encode, RepliesAreAsciiJsonThatRoundTrips) {
  // Mixes characters that JSON must escape (quote, backslash, newline) with non-ASCII text,
  // including U+2028, which older JavaScript treats as a line end inside a string literal.
  const std::string tricky = "quote\" backslash\\ newline\n ünïcode \u2028 </script>";
  for (const std::string& text : {encodeResult(7, json{{"t", tricky}}), encodeError(7, tricky)}) {
    SCOPED_TRACE(text);
    // Accepts 0x20 to 0x7E only, so a raw newline or any byte of a multi-byte UTF-8 character
    // fails. Parsing the text back then shows that escaping lost nothing.
    for (char c : text) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
    const json back = json::parse(text);
    EXPECT_EQ(back["id"], 7);
    if (back["ok"] == true) {
      EXPECT_EQ(back["result"]["t"], tricky);
    } else {
      EXPECT_EQ(back["error"], tricky);
    }
  }
}

TEST(Encode, InvalidUtf8IsReplacedNotThrown) {
  const std::string text = encodeError(1, "bad \xff byte");
  // The lone 0xFF byte comes back as U+FFFD, which is EF BF BD in UTF-8, and the text around it is
  // kept. An error message with stray bytes thus still reaches the page.
  EXPECT_EQ(json::parse(text)["error"], "bad \xEF\xBF\xBD byte");
}

TEST(Encode, ReplyFromResult) {
  EXPECT_EQ(json::parse(encodeReply(3, base::Result<json>(json::array({1})))),
            (json{{"id", 3}, {"ok", true}, {"result", json::array({1})}}));
  // A null value is still a successful result, not an error.
  EXPECT_EQ(json::parse(encodeReply(3, base::Result<json>(nullptr)))["result"], nullptr);
  EXPECT_EQ(json::parse(encodeReply(4, base::fail(base::newError("no such machine"))))["error"], "no such machine");
  EXPECT_EQ(json::parse(encodeReply(4, base::fail(base::newError(""))))["error"], "operation failed");
}

TEST(Encode, EventScriptQuotesNameAndData) {
  // The script tests for the handler before calling it, so in a page that has not defined it the
  // script does nothing.
  EXPECT_EQ(eventScript("preferences:open", nullptr),
            "globalThis.__fernhollowShellEvent&&globalThis.__fernhollowShellEvent(\"preferences:open\",null);");
  const std::string script = eventScript("x\");alert(1);//", json{{"v", "</script>\u2028"}});
  // The quote inside the name arrives as \", so the name stays one string literal and its alert
  // text never becomes code. U+2028 arrives as a six-character escape, while the closing script
  // tag passes through unchanged.
  EXPECT_NE(script.find(R"(("x\");alert(1);//",{"v":"</script>\u2028"});)"), std::string::npos) << script;
}

// A stand-in for the UI thread's main loop: posted functions wait here until
// the test runs them.
class UiQueue {
 public:
  // Called from whichever thread finishes a call; the mutex also makes what that thread wrote
  // beforehand visible to the thread that later runs fn.
  void post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
    cv_.notify_all();
  }
  // Waits for at least n posted functions, then runs all queued ones.
  bool runAtLeast(std::size_t n, std::chrono::milliseconds timeout = 5s) {
    // Runs the functions on the calling thread. On timeout it returns false and leaves the queue
    // as it was. With n = 1 and three functions queued, all three run.
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return queue_.size() >= n; })) return false;
    auto fns = std::move(queue_);
    queue_.clear();
    // Unlocked before running anything, because a function that posts again would otherwise lock
    // mu_ twice on one thread. Whatever it posts waits for the next call.
    lock.unlock();
    for (auto& fn : fns) fn();
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> queue_;
};

// The hooks and collect() capture this, so a bridge must not outlive the fixture; each test keeps
// its bridge in a local variable, which is destroyed first. The plain members have no lock because
// the tests expect hooks and replies on the test's own thread.
struct BridgeFixture : ::testing::Test {
  std::shared_ptr<ServiceRegistry> services = std::make_shared<ServiceRegistry>();
  UiQueue ui;
  std::vector<std::string> clipboard;
  int readyCount = 0;
  std::vector<Reply> replies;

  // The limit counts calls running at once; a test lowers it to reach the refusal with few calls.
  std::unique_ptr<Bridge> make(std::size_t maxInFlight = 32) {
    return std::make_unique<Bridge>(
        services,
        Bridge::Hooks{[this](std::function<void()> fn) { ui.post(std::move(fn)); },
                      [this](std::string text) {
                        clipboard.push_back(std::move(text));
                        return base::Error();
                      },
                      [this] { ++readyCount; }},
        base::Context::background(), maxInFlight);
  }
  std::function<void(Reply)> collect() {
    return [this](Reply r) { replies.push_back(std::move(r)); };
  }
};

TEST_F(BridgeFixture, CallRunsOffTheUiThreadAndAnswersOnIt) {
  const auto uiThread = std::this_thread::get_id();
  std::thread::id opThread;
  // add returns an error that tests true on failure, hence ASSERT_FALSE. The operation writes
  // opThread on another thread without a lock; the test reads it only after the reply has come
  // through the queue, whose mutex orders the two.
  ASSERT_FALSE(services->add(Service{"p", "Session", {{"Where", op<>([&] {
                                                          opThread = std::this_thread::get_id();
                                                          return base::Result<json>("here");
                                                        })}}}));
  auto bridge = make();
  std::thread::id replyThread;
  bridge->handle(R"({"id":1,"op":"call","name":"p.Session.Where","args":[]})", [&](Reply r) {
    replyThread = std::this_thread::get_id();
    replies.push_back(std::move(r));
  });
  // Holds even if the operation has already finished, since its reply cannot run until runAtLeast
  // is called.
  EXPECT_TRUE(replies.empty()) << "a call is answered later, from the UI queue";
  ASSERT_TRUE(ui.runAtLeast(1));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].refused);
  EXPECT_EQ(json::parse(replies[0].text), (json{{"id", 1}, {"ok", true}, {"result", "here"}}));
  EXPECT_NE(opThread, uiThread);
  EXPECT_EQ(replyThread, uiThread);
}

TEST_F(BridgeFixture, AnswersEachRequestKind) {
  ASSERT_FALSE(services->add(Service{"p", "Session", {{"Fail", op<>([] { return base::newError("it failed"); })}}}));
  auto bridge = make();
  // async marks requests answered through the UI queue. An unknown operation is among them, while
  // clipboard, ready and malformed requests are answered before handle returns. Only the text
  // without a readable id is refused, and its reply is the bare message instead of JSON.
  struct Case {
    const char* request;
    bool refused;
    json want;  // parsed reply, or the refusal text
    bool async;
  } cases[] = {
      {R"({"id":1,"op":"call","name":"p.Session.Fail"})", false, {{"id", 1}, {"ok", false}, {"error", "it failed"}}, true},
      {R"({"id":2,"op":"call","name":"Session.Fail"})", false,
       {{"id", 2}, {"ok", false}, {"error", "unknown operation \"Session.Fail\""}}, true},
      {R"({"id":3,"op":"clipboard","text":"copied"})", false, {{"id", 3}, {"ok", true}, {"result", nullptr}}, false},
      {R"({"id":4,"op":"ready"})", false, {{"id", 4}, {"ok", true}, {"result", nullptr}}, false},
      {R"({"id":5,"op":"nope"})", false,
       {{"id", 5}, {"ok", false}, {"error", "malformed bridge request: unknown op"}}, false},
      {R"(nonsense)", true, "malformed bridge request: not JSON", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // Cleared for each row, so the size check below means exactly one answer to this request.
    replies.clear();
    bridge->handle(c.request, collect());
    if (c.async) {
      ASSERT_TRUE(ui.runAtLeast(1));
    }
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].refused, c.refused);
    if (c.refused) {
      EXPECT_EQ(replies[0].text, c.want.get<std::string>());
    } else {
      EXPECT_EQ(json::parse(replies[0].text), c.want);
    }
  }
  // Checked after the loop to show that one request each reached the clipboard and ready hooks,
  // and that the other rows touched neither.
  EXPECT_EQ(clipboard, std::vector<std::string>{"copied"});
  EXPECT_EQ(readyCount, 1);
}

TEST_F(BridgeFixture, CallsOverlapAndTheLimitRefusesMore) {
  std::atomic<int> entered{0};
  std::promise<void> release;
  // Shared, because two running calls wait on the same release.
  std::shared_future<void> released = release.get_future().share();
  ASSERT_FALSE(services->add(Service{"p", "Session", {{"Block", op<>([&] {
                                                          ++entered;
                                                          released.wait();
                                                          return base::Result<json>(true);
                                                        })}}}));
  auto bridge = make(/*maxInFlight=*/2);
  bridge->handle(R"({"id":1,"op":"call","name":"p.Session.Block"})", collect());
  bridge->handle(R"({"id":2,"op":"call","name":"p.Session.Block"})", collect());
  // Both calls are inside the operation at once; a slow call holds up no other.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (entered < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // Both calls must be inside the operation before the third is sent, or the limit might not be
  // reached yet.
  ASSERT_EQ(entered, 2);
  EXPECT_EQ(bridge->inFlight(), 2u);
  bridge->handle(R"({"id":3,"op":"call","name":"p.Session.Block"})", collect());
  // Nothing has drained the queue so far, so this reply came from within handle.
  ASSERT_EQ(replies.size(), 1u) << "the third call is refused at once";
  EXPECT_EQ(json::parse(replies[0].text)["id"], 3);
  EXPECT_EQ(json::parse(replies[0].text)["ok"], false);
  // Has to come before stop, which waits for running calls, and these wait for the release.
  release.set_value();
  ASSERT_TRUE(ui.runAtLeast(2));
  bridge->stop();
  // One refusal and two answers from the released calls.
  EXPECT_EQ(replies.size(), 3u);
}

TEST_F(BridgeFixture, StopWaitsForRunningCallsAndRefusesNewOnes) {
  std::atomic<bool> finished{false};
  // A mutex and a condition variable rather than std::latch: this test hung
  // under Wine now and then in the latch's wait, which libstdc++ 12 builds
  // on its own proxy waits where there is no futex (mingw-w64).
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  ASSERT_FALSE(services->add(Service{"p", "Session", {{"Slow", op<>([&] {
                                                         {
                                                           // Set under the mutex so the waiting thread cannot
                                                           // check entered, find it false and then miss the
                                                           // notification.
                                                           std::lock_guard lock(mu);
                                                           entered = true;
                                                         }
                                                         cv.notify_all();
                                                         // Keeps the call running long enough for stop to be
                                                         // entered while it is still busy.
                                                         std::this_thread::sleep_for(100ms);
                                                         finished = true;
                                                         return base::Result<json>(nullptr);
                                                       })}}}));
  auto bridge = make();
  bridge->handle(R"({"id":1,"op":"call","name":"p.Session.Slow"})", collect());
  {
    std::unique_lock lock(mu);
    // Makes sure the call has really begun; the predicate also covers a notification sent before
    // the wait starts.
    cv.wait(lock, [&] { return entered; });
  }
  bridge->stop();
  EXPECT_TRUE(finished) << "stop returns only after the running call ended";
  bridge->handle(R"({"id":2,"op":"call","name":"p.Session.Slow"})", collect());
  // Only the second request is counted: this test never drains the UI queue, so an answer to the
  // first would still be waiting there.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(json::parse(replies[0].text)["id"], 2);
  EXPECT_EQ(json::parse(replies[0].text)["ok"], false);
}

TEST(EventGate, HoldsEventsUntilThePageListens) {
  // offer hands back a script to run only while the gate is open; otherwise the event is kept and
  // comes out of the next open. With room for two, offering a, b and c leaves b and c, in that
  // order.
  EventGate gate(/*maxQueued=*/2);
  EXPECT_EQ(gate.offer("a", 1), "");
  EXPECT_EQ(gate.offer("b", 2), "");
  EXPECT_EQ(gate.offer("c", 3), "");  // the oldest ("a") is dropped
  const auto flushed = gate.open();
  ASSERT_EQ(flushed.size(), 2u);
  EXPECT_EQ(flushed[0], eventScript("b", 2));
  EXPECT_EQ(flushed[1], eventScript("c", 3));
  EXPECT_EQ(gate.offer("d", 4), eventScript("d", 4)) << "an open gate passes events at once";
  gate.close();
  EXPECT_EQ(gate.offer("e", 5), "");
  // Only e comes out: b and c left with the first open and d was passed on directly, so reopening
  // repeats nothing.
  EXPECT_EQ(gate.open(), std::vector<std::string>{eventScript("e", 5)});
}

}  // namespace
}  // namespace desktop::shell::bridge
