#include "pkg/base/env.h"

#include <gtest/gtest.h>

#include <map>

#include "pkg/base/log.h"
#include "pkg/base/testing/scoped_env.h"

namespace base {
namespace {

using testing::ScopedEnv;

TEST(EnvTest, LookupTellsUnsetFromEmpty) {
  {
    // nullopt makes the variable unset, while "" below keeps it set but empty; lookup() tells the
    // two apart, get() does not.
    ScopedEnv unset("FH_ENV_TEST_VAR", std::nullopt);
    EXPECT_EQ(env::lookup("FH_ENV_TEST_VAR"), std::nullopt);
    EXPECT_EQ(env::get("FH_ENV_TEST_VAR"), "");
  }
  {
    ScopedEnv empty("FH_ENV_TEST_VAR", "");
    EXPECT_EQ(env::lookup("FH_ENV_TEST_VAR"), std::optional<std::string>(""));
  }
  ScopedEnv set("FH_ENV_TEST_VAR", "value");
  EXPECT_EQ(env::lookup("FH_ENV_TEST_VAR"), std::optional<std::string>("value"));
  EXPECT_EQ(env::get("FH_ENV_TEST_VAR"), "value");
}

// The outer value must come back after an inner scope that removed the variable as well as after
// one that changed it.
TEST(EnvTest, ScopedEnvRestoresTheEarlierState) {
  ScopedEnv outer("FH_ENV_TEST_VAR", "outer");
  { ScopedEnv inner("FH_ENV_TEST_VAR", std::nullopt); }
  EXPECT_EQ(env::lookup("FH_ENV_TEST_VAR"), std::optional<std::string>("outer"));
  { ScopedEnv inner("FH_ENV_TEST_VAR", "inner"); }
  EXPECT_EQ(env::lookup("FH_ENV_TEST_VAR"), std::optional<std::string>("outer"));
}

TEST(EnvTest, TestMillisecondsTakesWholeMillisecondsOnly) {
  struct Row {
    std::optional<std::string> value;
    std::optional<long long> ms;  // nullopt: the shipped wait stays
    bool logged;
  };
  const Row rows[] = {
      {std::nullopt, std::nullopt, false},
      {"", std::nullopt, false},
      {"0", 0, false},
      {"1500", 1500, false},
      {"-1", std::nullopt, true},
      {"12ms", std::nullopt, true},
      {"1.5", std::nullopt, true},
      {" 5", std::nullopt, true},
      {"99999999999999999999", std::nullopt, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.value_or("(unset)"));
    ScopedEnv setting("FH_ENV_TEST_MS", row.value);
    ScopedLogCapture log;
    const auto got = env::testMilliseconds("FH_ENV_TEST_MS");
    EXPECT_EQ(got.has_value(), row.ms.has_value());
    if (got && row.ms) {
      EXPECT_EQ(got->count(), *row.ms);
    }
    const std::vector<std::string> expected =
        row.logged ? std::vector<std::string>{"FH_ENV_TEST_MS is not a whole number of milliseconds; ignored"}
                   : std::vector<std::string>{};
    EXPECT_EQ(log.lines(), expected);
  }
}

TEST(ExpandTest, FollowsGoExpandRules) {
  // std::less<> lets find() take a string_view without building a std::string. The "}" entry is a
  // trap: in "${}}" the "${}" is dropped and the last brace is copied as text, so "brace" must not
  // appear.
  const std::map<std::string, std::string, std::less<>> vars = {
      {"HOME", "/home/ana"}, {"A", "x"}, {"A_1", "y"}, {"*", "all"}, {"1", "one"},
      {"$", "pid"}, {"a b", "spaced"}, {"}", "brace"},
  };
  const auto mapping = [&](std::string_view name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
  const struct {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"", ""},
      {"no refs", "no refs"},
      {"$HOME/.fernhollow/credentials.yml", "/home/ana/.fernhollow/credentials.yml"},
      {"${HOME}/x", "/home/ana/x"},
      {"$A_1.$A", "y.x"},
      {"$Ab", ""},              // the longest name, which is unset
      {"${A}b", "xb"},
      {"$UNSET-end", "-end"},
      {"$*|$1|$12", "all|one|one2"},  // special names are one character
      {"${*}${1}", "allone"},
      {"$$", "pid"},
      {"cost: 5$", "cost: 5$"},  // "$" at the end stays
      {"a $ b", "a $ b"},        // "$" before a non-name stays
      {"$/x", "$/x"},
      {"${}x", "x"},             // "${}" is dropped
      {"${A", "A"},              // "${" without "}" drops "${"
      {"x${unclosed and more", "xunclosed and more"},
      {"${a b}", "spaced"},      // anything up to "}" is a name
      {"${}}", "}"},
      {"$%", "$%"},
      {"%HOME% ~", "%HOME% ~"},  // no other expansion
  };
  for (const auto& c : cases) EXPECT_EQ(expand(c.in, mapping), c.want) << c.in;
}

TEST(ExpandTest, ExpandEnvReadsTheEnvironment) {
  ScopedEnv home("HOME", "/home/bo");
  ScopedEnv unset("FH_ENV_TEST_UNSET", std::nullopt);
  EXPECT_EQ(expandEnv("$HOME/.fernhollow/${FH_ENV_TEST_UNSET}settings.yml"),
            "/home/bo/.fernhollow/settings.yml");
}

}  // namespace
}  // namespace base
