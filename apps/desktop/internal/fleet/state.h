// The six display states of a machine and their fixed wording.
#pragma once

#include <string>
#include <string_view>

namespace desktop::fleet {

// A display state: one of the six texts below. Kept as text so a value the
// page does not know still passes through unchanged.
using State = std::string;

inline constexpr std::string_view StateStopped = "stopped";
inline constexpr std::string_view StateStarting = "starting";
inline constexpr std::string_view StateRunning = "running";
inline constexpr std::string_view StateStopping = "stopping";
inline constexpr std::string_view StateDisconnected = "disconnected";
inline constexpr std::string_view StateGone = "gone";

// The words the page shows for a state: "stopped", "starting…", "running",
// "stopping…", "disconnected", "no longer exists" (the ellipsis is U+2026);
// any other text is returned unchanged. Pure; any thread.
std::string Label(std::string_view state);

// True for "starting" and "stopping" only. Pure; any thread.
bool InFlight(std::string_view state);

// True for "running", "starting" and "disconnected" only. Pure; any thread.
bool DesiredUp(std::string_view state);

}  // namespace desktop::fleet
