// Store: the user's own choices about identity (the profile to sign as, and
// a region remembered for each profile), kept in
// "<user config dir>/Fernhollow/preferences.json", together with the
// command-line tool's profile list. It answers which identity every service
// client is built for (Identity) and feeds the resolution records and the
// diagnostics report.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/internal/prefs/error_sources.h"
#include "apps/desktop/internal/prefs/profile.h"
#include "apps/desktop/internal/prefs/region.h"
#include "apps/desktop/internal/prefs/report.h"
#include "apps/desktop/internal/prefs/save_turns.h"
#include "apps/desktop/internal/prefs/saved.h"
#include "apps/desktop/internal/profileclient/identity.h"
#include "pkg/base/error.h"
#include "pkg/clients/plinth-sdk/configurator/settings_file.h"

namespace desktop::prefs {

// The raw material of the region decision for the active profile.
struct Inputs {
  std::string Preference;   // region remembered for the active profile; "" when none
  std::string Env;          // FERNHOLLOW_REGION; "" when unset
  std::string Profile;      // the active profile's own region in the settings file; "" when none
  std::string ProfileName;  // the active profile

  friend bool operator==(const Inputs&, const Inputs&) = default;
};

// Thread-safe: one mutex guards the state and is held only for in-memory
// work; files and the environment are read, and the preferences file is
// written, with it released. Client caches call Identity while holding their
// own lock (order: cache, then store); the store never calls out to them.
class Store {
 public:
  // Locates the preferences file, loads it (converting the old single-region
  // layout in memory), and reads the settings file's profiles. Never fails:
  // problems are kept as texts for the diagnostics report.
  static std::shared_ptr<Store> Open();

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The identity in use now: the active profile and the region resolved for
  // it; both never empty. Recomputed from memory and the environment on
  // every call; reads no file.
  profileclient::Identity Identity() const;
  // The region decision's inputs for the active profile.
  prefs::Inputs Inputs() const;
  // ResolveRegion over Inputs().
  prefs::Resolution Resolution() const;
  // The profile decision with the switcher's list.
  prefs::ProfileResolution ProfileResolution() const;
  // Resolution().Region, ProfileResolution().Name, and the preferences
  // file's path ("" when there is no place for it).
  std::string Region() const;
  std::string Profile() const;
  std::string Path() const;

  // Re-reads "$HOME/.fernhollow/settings.yml". On failure the last good
  // profile list stays in use and the error text is kept for the report.
  void Reload();

  // Saves (empty text: clears) the region remembered for the profile active
  // now. The text is trimmed and validated first. On any error memory and
  // file are unchanged, and the error is returned: the validation message, "this
  // computer has no place to store preferences, so a setting cannot be saved
  // here", "could not prepare the preferences: ...", or one of replaceFile's.
  // Logs the saved or cleared line on success. Once the new file has been
  // renamed into place the save has happened: a folder that cannot be
  // opened or flushed afterwards is logged, not returned.
  base::Error SetRegion(std::string_view region);

  // Saves (empty text: clears) the profile to sign as; same errors. After a
  // successful save re-reads the settings file and logs the identity in use.
  base::Error SetProfile(std::string_view name);

  // The diagnostics report (diagnose.cpp): re-reads the settings file, then
  // looks at the home directory, the executable, the three files and the
  // identity in use, and asks `errors` for the last failures. Never fails;
  // never carries a credential, a key id or file contents.
  Report Diagnose(const Errors& errors);

 private:
  Store() = default;

  // State the report reads under the lock in one step.
  struct Problems {
    std::string path, pathErr, loadErr, settingsErr;
  };

  void load();
  Saved migrate(Saved saved) const;
  base::Error write(const Saved& next);
  // Runs `change` on a copy of the preferences (made for the profile active
  // now) and saves it; gives the active profile's name.
  template <class Change>
  base::Error save(Change change, std::string* activeProfile);
  // Must be called with mu_ held.
  std::string profileLocked(std::string_view envProfile) const;
  Problems problems() const;

  mutable std::mutex mu_;
  std::string path_;
  std::string pathErr_;
  std::string loadErr_;
  Saved current_;
  std::vector<plinth::configurator::Profile> profiles_;
  std::string settingsErr_;

  // Saves run one at a time, in the order they started.
  SaveTurns saveTurns_;
};

}  // namespace desktop::prefs
