/*
 * Saves in an endless loop, so that a kill may land at any point of a save.
 */
#include "apps/desktop/internal/prefs/testing/saver.h"

#include <cstdlib>

#include "apps/desktop/internal/prefs/store.h"

namespace desktop::prefs::testing {

void runSaver(const std::function<void(char)>& report) {
  auto store = Store::Open();
  report('r');
  for (int i = 0;; ++i) {
    // _Exit skips exit handlers and static destructors, which in a forked child belong to the test
    // program.
    if (store->SetRegion(i % 2 == 0 ? "ljnyc" : "us-west-2")) std::_Exit(3);
    report('s');
  }
}

}  // namespace desktop::prefs::testing
