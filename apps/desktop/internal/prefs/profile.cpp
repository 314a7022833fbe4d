/*
 * Picks one profile name from three trimmed candidates in a fixed order and turns the outcome into
 * JSON. ResolveProfile runs the candidates through walkCandidates, copies name, source and label
 * from the winning index, and only then builds the list, because availableProfiles needs the
 * chosen name. resolveProfileName spells out the same precedence by hand, so the two must change
 * together. ValidateProfile is not called while resolving, so a name of another shape can still
 * win.
 */
#include "apps/desktop/internal/prefs/profile.h"

#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <regex>

#include "apps/desktop/internal/prefs/candidates.h"
#include "apps/desktop/internal/prefs/trim.h"
#include "pkg/base/quote.h"

namespace desktop::prefs {

const ProfileSource ProfileSource::Preference{"preference"};
const ProfileSource ProfileSource::Environment{"environment"};
const ProfileSource ProfileSource::Default{"default"};

std::string ProfileSource::Description() const {
  // The comparison is on Value, so an object built elsewhere with the text "environment" gets the
  // same label as the constant.
  if (*this == Preference) return "Set in Preferences";
  if (*this == Environment) return "FERNHOLLOW_PROFILE";
  if (*this == Default) return "Built-in default";
  return "Unknown";
}

nlohmann::ordered_json ProfileInfo::toJSON() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = Name;
  out["region"] = Region;
  out["configured"] = Configured;
  return out;
}

void to_json(nlohmann::ordered_json& out, const ProfileInfo& info) { out = info.toJSON(); }

// An ordered_json keeps insertion order, so the order of these assignments is the key order
// callers see.
nlohmann::ordered_json ProfileResolution::toJSON() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = Name;
  out["source"] = Source.Value;
  out["sourceLabel"] = SourceLabel;
  out["preference"] = Preference;
  out["env"] = Env;
  out["default"] = Default;
  // Creating the array before the loop makes an empty list come out as [] and not null.
  out["available"] = nlohmann::ordered_json::array();
  for (const auto& info : Available) out["available"].push_back(info.toJSON());
  out["overridden"] = nlohmann::ordered_json::array();
  for (const auto& label : Overridden) out["overridden"].push_back(label);
  return out;
}

void to_json(nlohmann::ordered_json& out, const ProfileResolution& resolution) { out = resolution.toJSON(); }

std::vector<ProfileInfo> availableProfiles(const std::vector<plinth::configurator::Profile>& configured,
                                           std::string_view active) {
  // std::map orders std::string keys by their bytes (as unsigned char).
  std::map<std::string, ProfileInfo> byName;
  for (const auto& profile : configured) {
    std::string name(trimSpace(profile.Name));
    if (name.empty()) continue;
    // Assigning through operator[] lets a later duplicate win: " dev" with region "a" and then
    // "dev " with region "b" leave one "dev" entry with "b".
    byName[name] = ProfileInfo{name, profile.Region, true};
  }
  for (std::string_view name : {kDefaultProfile, active}) {
    if (name.empty()) continue;
    std::string key(name);
    // The check keeps a configured entry's region and flag from being replaced by a bare one, and
    // adds "default" once when it is also the active name.
    if (!byName.contains(key)) byName.emplace(key, ProfileInfo{key, "", false});
  }
  std::vector<ProfileInfo> out;
  out.reserve(byName.size());
  for (auto& [name, info] : byName) out.push_back(std::move(info));
  return out;
}

ProfileResolution ResolveProfile(std::string_view preference, std::string_view env,
                                 const std::vector<plinth::configurator::Profile>& configured) {
  ProfileResolution r;
  r.Preference = trimSpace(preference);
  r.Env = trimSpace(env);
  r.Default = kDefaultProfile;

  const std::array<prefs::ProfileSource, 3> sources = {ProfileSource::Preference, ProfileSource::Environment,
                                                       ProfileSource::Default};
  const std::array<std::string, 3> labels = {sources[0].Description(), sources[1].Description(),
                                             sources[2].Description()};
  // These views point into r's own strings, so Preference, Env and Default must not change until
  // the winner has been copied into r.Name.
  const std::array<std::string_view, 3> values = {r.Preference, r.Env, r.Default};
  std::array<Candidate, 3> chain;
  // The arrays share one index. With an empty preference and env "ci", the winner is 1, which
  // selects "ci", Environment and its label. The default is never empty, so some candidate always
  // has a value.
  for (std::size_t i = 0; i < chain.size(); ++i) chain[i] = Candidate{values[i], labels[i]};

  ChainOutcome outcome = walkCandidates(chain);
  r.Name = values[outcome.winner];
  r.Source = sources[outcome.winner];
  r.SourceLabel = labels[outcome.winner];
  r.Overridden = std::move(outcome.overridden);
  r.Available = availableProfiles(configured, r.Name);
  return r;
}

std::string resolveProfileName(std::string_view preference, std::string_view env) {
  if (auto p = trimSpace(preference); !p.empty()) return std::string(p);
  if (auto e = trimSpace(env); !e.empty()) return std::string(e);
  return std::string(kDefaultProfile);
}

base::Error ValidateProfile(std::string_view name) {
  // The first character must be a letter or digit, so ".hidden" fails, while the starred second
  // class lets a one-character name pass.
  static const std::regex shape("^[A-Za-z0-9][A-Za-z0-9._-]*$");
  const std::string_view trimmed = trimSpace(name);
  if (trimmed.empty()) return {};
  // Counted in bytes after trimming. Checking it first also means the regex never runs on more
  // than 128 bytes.
  if (trimmed.size() > 128) return base::newError("that profile name is too long");
  if (!std::regex_match(trimmed.begin(), trimmed.end(), shape)) {
    return base::newError("a profile name looks like {}, using letters, digits, hyphens, dots and underscores",
                          base::quote("default"));
  }
  return {};
}

}  // namespace desktop::prefs
