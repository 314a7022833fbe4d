// The client kind the fleet client cache holds: the five machine operations
// the program uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/desktop/internal/fleet/hold.h"
#include "apps/desktop/internal/fleet/machine.h"
#include "pkg/base/context.h"
#include "pkg/base/result.h"

namespace desktop::fleet {

// The previous and the current cloud power state of a start or stop answer.
struct PowerChange {
  std::string Previous;
  std::string Current;

  friend bool operator==(const PowerChange&, const PowerChange&) = default;
};

// Every operation passes ctx to the service unchanged and fails with the
// service's problem or the transport's error. Implementations are immutable
// and may be called from any number of threads at once.
class API {
 public:
  virtual ~API() = default;

  // The account's machines in the service's order; empty, never absent.
  virtual base::Result<std::vector<Machine>> Machines(const base::Context& ctx) const = 0;
  virtual base::Result<PowerChange> Start(const base::Context& ctx, const std::string& id) const = 0;
  virtual base::Result<PowerChange> Stop(const base::Context& ctx, const std::string& id) const = 0;
  // The hold the service placed (it may shorten the minutes), or none when
  // its answer carried none.
  virtual base::Result<std::optional<PlacedHold>> Hold(const base::Context& ctx, const std::string& id,
                                                       std::int64_t minutes) const = 0;
  virtual base::Result<void> ReleaseHold(const base::Context& ctx, const std::string& id) const = 0;
};

}  // namespace desktop::fleet
