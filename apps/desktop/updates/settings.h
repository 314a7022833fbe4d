// The update settings fixed when the program is built.
#pragma once

#include <chrono>
#include <string>

namespace desktop::autoupdate {

struct UpdateSettings {
  // The program's version text as built ("0.0.4", maybe with a leading "v").
  std::string version;
  // The download area, https, without a trailing slash.
  std::string baseUrl;
  // The operating system's name for the artifact; empty means the running one.
  std::string platform;
  // The first check runs this long after configureUpdates; later checks this
  // long after the end of the previous one.
  std::chrono::milliseconds firstCheck{std::chrono::seconds(30)};
  std::chrono::milliseconds interval{std::chrono::hours(1)};
};

// The build's settings: its version, and FERNHOLLOW_UPDATE_URL when that is
// set and not empty, else the build's download base URL.
UpdateSettings buildSettings();

}  // namespace desktop::autoupdate
