/*
 * Runs ArtifactName over a table of platform names, where a null artifact marks a name that has to
 * be refused with an error quoting it.
 */
#include "apps/desktop/internal/updates/artifact.h"

#include <gtest/gtest.h>

namespace desktop::updates {
namespace {

struct Case {
  const char* platform;
  const char* artifact;  // null: refused
};

class ArtifactNameTest : public ::testing::TestWithParam<Case> {};

TEST_P(ArtifactNameTest, NamesTheArchiveOrRefuses) {
  const auto [platform, artifact] = GetParam();
  auto name = ArtifactName(platform);
  if (artifact != nullptr) {
    // ASSERT, not EXPECT, because the next line reads the value and must not run when there is
    // none.
    ASSERT_TRUE(name.has_value()) << name.error().message();
    EXPECT_EQ(*name, artifact);
  } else {
    ASSERT_FALSE(name.has_value());
    EXPECT_EQ(name.error().message(),
              std::string("no update artifact is published for ") + platform);
  }
}

// "Linux" is refused because case matters, and the empty name takes the same error path, leaving
// nothing after "for ".
INSTANTIATE_TEST_SUITE_P(Platforms, ArtifactNameTest,
                         ::testing::Values(Case{"linux", "Fernhollow-linux.zip"},
                                           Case{"darwin", "Fernhollow.app.zip"},
                                           Case{"windows", "Fernhollow.zip"},
                                           Case{"freebsd", nullptr}, Case{"Linux", nullptr},
                                           Case{"", nullptr}));

}  // namespace
}  // namespace desktop::updates
