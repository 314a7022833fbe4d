#include "apps/desktop/shell/page_relay.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "apps/desktop/shell/window_protocol.h"

namespace desktop::shell {
namespace {

// A relay whose messages to the main process and answers to the page are kept.
struct Fixture {
  // The longest line the main process reads.
  std::size_t maxLine = windowproto::kMaxMessageBytes;
  std::vector<json> sent;
  std::vector<std::string> clipboard;
  int ready = 0;
  PageRelay relay{PageRelay::Hooks{
                      .send =
                          [this](const json& m) {
                            if (!windowproto::fitsOneLine(windowproto::encode(m), maxLine)) return false;
                            sent.push_back(m);
                            return true;
                          },
                      .setClipboardText =
                          [this](std::string text) {
                            clipboard.push_back(std::move(text));
                            return base::Error();
                          },
                      .pageReady = [this] { ++ready; },
                  },
                  /*maxInFlight=*/3};

  // Sends one page request; the answer lands in the returned slot.
  std::shared_ptr<std::optional<bridge::Reply>> request(const std::string& text) {
    auto slot = std::make_shared<std::optional<bridge::Reply>>();
    relay.handle(text, [slot](bridge::Reply r) {
      EXPECT_FALSE(slot->has_value()) << "answered twice";
      *slot = std::move(r);
    });
    return slot;
  }
};

json parsed(const std::shared_ptr<std::optional<bridge::Reply>>& slot) {
  EXPECT_TRUE(slot->has_value());
  EXPECT_FALSE((*slot)->refused);
  return json::parse((*slot)->text);
}

TEST(PageRelay, CallsCrossWithTheirOwnIdsAndAnswerThePageByItsId) {
  Fixture f;
  // Two page loads may both use id 1; the main process never sees page ids.
  auto first = f.request(R"({"id":1,"op":"call","name":"a.S.Machines","args":[]})");
  auto second = f.request(R"({"id":1,"op":"call","name":"a.S.Hold","args":["m-1",60]})");
  ASSERT_EQ(f.sent.size(), 2u);
  EXPECT_EQ(f.sent[0]["type"], "call");
  EXPECT_EQ(f.sent[1]["name"], "a.S.Hold");
  EXPECT_EQ(f.sent[1]["args"], json::array({"m-1", 60}));
  EXPECT_NE(f.sent[0]["id"], f.sent[1]["id"]);
  EXPECT_FALSE(first->has_value());

  // Answered out of order, each reaches its own caller.
  EXPECT_TRUE(f.relay.answer(json{{"type", "reply"}, {"id", f.sent[1]["id"]}, {"ok", false}, {"error", "denied"}}));
  EXPECT_TRUE(f.relay.answer(json{{"type", "reply"}, {"id", f.sent[0]["id"]}, {"ok", true}, {"result", {1, 2}}}));
  EXPECT_EQ(parsed(first), (json{{"id", 1}, {"ok", true}, {"result", {1, 2}}}));
  EXPECT_EQ(parsed(second), (json{{"id", 1}, {"ok", false}, {"error", "denied"}}));
  EXPECT_EQ(f.relay.inFlight(), 0u);
}

TEST(PageRelay, RepliesThatAnswerNothingAreIgnored) {
  Fixture f;
  auto call = f.request(R"({"id":9,"op":"call","name":"a.S.X"})");
  const json id = f.sent.at(0)["id"];
  for (const json& stray : {json{{"type", "reply"}, {"id", 12345}, {"ok", true}},
                            json{{"type", "reply"}, {"id", "1"}, {"ok", true}}, json{{"type", "reply"}}}) {
    EXPECT_FALSE(f.relay.answer(stray)) << stray.dump();
  }
  EXPECT_FALSE(call->has_value());
  // A reply without ok or error text still settles the call as a failure.
  EXPECT_TRUE(f.relay.answer(json{{"type", "reply"}, {"id", id}}));
  EXPECT_EQ(parsed(call)["error"], "operation failed");
  EXPECT_FALSE(f.relay.answer(json{{"type", "reply"}, {"id", id}, {"ok", true}})) << "a second reply to the same call";
}

TEST(PageRelay, WhenTheMainProcessIsGoneEveryCallRejects) {
  Fixture f;
  auto a = f.request(R"({"id":1,"op":"call","name":"a.S.X"})");
  auto b = f.request(R"({"id":2,"op":"call","name":"a.S.Y"})");
  f.relay.cancelAll("the application has ended");
  EXPECT_EQ(parsed(a), (json{{"id", 1}, {"ok", false}, {"error", "the application has ended"}}));
  EXPECT_EQ(parsed(b)["error"], "the application has ended");
  EXPECT_EQ(f.relay.inFlight(), 0u);
  // Later calls are answered at once and never sent.
  auto late = f.request(R"({"id":3,"op":"call","name":"a.S.Z"})");
  EXPECT_EQ(parsed(late)["error"], "the application has ended");
  EXPECT_EQ(f.sent.size(), 2u);
  // A reply that arrives after all finds nothing to answer.
  EXPECT_FALSE(f.relay.answer(json{{"type", "reply"}, {"id", f.sent[0]["id"]}, {"ok", true}}));
}

TEST(PageRelay, ClipboardReadyAndBadRequestsAreAnsweredHere) {
  Fixture f;
  EXPECT_EQ(parsed(f.request(R"({"id":4,"op":"clipboard","text":"report"})")), (json{{"id", 4}, {"ok", true}, {"result", nullptr}}));
  EXPECT_EQ(f.clipboard, std::vector<std::string>{"report"});
  parsed(f.request(R"({"id":5,"op":"ready"})"));
  EXPECT_EQ(f.ready, 1);
  auto refused = f.request("{not json");
  ASSERT_TRUE(refused->has_value());
  EXPECT_TRUE((*refused)->refused);
  EXPECT_EQ(parsed(f.request(R"({"id":6,"op":"call"})"))["error"], "malformed bridge request: call without a name");
  EXPECT_TRUE(f.sent.empty());
}

TEST(PageRelay, RefusesCallsBeyondTheLimitInFlight) {
  Fixture f;  // at most 3
  for (int i = 0; i < 3; ++i) f.request(R"({"id":1,"op":"call","name":"a.S.X"})");
  auto fourth = f.request(R"({"id":4,"op":"call","name":"a.S.X"})");
  EXPECT_EQ(parsed(fourth)["error"], "too many calls in flight, or the application is quitting");
  EXPECT_EQ(f.sent.size(), 3u);
  EXPECT_TRUE(f.relay.answer(json{{"type", "reply"}, {"id", f.sent[0]["id"]}, {"ok", true}}));
  f.request(R"({"id":5,"op":"call","name":"a.S.X"})");
  EXPECT_EQ(f.sent.size(), 4u) << "an answered call frees its place";
}

TEST(PageRelay, ACallTooLargeOnceEncodedIsAnsweredTooLarge) {
  // Non-ASCII text grows sixfold when written as ASCII ("é" → "\u00e9"):
  // the page's request fits its own limit, the line to the main process
  // may not.
  const auto call = [](const std::string& text) {
    return R"({"id":7,"op":"call","name":"a.S.Echo","args":[")" + text + "\"]}";
  };
  std::string accents;
  for (int i = 0; i < 3200000 / 2; ++i) accents += "\xc3\xa9";  // 3.2 MB of "é"
  // The line the first call of 40 "e" becomes, counted as the limit counts
  // it: without its newline.
  const std::size_t line40 =
      windowproto::encode(
          json{{"type", "call"}, {"id", 1}, {"name", "a.S.Echo"}, {"args", {std::string(40, 'e')}}})
          .size() -
      1;
  const struct {
    const char* what;
    std::size_t maxLine;
    std::string request;
    bool sent;
  } cases[] = {
      {"ASCII under the line limit", 100, call(std::string(40, 'e')), true},
      {"ASCII exactly at the line limit", line40, call(std::string(40, 'e')), true},
      {"ASCII one byte over the line limit", line40 - 1, call(std::string(40, 'e')), false},
      {"as many bytes of accents", 100, call(accents.substr(0, 40)), false},
      {"3.2 MB of accents at the shipped limits", windowproto::kMaxMessageBytes, call(accents),
       false},
      {"3.2 MB of ASCII at the shipped limits", windowproto::kMaxMessageBytes,
       call(std::string(3200000, 'e')), true},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.maxLine = c.maxLine;
    auto reply = f.request(c.request);
    EXPECT_EQ(f.sent.size(), c.sent ? 1u : 0u) << c.what;
    if (c.sent) {
      EXPECT_FALSE(reply->has_value()) << c.what;
      EXPECT_EQ(f.relay.inFlight(), 1u) << c.what;
    } else {
      EXPECT_EQ(parsed(reply), (json{{"id", 7}, {"ok", false}, {"error", kCallTooLarge}})) << c.what;
      EXPECT_EQ(f.relay.inFlight(), 0u) << c.what;
    }
  }
}

}  // namespace
}  // namespace desktop::shell
