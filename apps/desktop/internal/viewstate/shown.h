// What the page was last answered by the services it draws from: the
// machine list with the time it was read (and the failure of a read after
// it), the issue snapshot, the pending update and the signing status. A page
// loaded afresh draws them in its first frame, so a window made again looks
// like the one the user closed before any service has answered. Kept in
// memory only: a new run of the program starts with nothing shown.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/internal/fleet/machine.h"
#include "pkg/base/time.h"

namespace desktop::viewstate {

// One per program. Every method may be called from any thread.
class Shown {
 public:
  // A machine read answered with `machines` at `at`; a failure recorded
  // before it is forgotten.
  void listed(std::vector<fleet::Machine> machines, const base::Time& at);
  // A machine read failed with `error`; the last list stays.
  void listFailed(std::string error);
  // The local reads' answers as the page got them (update and status may be null).
  void issues(nlohmann::ordered_json snapshot);
  void update(nlohmann::ordered_json notice);
  void status(nlohmann::ordered_json status);

  // {"machines": [...], "machinesReadAt": RFC 3339, "machinesError",
  // "issues", "update", "status"}: each key only once its read has answered
  // ("machinesError" only while the last machine read failed); {} at first.
  nlohmann::ordered_json toJSON() const;

 private:
  // Sets one of the fields below under the lock.
  template <class T, class V>
  void record(T& field, V value);

  mutable std::mutex mu_;
  // Shared with a toJSON running outside the lock; never changed in place.
  std::shared_ptr<const std::vector<fleet::Machine>> machines_;
  base::Time readAt_;
  std::string error_;
  std::optional<nlohmann::ordered_json> issues_;
  std::optional<nlohmann::ordered_json> update_;
  std::optional<nlohmann::ordered_json> status_;
};

}  // namespace desktop::viewstate
