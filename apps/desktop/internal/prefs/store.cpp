/*
 * Keeps the saved preferences and the settings file's profile list in memory and works out the
 * identity from them and two environment variables. Open fills both from disk; after that, queries
 * take what they need under mu_ and resolve it afresh on each call. A save takes a turn, edits a
 * copy of the preferences, replaces the file, and then makes the copy current, so memory follows
 * the file. Turns order whole saves, while mu_ protects single reads and updates; a turn is taken
 * before mu_, not while holding it.
 */
#include "apps/desktop/internal/prefs/store.h"

#include <cerrno>
#include <optional>

#include "apps/desktop/internal/prefs/platform.h"
#include "apps/desktop/internal/prefs/trim.h"
#include "pkg/base/env.h"
#include "pkg/base/errno_text.h"
#include "pkg/base/leftover_temp_files.h"
#include "pkg/base/log.h"
#include "pkg/base/read_regular_file.h"
#include "pkg/base/replace_file.h"

namespace desktop::prefs {

namespace {

constexpr const char* kProfileVariable = "FERNHOLLOW_PROFILE";
constexpr const char* kRegionVariable = "FERNHOLLOW_REGION";

// The file's bytes; nullopt when it does not exist. Only a regular file is
// read, and a FIFO in its place is never waited on.
base::Result<std::optional<std::string>> readFile(const std::string& path) {
  using Step = base::FileReadFault::Step;
  auto content = base::readRegularFile(path, base::Links::Follow);
  if (content) return std::optional<std::string>(std::move(*content));
  const base::FileReadFault fault = content.error();
  // A missing file is the one failure treated as normal. A folder or file that may not be opened,
  // for example, still becomes an error, so it is not mistaken for a first start.
  if (fault.step == Step::Open && fault.err == ENOENT) return std::optional<std::string>();
  // A zero error number means the system reported no fault, and the text then blames the kind of
  // file.
  const std::string cause = fault.err != 0 ? base::errnoText(fault.err) : "not a regular file";
  return base::fail(base::newError("{} {}: {}", fault.step == Step::Open ? "open" : "read", path, cause));
}

}  // namespace

// Path problems leave path_ empty, which load and write both test, so the store still answers
// queries and just cannot save. No lock is needed for path_ and pathErr_ here because no other
// thread has the store yet.
std::shared_ptr<Store> Store::Open() {
  std::shared_ptr<Store> store(new Store());
  if (auto dir = platform::userConfigDir()) {
    const std::string separator(platform::pathSeparator());
    store->path_ = *dir + separator + "Fernhollow" + separator + "preferences.json";
    if (const int removed = base::removeLeftoverTempFiles(store->path_)) {
      base::logf("prefs: removed {} temporary files left by an interrupted save", removed);
    }
  } else {
    store->pathErr_ = dir.error().message();
    base::logf("prefs: preferences are not available: {}", store->pathErr_);
  }
  store->load();
  store->Reload();
  return store;
}

// On a read or parse failure current_ keeps its empty defaults and loadErr_ holds the reason for
// the report. A missing file leaves both empty, since having no preferences is not a problem.
void Store::load() {
  std::lock_guard lock(mu_);
  if (path_.empty()) return;
  auto bytes = readFile(path_);
  if (!bytes) {
    loadErr_ = bytes.error().message();
    base::logf("prefs: could not read {}: {}", path_, loadErr_);
    return;
  }
  if (!*bytes) return;
  auto decoded = decodeSaved(**bytes);
  if (!decoded) {
    loadErr_ = "this file is not valid JSON: " + decoded.error().message();
    base::logf("prefs: could not parse {}: {}", path_, decoded.error().message());
    return;
  }
  current_ = migrate(std::move(*decoded));
}

// For example, region us-west-2 with profile work becomes an entry work: us-west-2. If work
// already has ljnyc, that stays and the old value is dropped. The change is made in memory; the
// file keeps its old layout until the next successful save.
Saved Store::migrate(Saved saved) const {
  if (saved.Region.empty()) return saved;
  // The old layout had one region for whichever profile was in use then.
  const std::string owner = resolveProfileName(saved.Profile, base::env::get(kProfileVariable));
  saved.Regions.try_emplace(owner, saved.Region);  // an existing entry wins
  saved.Region.clear();
  return saved;
}

void Store::Reload() {
  // Loaded before the lock is taken, so a slow disk does not hold up callers asking for the
  // identity.
  auto settings = plinth::configurator::LoadSettingsFile(plinth::configurator::kDefaultSettingsFilePath);
  std::lock_guard lock(mu_);
  if (!settings) {
    settingsErr_ = settings.error().message();
    return;
  }
  settingsErr_.clear();
  profiles_ = settings->ListProfiles();
}

// The file or variable a region came from, as a refusal names it.
std::string Store::regionCarrier(const prefs::Source& source) {
  if (source == prefs::Source::Preference) return "the preferences file";
  if (source == prefs::Source::Environment) return kRegionVariable;
  if (source == prefs::Source::Profile) return "the settings file";
  return "the built-in default";
}

// The variable's value is passed in so that callers can read the environment before they lock mu_.
std::string Store::profileLocked(std::string_view envProfile) const {
  return resolveProfileName(current_.Profile, envProfile);
}

// The name, its remembered region and its settings region are gathered under one lock, so a save
// in between cannot mix two profiles. With no saved profile, FERNHOLLOW_PROFILE set to work and a
// remembered entry work: ljnyc, the result has ProfileName work and Preference ljnyc. Whatever is
// not found stays empty.
prefs::Inputs Store::Inputs() const {
  const std::string envProfile = base::env::get(kProfileVariable);
  prefs::Inputs in;
  {
    std::lock_guard lock(mu_);
    in.ProfileName = profileLocked(envProfile);
    if (auto it = current_.Regions.find(in.ProfileName); it != current_.Regions.end()) in.Preference = it->second;
    for (const auto& profile : profiles_) {
      if (profile.Name == in.ProfileName) {
        in.Profile = profile.Region;
        break;
      }
    }
  }
  in.Env = base::env::get(kRegionVariable);
  return in;
}

// Region and name come from a single Inputs call. Calling Region and Profile separately could
// straddle a save and pair one profile with another's region.
profileclient::Identity Store::Identity() const {
  const prefs::Inputs in = Inputs();
  const prefs::Resolution region = ResolveRegion(in.Preference, in.Env, in.Profile, in.ProfileName);
  return {region.Region, in.ProfileName, regionCarrier(region.Source)};
}

prefs::Resolution Store::Resolution() const {
  const prefs::Inputs in = Inputs();
  return ResolveRegion(in.Preference, in.Env, in.Profile, in.ProfileName);
}

prefs::ProfileResolution Store::ProfileResolution() const {
  const std::string envProfile = base::env::get(kProfileVariable);
  // Held through the whole resolution, because current_ and profiles_ are used directly here and
  // not from a snapshot.
  std::lock_guard lock(mu_);
  return ResolveProfile(current_.Profile, envProfile, profiles_);
}

std::string Store::Region() const { return Resolution().Region; }

std::string Store::Profile() const { return ProfileResolution().Name; }

std::string Store::Path() const {
  std::lock_guard lock(mu_);
  return path_;
}

Store::Problems Store::problems() const {
  std::lock_guard lock(mu_);
  return Problems{path_, pathErr_, loadErr_, settingsErr_};
}

// The caller must hold a turn: mu_ is released between the copy and the write, so two saves
// without turns could start from the same current_ and the later one would drop the earlier
// change. The active profile is read together with the copy, so the change edits the entry that
// matches it.
template <class Change>
base::Error Store::save(Change change, std::string* activeProfile) {
  const std::string envProfile = base::env::get(kProfileVariable);
  Saved next;
  {
    std::lock_guard lock(mu_);
    *activeProfile = profileLocked(envProfile);
    next = current_;
  }
  change(next, *activeProfile);
  return write(next);
}

base::Error Store::SetRegion(std::string_view region) {
  const std::string trimmed(trimSpace(region));
  // Checked before queueing, so bad text returns at once without waiting for other saves.
  if (auto err = ValidateRegion(trimmed)) return err;

  // The turn spans snapshot, write and swap, so a save that overlaps another
  // starts from the other's result instead of losing it.
  auto turn = saveTurns_.take();
  std::string profile;
  auto err = save(
      [&](Saved& next, const std::string& active) {
        // Erasing, instead of storing empty text, keeps blank entries out of the file; Inputs then
        // finds no preference and the next source decides.
        if (trimmed.empty()) {
          next.Regions.erase(active);
        } else {
          next.Regions[active] = trimmed;
        }
      },
      &profile);
  if (err) return err;
  if (trimmed.empty()) {
    base::logf("prefs: region preference for profile {} cleared, falling back to {}", profile, Resolution().Region);
  } else {
    base::logf("prefs: region preference for profile {} saved as {}", profile, trimmed);
  }
  return {};
}

// Remembered regions are left alone, so switching back to a profile brings its region back. The
// turn lasts until return, so no other save can slip in between the write and the logged identity.
base::Error Store::SetProfile(std::string_view name) {
  const std::string trimmed(trimSpace(name));
  if (auto err = ValidateProfile(trimmed)) return err;

  auto turn = saveTurns_.take();
  std::string previous;
  auto err = save([&](Saved& next, const std::string&) { next.Profile = trimmed; }, &previous);
  if (err) return err;
  // Picks up the settings file as it is now, so the new profile's own region is current when the
  // identity is resolved.
  Reload();
  const profileclient::Identity now = Identity();
  base::logf("prefs: signing as profile {} in region {}", now.Profile, now.Region);
  return {};
}

// Each early return comes before current_ is touched, so a failed save leaves the old choice in
// use. The caller's turn keeps another save from changing current_ between its snapshot and the
// assignment at the end.
base::Error Store::write(const Saved& next) {
  std::string path;
  {
    std::lock_guard lock(mu_);
    path = path_;
  }
  if (path.empty()) {
    return base::newError("this computer has no place to store preferences, so a setting cannot be saved here");
  }
  auto bytes = encodeSaved(next);
  if (!bytes) return base::wrap(bytes.error(), "could not prepare the preferences");

  base::ReplaceOutcome outcome = base::replaceFile(path, *bytes);
  if (!outcome.replaced) return outcome.err;
  // The rename has happened, so the file holds `next`: a folder that could
  // not be flushed only weakens what a power cut leaves, and is no failure.
  if (outcome.err) base::logf("prefs: saved {}, but its folder could not be flushed: {}", path, outcome.err.message());
  // Until this point queries still answer with the old preferences, even though the file is
  // already new.
  std::lock_guard lock(mu_);
  current_ = next;
  // The file now holds freshly encoded text, so an error from the start no longer describes it.
  loadErr_.clear();
  return {};
}

}  // namespace desktop::prefs
