/*
 * Chooses the signing region from four candidates: the saved preference, the environment, the
 * profile's own region and the built-in default. ResolveRegion trims them into the result, lets
 * walkCandidates find the winner and the losers, and copies the winning value, source and label
 * back by index. It does not call ValidateRegion, so a region of another shape is passed through
 * as it is.
 */
#include "apps/desktop/internal/prefs/region.h"

#include <nlohmann/json.hpp>

#include <array>
#include <regex>

#include "apps/desktop/internal/prefs/candidates.h"
#include "apps/desktop/internal/prefs/trim.h"
#include "pkg/base/quote.h"

namespace desktop::prefs {

const Source Source::Preference{"preference"};
const Source Source::Environment{"environment"};
const Source Source::Profile{"profile"};
const Source Source::Default{"default"};

std::string Source::Description() const {
  if (*this == Preference) return "Set in Preferences";
  if (*this == Environment) return "FERNHOLLOW_REGION";
  if (*this == Profile) return "The fernhollow CLI profile";
  if (*this == Default) return "Built-in default";
  return "Unknown";
}

nlohmann::ordered_json Resolution::toJSON() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["region"] = Region;
  out["source"] = Source.Value;
  out["sourceLabel"] = SourceLabel;
  out["preference"] = Preference;
  out["env"] = Env;
  out["profile"] = Profile;
  out["default"] = Default;
  out["profileName"] = ProfileName;
  // Set to an array before the loop, since a key that was only pushed to would be missing when
  // nothing lost.
  out["overridden"] = nlohmann::ordered_json::array();
  for (const auto& label : Overridden) out["overridden"].push_back(label);
  return out;
}

void to_json(nlohmann::ordered_json& out, const Resolution& resolution) { out = resolution.toJSON(); }

Resolution ResolveRegion(std::string_view preference, std::string_view env, std::string_view profile,
                         std::string_view profileName) {
  Resolution r;
  r.Preference = trimSpace(preference);
  r.Env = trimSpace(env);
  r.Profile = trimSpace(profile);
  r.Default = kDefaultRegion;
  r.ProfileName = profileName;

  const std::array<prefs::Source, 4> sources = {Source::Preference, Source::Environment, Source::Profile,
                                                Source::Default};
  const std::array<std::string, 4> labels = {sources[0].Description(), sources[1].Description(),
                                             sources[2].Description(), sources[3].Description()};
  // The views refer to strings held in r, so those fields must stay untouched until r.Region has
  // its copy. The order here must match sources, because the winner is an index into both: with
  // only the profile set to "us-west-2", index 2 gives that value and Source::Profile.
  const std::array<std::string_view, 4> values = {r.Preference, r.Env, r.Profile, r.Default};
  std::array<Candidate, 4> chain;
  for (std::size_t i = 0; i < chain.size(); ++i) chain[i] = Candidate{values[i], labels[i]};

  ChainOutcome outcome = walkCandidates(chain);
  r.Region = values[outcome.winner];
  r.Source = sources[outcome.winner];
  r.SourceLabel = labels[outcome.winner];
  r.Overridden = std::move(outcome.overridden);
  return r;
}

base::Error ValidateRegion(std::string_view region) {
  // The optional group lets a single character pass but makes a longer name end in a letter or
  // digit. "us-east-2" matches as "u", "s-east-" and "2"; "ljnyc-" has no valid last character and
  // fails.
  static const std::regex shape("^[a-z0-9]([a-z0-9-]*[a-z0-9])?$");
  const std::string_view trimmed = trimSpace(region);
  if (trimmed.empty()) return {};
  if (trimmed.size() > 63) return base::newError("that region name is too long");
  if (!std::regex_match(trimmed.begin(), trimmed.end(), shape)) {
    return base::newError("a region looks like {} or {}, using lowercase letters, digits and hyphens",
                          base::quote("us-east-2"), base::quote("ljnyc"));
  }
  return {};
}

}  // namespace desktop::prefs
