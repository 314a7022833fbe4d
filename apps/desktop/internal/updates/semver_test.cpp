/*
 * Checks version parsing and ordering through tables of text pairs and expected messages. Ordered
 * pairs are compared in both directions, so a comparison that is right only one way round fails.
 * Equal pairs differ in spelling but must compare as 0 and count as newer in neither direction.
 * The error tables match whole messages, so a change of wording in the parser has to be made here
 * too.
 */
#include "apps/desktop/internal/updates/semver.h"

#include <gtest/gtest.h>

namespace desktop::updates {
namespace {

struct Ordered {
  const char* newer;
  const char* older;
};

class OrderingTest : public ::testing::TestWithParam<Ordered> {};

TEST_P(OrderingTest, OrdersStrictlyAndAntisymmetrically) {
  const auto [newer, older] = GetParam();
  auto a = parseSemver(newer);
  auto b = parseSemver(older);
  ASSERT_TRUE(a.has_value()) << a.error().message();
  ASSERT_TRUE(b.has_value()) << b.error().message();
  EXPECT_EQ(compare(*a, *b), 1);
  EXPECT_EQ(compare(*b, *a), -1);
  EXPECT_EQ(IsNewer(newer, older), true);
  EXPECT_EQ(IsNewer(older, newer), false);
}

// Several pairs would come out the other way under plain text comparison, such as "1.2.10" over
// "1.2.9" and "rc.10" over "rc.9". "rc.1" beats "1" because a number orders before a word, and "a"
// beats "Z" because words compare by byte value, where capitals come first. 18446744073709551615
// is the largest 64-bit value and must still be read as a number.
INSTANTIATE_TEST_SUITE_P(
    Pairs, OrderingTest,
    ::testing::Values(
        Ordered{"0.0.5", "0.0.4"}, Ordered{"0.1.0", "0.0.9"}, Ordered{"1.0.0", "0.99.99"},
        Ordered{"1.2.10", "1.2.9"}, Ordered{"1.2.3", "1.2.3-rc.1"},
        Ordered{"1.2.3-rc.10", "1.2.3-rc.9"}, Ordered{"1.2.3-rc.1", "1.2.3-1"},
        Ordered{"1.2.3-alpha.beta", "1.2.3-alpha.1"}, Ordered{"1.2.3-alpha.1", "1.2.3-alpha"},
        Ordered{"1.2.3-beta", "1.2.3-alpha.9"}, Ordered{"1.2.3-alpha-b", "1.2.3-alpha"},
        Ordered{"1.2.3-B", "1.2.3-A"}, Ordered{"1.2.3-a", "1.2.3-Z"},
        Ordered{"18446744073709551615.0.0", "18446744073709551614.9.9"},
        Ordered{"1.2.3-18446744073709551615", "1.2.3-2"}));

struct Same {
  const char* a;
  const char* b;
};

class EqualTest : public ::testing::TestWithParam<Same> {};

TEST_P(EqualTest, ComparesEqualAndIsNotNewer) {
  const auto [a, b] = GetParam();
  EXPECT_EQ(compare(parseSemver(a).value(), parseSemver(b).value()), 0);
  EXPECT_EQ(IsNewer(a, b), false);
  EXPECT_EQ(IsNewer(b, a), false);
}

// Leading zeros vanish because numbers compare by value, in the core and in identifiers alike.
// Differing metadata, "+x" against "+y", does not count.
INSTANTIATE_TEST_SUITE_P(Pairs, EqualTest,
                         ::testing::Values(Same{"1.2.3", "1.2.3"}, Same{"1.2.3+build.9", "1.2.3"},
                                           Same{"01.2.3", "1.2.3"}, Same{"v1.2.3", "1.2.3"},
                                           Same{" 1.2.3\n", "1.2.3"},
                                           Same{"1.2.3-rc.01", "1.2.3-rc.1"},
                                           Same{"1.2.3-rc.1+x", "1.2.3-rc.1+y"}));

TEST(ParseSemverTest, KeepsFieldsAndDropsBuildMetadata) {
  // Combines the tolerated extras in one text: outer spaces, a "v", a leading zero and metadata.
  // The second dash belongs to the identifier "x-y".
  auto v = parseSemver(" v01.20.300-rc.1.x-y+build.5 ");
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 300u);
  EXPECT_EQ(v->prerelease, (std::vector<std::string>{"rc", "1", "x-y"}));
}

struct Invalid {
  const char* text;
  const char* message;
};

class InvalidTest : public ::testing::TestWithParam<Invalid> {};

TEST_P(InvalidTest, FailsWithItsMessage) {
  const auto [text, message] = GetParam();
  auto v = parseSemver(text);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message(), message);
}

// The quoted text shows how far parsing had got. "1.+2.3" is cut at the plus first, leaving "1."
// with two parts. "1.2-rc.1" is reported as "1.2", because the prerelease is already split off,
// and "v1.2.3-rc+" is quoted without its "v". The 18446744073709551616 case is one above the
// 64-bit range.
INSTANTIATE_TEST_SUITE_P(
    Versions, InvalidTest,
    ::testing::Values(Invalid{"", "empty version"}, Invalid{"  \n", "empty version"},
                      Invalid{"v", "empty version"},
                      Invalid{"1.2", R"(version "1.2" is not MAJOR.MINOR.PATCH)"},
                      Invalid{"1.2.3.4", R"(version "1.2.3.4" is not MAJOR.MINOR.PATCH)"},
                      Invalid{"1.2-rc.1", R"(version "1.2" is not MAJOR.MINOR.PATCH)"},
                      Invalid{"1.2.x", R"(version component "x" is not a number)"},
                      Invalid{"1..3", R"(version component "" is not a number)"},
                      Invalid{"1.+2.3", R"(version "1." is not MAJOR.MINOR.PATCH)"},
                      Invalid{"18446744073709551616.0.0",
                              R"(version component "18446744073709551616" is not a number)"},
                      Invalid{"1.2.3-", "empty prerelease"},
                      Invalid{"1.2.3-rc..1", "empty prerelease identifier"},
                      Invalid{"1.2.3-rc.", "empty prerelease identifier"},
                      Invalid{"1.2.3-rc_1", R"(prerelease identifier "rc_1" is not alphanumeric)"},
                      Invalid{"1.2.3-é", R"(prerelease identifier "é" is not alphanumeric)"},
                      Invalid{"1.2.3+", R"(version "1.2.3+" has empty build metadata)"},
                      Invalid{"v1.2.3-rc+", R"(version "1.2.3-rc+" has empty build metadata)"}));

TEST(IsNewerTest, NamesWhichSideFailed) {
  auto offered = IsNewer("1.2", "1.2.3");
  ASSERT_FALSE(offered.has_value());
  EXPECT_EQ(offered.error().message(),
            R"(offered version: version "1.2" is not MAJOR.MINOR.PATCH)");
  auto running = IsNewer("1.2.3", "dev");
  ASSERT_FALSE(running.has_value());
  EXPECT_EQ(running.error().message(),
            R"(running version: version "dev" is not MAJOR.MINOR.PATCH)");
  // The prefix is added by wrapping, so the parser's own error must stay reachable as the cause.
  EXPECT_NE(running.error().cause().node(), nullptr);
}

}  // namespace
}  // namespace desktop::updates
