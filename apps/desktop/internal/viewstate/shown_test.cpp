/*
 * Drives Shown through its public methods and judges it by the JSON it returns. The first tests go
 * step by step through which keys appear, stay or vanish after each answer; the last one runs two
 * writers against a reader to check that a list is swapped as a whole.
 */
#include "apps/desktop/internal/viewstate/shown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace desktop::viewstate {
namespace {

using nlohmann::ordered_json;

// The parse result is dereferenced unchecked, so `text` must be valid RFC 3339.
base::Time at(const char* text) { return *base::Time::parseRFC3339(text); }

// Only the ID and the name differ between machines; the fixed fields let a test spell out the full
// JSON of one.
std::vector<fleet::Machine> fleetOf(std::initializer_list<const char*> ids) {
  std::vector<fleet::Machine> out;
  for (const char* id : ids) {
    fleet::Machine m;
    m.ID = id;
    m.Name = std::string("host-") + id;
    m.Location = "us-east-2";
    m.State = fleet::StateRunning;
    m.Label = "Running";
    out.push_back(std::move(m));
  }
  return out;
}

// at() throws when "machines" or "id" is absent, so a missing list fails the test rather than
// passing as an empty one.
std::vector<std::string> idsIn(const ordered_json& shown) {
  std::vector<std::string> ids;
  for (const auto& m : shown.at("machines")) ids.push_back(m.at("id").get<std::string>());
  return ids;
}

TEST(Shown, HoldsNothingUntilAReadHasAnswered) {
  Shown shown;
  EXPECT_EQ(shown.toJSON().dump(), "{}");
}

TEST(Shown, KeepsTheLastListThroughFailuresAndForgetsAFailureWithTheNextList) {
  Shown shown;
  shown.listFailed("dial tcp: i/o timeout");
  EXPECT_EQ(shown.toJSON().dump(), R"({"machinesError":"dial tcp: i/o timeout"})")
      << "a failure before any list";

  shown.listed(fleetOf({"m-1", "m-2"}), at("2026-12-14T09:00:00+01:00"));
  ordered_json now = shown.toJSON();
  EXPECT_EQ(idsIn(now), (std::vector<std::string>{"m-1", "m-2"}));
  EXPECT_EQ(now["machinesReadAt"], "2026-12-14T09:00:00+01:00");
  EXPECT_FALSE(now.contains("machinesError")) << "a list answered after the failure clears it";
  // ordered_json keeps insertion order, so comparing the dump also fixes the order of the keys.
  EXPECT_EQ(
      now["machines"][0].dump(),
      R"({"id":"m-1","name":"host-m-1","location":"us-east-2","state":"running","label":"Running","held":false})")
      << "machines go as the page reads them";

  shown.listFailed("the service is down");
  now = shown.toJSON();
  EXPECT_EQ(idsIn(now), (std::vector<std::string>{"m-1", "m-2"})) << "the last list stays";
  EXPECT_EQ(now["machinesReadAt"], "2026-12-14T09:00:00+01:00");
  EXPECT_EQ(now["machinesError"], "the service is down");

  // The list pointer is set even though the vector is empty, which is what separates "no machines"
  // from "not read yet".
  shown.listed({}, at("2026-12-14T09:00:45+01:00"));
  now = shown.toJSON();
  EXPECT_EQ(now["machines"], ordered_json::array()) << "an empty list is an answer too";
  EXPECT_EQ(now["machinesReadAt"], "2026-12-14T09:00:45+01:00");
  EXPECT_FALSE(now.contains("machinesError"));
}

TEST(Shown, KeepsTheLocalReadsAsAnswered) {
  // Each row names the setter to call through a member pointer, the key it should fill and two
  // answers given in turn.
  const struct {
    const char* what;
    void (Shown::*record)(ordered_json);
    const char* key;
    ordered_json first;
    ordered_json then;
  } cases[] = {
      {"issues", &Shown::issues, "issues", ordered_json::parse(R"({"issues":[],"polled":false})"),
       ordered_json::parse(
           R"({"issues":[],"failure":{"kind":"unknown","message":"x"},"polled":true})")},
      {"update", &Shown::update, "update", ordered_json::parse(R"({"version":"0.0.5"})"), nullptr},
      {"status", &Shown::status, "status",
       ordered_json::parse(R"({"profile":"work","region":"ljnyc","refused":true})"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each row allows comparing the entire JSON, so a setter writing to another
    // field would show.
    Shown shown;
    (shown.*c.record)(c.first);
    EXPECT_EQ(shown.toJSON(), (ordered_json{{c.key, c.first}})) << "only the read that answered";
    (shown.*c.record)(c.then);
    // An optional holding a JSON null still counts as set, so the key stays with the value null.
    EXPECT_EQ(shown.toJSON(), (ordered_json{{c.key, c.then}}))
        << "the last answer wins, null included";
  }
}

// Readers never see half of a list: each list's machines all carry its number.
TEST(Shown, ReadersSeeWholeListsWhileOthersWrite) {
  Shown shown;
  std::atomic<bool> stop = false;
  // Declared after `shown` and `stop`, so the threads are joined while both still exist.
  std::vector<std::jthread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&shown, &stop, w] {
      for (int i = 0; !stop; ++i) {
        // Gives the writers separate number ranges for their first million rounds: round 7 is "7"
        // for one and "1000007" for the other. A mixed list would thus show two names.
        const std::string n = std::to_string(w * 1'000'000 + i);
        std::vector<fleet::Machine> list = fleetOf({"a", "b", "c"});
        for (auto& m : list) m.Name = n;
        shown.listed(std::move(list), base::Time::now());
        // Rounds 0, 5, 10 and so on also record a failure, so the error text changes while the
        // reader copies it.
        if (i % 5 == 0) shown.listFailed("failed " + n);
        shown.status(ordered_json{{"profile", n}});
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    const ordered_json seen = shown.toJSON();
    // The reader may come before the first list is stored.
    if (!seen.contains("machines")) continue;
    const auto& list = seen["machines"];
    ASSERT_EQ(list.size(), 3u);
    for (const auto& m : list) ASSERT_EQ(m["name"], list[0]["name"]) << seen.dump();
  }
  stop = true;
}

}  // namespace
}  // namespace desktop::viewstate
