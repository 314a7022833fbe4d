/*
 * Exercises the view state store at its limits: what set() accepts, what it refuses and what it
 * leaves behind. Refusals start from a known saved state, so that a partial write would be
 * noticed. The last test has two threads replacing the state while a third reads it.
 */
#include "apps/desktop/internal/viewstate/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace desktop::viewstate {
namespace {

using nlohmann::json;

// An object whose compact JSON is exactly `bytes` long: {"pad":"xx…"}.
json objectOfSize(std::size_t bytes) { return json{{"pad", std::string(bytes - 10, 'x')}}; }

// An object whose "scroll" member holds `arrays` nested arrays: the object is
// level 1, so it nests arrays + 1 levels.
json nestedObject(std::size_t arrays) {
  // Empty arrays count as levels too. With 63 of them the innermost is reached with one level left
  // and passes; with 64 none is left and the state is refused.
  return json{{"scroll", json::parse(std::string(arrays, '[') + std::string(arrays, ']'))}};
}

const json kSaved = {{"view", "machines"}, {"selected", "m-1"}, {"listScroll", 120}};

TEST(ViewStateStore, StartsEmptyAndKeepsWhatWasSet) {
  Store store;
  EXPECT_EQ(store.get(), json::object());
  // A returned error tests true when it is set, so EXPECT_FALSE here means the state was accepted.
  EXPECT_FALSE(store.set(kSaved));
  EXPECT_EQ(store.get(), kSaved);
  EXPECT_FALSE(store.set(json::object()));
  EXPECT_EQ(store.get(), json::object()) << "a set replaces, it does not merge";

  // Checks the helper itself first: {"pad":""} takes 10 characters, and each 'x' adds one.
  EXPECT_EQ(objectOfSize(kMaxStateBytes).dump().size(), kMaxStateBytes);
  EXPECT_FALSE(store.set(objectOfSize(kMaxStateBytes))) << "the limit itself is allowed";
  EXPECT_EQ(store.get(), objectOfSize(kMaxStateBytes));
  EXPECT_FALSE(store.set(nestedObject(63))) << "64 levels are allowed";
}

TEST(ViewStateStore, RefusesWhatIsNotASmallObjectAndKeepsTheOldState) {
  // The size rows are flat and the nested row is short, so each meets only the check it is meant
  // for. The bytes 0xff and 0xfe can never occur in UTF-8, which makes the writer throw.
  const struct {
    const char* what;
    json state;
    std::string error;
  } cases[] = {
      {"null", json(nullptr), "view state must be a JSON object, not null"},
      {"array", json::array({1, 2}), "view state must be a JSON object, not array"},
      {"text", json("preferences"), "view state must be a JSON object, not string"},
      {"number", json(3), "view state must be a JSON object, not number"},
      {"boolean", json(true), "view state must be a JSON object, not boolean"},
      {"one byte too many", objectOfSize(kMaxStateBytes + 1), "view state is 16385 bytes, more than the 16384 allowed"},
      {"a megabyte", objectOfSize(1 << 20), "view state is 1048576 bytes, more than the 16384 allowed"},
      {"text that is not UTF-8", json{{"selected", "m-\xff\xfe"}}, "view state holds text that is not UTF-8"},
      {"nested 65 levels", nestedObject(64), "view state nests deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Store store;
    ASSERT_FALSE(store.set(kSaved));
    // Passes a copy, since set() takes its argument by value.
    const base::Error err = store.set(c.state);
    EXPECT_EQ(err.message(), c.error);
    EXPECT_EQ(store.get(), kSaved);
  }
}

TEST(ViewStateStore, OpenViewChangesTheViewAlone) {
  Store store;
  // Works on the initial empty object as well, where the key is added rather than replaced.
  store.openView("preferences");
  EXPECT_EQ(store.get(), (json{{"view", "preferences"}}));

  ASSERT_FALSE(store.set(kSaved));
  store.openView("preferences");
  json expected = kSaved;
  expected["view"] = "preferences";
  EXPECT_EQ(store.get(), expected);
}

// Readers never see half of a write: each state carries its number twice.
TEST(ViewStateStore, ReadersSeeWholeStatesWhileOthersWrite) {
  Store store;
  std::atomic<bool> stop = false;
  std::vector<std::jthread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&store, &stop, w] {
      for (int i = 0; !stop; ++i) {
        const int n = w * 1'000'000 + i;
        // The padding runs from 0 to 63 characters, so successive states differ in size as well as
        // in number.
        EXPECT_FALSE(store.set(json{{"n", n}, {"again", n}, {"pad", std::string(static_cast<std::size_t>(i % 64), 'x')}}));
        // Adds "view" to whichever state is held, perhaps the other writer's; the number pair must
        // survive that.
        if (i % 7 == 0) store.openView("preferences");
      }
    });
  }
  for (int i = 0; i < 5000; ++i) {
    const json seen = store.get();
    // Until the first set() the state is {} and has no number to compare.
    if (seen.contains("n")) {
      ASSERT_EQ(seen["n"], seen["again"]) << seen.dump();
    }
  }
  // Lets both loops end; the threads are joined when `writers` goes, before the store does.
  stop = true;
}

}  // namespace
}  // namespace desktop::viewstate
