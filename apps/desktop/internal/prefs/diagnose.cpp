// Store::Diagnose: the diagnostics report.
#include <optional>

#include "apps/desktop/internal/buildinfo/version.h"
#include "apps/desktop/internal/prefs/file_check.h"
#include "apps/desktop/internal/prefs/platform.h"
#include "apps/desktop/internal/prefs/store.h"
#include "pkg/base/env.h"
#include "pkg/base/time.h"
#include "pkg/clients/plinth-sdk/configurator/credentials_file.h"
#include "pkg/clients/plinth-sdk/configurator/settings_file.h"

namespace desktop::prefs {

namespace {

// Cuts the fraction before formatting and keeps the offset: 10:00:00.25+02:00 becomes
// 10:00:00+02:00.
std::string rfc3339Seconds(const base::Time& t) { return t.truncateToSeconds().toRFC3339(); }

}  // namespace

Report Store::Diagnose(const Errors& errors) {
  // Must come first: the resolutions and problems read below would otherwise describe the files as
  // they were at an earlier load.
  Reload();
  const prefs::ProfileResolution profiles = ProfileResolution();

  const auto home = platform::homeDir();
  const std::optional<std::string> homeEnv = base::env::lookup("HOME");
  const auto executable = platform::executablePath();
  const Problems problems = this->problems();

  Report r;
  r.AppVersion = std::string(buildinfo::Version());
  r.OS = platform::os();
  r.Arch = platform::arch();
  if (executable) {
    r.Executable = *executable;
  } else {
    r.ExecutableError = executable.error().message();
  }
  r.Translocated = platform::translocated();
  if (home) {
    r.HomeDir = *home;
  } else {
    r.HomeDirError = home.error().message();
  }
  r.HomeEnv = homeEnv.value_or("");
  r.HomeEnvSet = homeEnv.has_value();
  // Compares cleaned spellings, so "/home/u/" agrees with "/home/u". An empty HOME cleans to ".",
  // which matches no absolute directory.
  r.HomeAgrees = home && homeEnv && platform::cleanPath(*home) == platform::cleanPath(*homeEnv);

  // These templates expand $HOME from the environment, not from homeDir(), so the paths follow
  // HOME even when HomeAgrees is false.
  r.Credentials = check(plinth::configurator::kDefaultCredentialsFilePath);
  r.Settings = check(plinth::configurator::kDefaultSettingsFilePath);
  r.Region = Resolution();
  r.GeneratedAt = rfc3339Seconds(base::Time::now().inLocal());

  r.Profile = profiles.Name;
  r.ProfileSource = profiles.SourceLabel;
  r.Profiles = profiles;
  // An empty path means the store has no place for its file. A known path is already complete,
  // hence the empty template.
  if (!problems.path.empty()) {
    r.Preferences = checkPath(problems.path, "");
  } else {
    r.Preferences.Path = "not available";
  }
  r.PreferencesProblem = problems.loadErr;
  r.PreferencesLocationProblem = problems.pathErr;
  r.ProfileRegionProblem = problems.settingsErr;

  if (errors.Fleet) {
    const FleetFailure fleet = errors.Fleet();
    r.FleetError = fleet.Message;
    // A time is reported only beside a message, and a message without a time leaves FleetErrorAt
    // empty.
    if (!fleet.Message.empty() && !fleet.At.isZero()) r.FleetErrorAt = rfc3339Seconds(fleet.At);
  }
  if (errors.Issues) r.IssuesError = errors.Issues();
  if (errors.Signing) {
    const profileclient::Attempt attempt = errors.Signing();
    // Before any attempt, the connected fields keep their defaults.
    if (attempt.Made) {
      r.ConnectedRegion = attempt.Identity.Region;
      r.ConnectedProfile = attempt.Identity.Profile;
      r.ConnectedRefused = attempt.Refused;
    }
  }
  return r;
}

}  // namespace desktop::prefs
