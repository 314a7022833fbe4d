#include "apps/desktop/shell/gtk/app_icon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>


namespace desktop::shell::gtk {
namespace {

// The build renders the sizes the code asks for: a size dropped from the
// build's list would leave a tray without its icon at that size.
TEST(AppIcon, EveryTraySizeIsCompiledInForBothIcons) {
  for (const AppIcon icon : {AppIcon::Normal, AppIcon::Attention}) {
    for (const int size : kTraySizes) {
      const auto image = appIconImage(icon, size);
      ASSERT_TRUE(image) << size;
      ASSERT_EQ(image->rgba.size(), static_cast<std::size_t>(size) * size * 4);
      // Drawn: some pixels opaque, the corners transparent.
      int opaque = 0;
      for (std::size_t alpha = 3; alpha < image->rgba.size(); alpha += 4) opaque += image->rgba[alpha] == 255;
      EXPECT_GT(opaque, size * size / 10) << size;
      EXPECT_EQ(image->rgba[3], 0) << "top-left corner of " << size;
    }
  }
  EXPECT_NE(appIconImage(AppIcon::Normal, 32)->rgba, appIconImage(AppIcon::Attention, 32)->rgba);
  EXPECT_FALSE(appIconImage(AppIcon::Normal, 17));
}

TEST(AppIcon, ArgbIsAlphaFirst) {
  EXPECT_EQ(toArgbNetworkOrder({1, 2, 3, 4, 5, 6, 7, 8}), (std::vector<std::uint8_t>{4, 1, 2, 3, 8, 5, 6, 7}));
}

}  // namespace
}  // namespace desktop::shell::gtk
