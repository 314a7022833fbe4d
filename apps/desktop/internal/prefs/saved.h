// The content of the preferences file and its exact encoding.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "pkg/base/result.h"

namespace desktop::prefs {

// JSON keys "region", "profile", "regions", each left out when empty.
struct Saved {
  // A single region of an earlier layout; read and converted at load, never
  // written by the store.
  std::string Region;
  // The profile chosen in Preferences; empty: follow FERNHOLLOW_PROFILE,
  // else "default".
  std::string Profile;
  // The region chosen for each profile (ordered by bytes).
  std::map<std::string, std::string> Regions;

  friend bool operator==(const Saved&, const Saved&) = default;
};

// One JSON object with two-space indentation, keys in the order "region",
// "profile", "regions" as present, the map's keys in byte order, followed by
// one newline. Fails when a text is not valid UTF-8. Pure.
base::Result<std::string> encodeSaved(const Saved& saved);

// Reads the file's bytes. Unknown keys are ignored; null reads as absent (a
// null document as empty preferences); values are not validated. Errors
// (anything that is not JSON, or a value of the wrong type) describe where
// and what, never quoting the content. Pure.
base::Result<Saved> decodeSaved(std::string_view bytes);

}  // namespace desktop::prefs
