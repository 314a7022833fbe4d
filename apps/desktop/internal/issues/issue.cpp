/*
 * Turns a service issue into the page's Issue and writes that as JSON. NewIssue copies the fields
 * first, then takes the machine id from the target name, and from type and id decides whether a
 * hold can be offered. In the JSON, empty optional texts are left out, while the remaining keys
 * are written every time.
 */
#include "apps/desktop/internal/issues/issue.h"

#include <nlohmann/json.hpp>

namespace desktop::issues {
namespace {

constexpr std::string_view kMachinePrefix = "marlet:Machine(";

void putText(nlohmann::ordered_json& out, const char* key, const std::string& value) {
  if (!value.empty()) out[key] = value;
}

}  // namespace

nlohmann::ordered_json Issue::toJSON() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = ID;
  out["type"] = Type;
  out["title"] = Title;
  putText(out, "message", Message);
  putText(out, "severity", Severity);
  putText(out, "targetFRN", TargetFRN);
  putText(out, "targetLabel", TargetLabel);
  putText(out, "machineId", MachineID);
  out["occurrence"] = Occurrence;
  out["lastOccurrenceAt"] = LastOccurrenceAt.toRFC3339();
  out["acked"] = Acked;
  out["canHold"] = CanHold;
  return out;
}

std::string MachineIDFromFRN(std::string_view frn) {
  if (!frn.starts_with(kMachinePrefix) || !frn.ends_with(')')) return {};
  if (frn.size() < kMachinePrefix.size() + 1) return {};
  // For "marlet:Machine(m-web-01)" the sizes are 24 - 15 - 1 = 8, which leaves "m-web-01".
  std::string_view id = frn.substr(kMachinePrefix.size(), frn.size() - kMachinePrefix.size() - 1);
  // An id with a bracket inside is turned down, so nested or joined names give no machine.
  if (id.empty() || id.find_first_of("()") != std::string_view::npos) return {};
  return std::string(id);
}

Issue NewIssue(const quillard::Issue& in) {
  Issue out;
  out.ID = in.Id;
  out.Type = in.IssueType;
  out.Title = in.Title;
  out.Severity = in.Severity.String();
  out.TargetFRN = in.TargetFRN;
  out.TargetLabel = in.TargetLabel;
  out.Occurrence = in.OccurrenceCount;
  out.LastOccurrenceAt = in.LastOccurrenceAt;
  out.Message = in.Message.value_or("");
  out.Acked = static_cast<bool>(in.Acked);
  out.MachineID = MachineIDFromFRN(out.TargetFRN);
  out.CanHold = out.Type == kMachineStoppingSoon && !out.MachineID.empty();
  return out;
}

}  // namespace desktop::issues
