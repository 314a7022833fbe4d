// The issue record sent to the page and the notifier, and the identity of
// one occurrence of an issue.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/base/time.h"
#include "pkg/clients/quillard-sdk/types.h"

namespace desktop::issues {

// The issue type that warns of an idle auto-stop.
inline constexpr std::string_view kMachineStoppingSoon = "machine-stopping-soon";

// One occurrence of an issue: equal when both fields are.
struct Key {
  std::string ID;
  std::int32_t Occurrence = 0;

  friend bool operator==(const Key&, const Key&) = default;
  friend auto operator<=>(const Key&, const Key&) = default;
};

struct Issue {
  std::string ID;
  std::string Type;
  std::string Title;
  std::string Message;
  std::string Severity;
  std::string TargetFRN;
  std::string TargetLabel;
  std::string MachineID;  // empty when the target is not a machine
  std::int32_t Occurrence = 0;
  base::Time LastOccurrenceAt;
  bool Acked = false;
  bool CanHold = false;  // may be answered with a hold on MachineID

  Key NotifyKey() const { return Key{ID, Occurrence}; }

  // The page's JSON object, keys in this order: id, type, title, message,
  // severity, targetFRN, targetLabel, machineId, occurrence,
  // lastOccurrenceAt, acked, canHold; message to machineId are left out when
  // empty.
  nlohmann::ordered_json toJSON() const;

  friend bool operator==(const Issue&, const Issue&) = default;
};

// The machine id inside "marlet:Machine(<id>)", unchanged; empty for any
// other text, an empty id, or an id holding "(" or ")". Pure; any thread.
std::string MachineIDFromFRN(std::string_view frn);

// The record for the page from the service's issue: Acked when "acked" is
// present at all, MachineID from the target, CanHold for a
// "machine-stopping-soon" issue on a machine. Pure; any thread.
Issue NewIssue(const quillard::Issue& in);

}  // namespace desktop::issues
