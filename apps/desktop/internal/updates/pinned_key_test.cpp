// The key library built from the FH_UPDATE_PUBLIC_KEY setting.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "apps/desktop/internal/updates/key.h"

namespace desktop::updates {
namespace {

TEST(BuildPinnedKeyTest, PinsWhatTheBuildSettingNames) {
  const std::string file = FH_PINNED_KEY_FILE;
  auto der = PinnedPublicKey();
  // With no key file configured, the accessor has to report an error; handing back empty key bytes
  // would not pass.
  if (file.empty()) {
    ASSERT_FALSE(der.has_value());
    EXPECT_EQ(der.error().message(), "no release signing key is pinned in this build");
    return;
  }
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  ASSERT_TRUE(der.has_value()) << der.error().message();
  // Both sides pass the same checks, so equality shows that the built-in text carries the named
  // file's key.
  EXPECT_EQ(*der, publicKeyFromPem(text.str()).value());
}

}  // namespace
}  // namespace desktop::updates
