#include "apps/desktop/internal/updates/location.h"

#include <gtest/gtest.h>

namespace desktop::updates {
namespace {

// A Windows copy is the user's unpacked archive wherever it runs from: the
// check never disables updates, and a folder that cannot be written shows in
// the swap, which then starts the unchanged program.
TEST(CheckLocationTest, AlwaysLetsTheWindowsCopyUpdateItself) {
  EXPECT_FALSE(packageManaged());
  const base::Error err = CheckLocation();
  EXPECT_FALSE(err) << err.message();
}

}  // namespace
}  // namespace desktop::updates
