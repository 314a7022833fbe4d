/*
 * Compares the state text with the named constants: Label rewords three of them and copies any
 * other text, while both predicates answer false for text they do not know.
 */
#include "apps/desktop/internal/fleet/state.h"

namespace desktop::fleet {

std::string Label(std::string_view state) {
  if (state == StateStarting) return "starting\u2026";
  if (state == StateStopping) return "stopping\u2026";
  if (state == StateGone) return "no longer exists";
  return std::string(state);
}

bool InFlight(std::string_view state) { return state == StateStarting || state == StateStopping; }

bool DesiredUp(std::string_view state) {
  return state == StateRunning || state == StateStarting || state == StateDisconnected;
}

}  // namespace desktop::fleet
