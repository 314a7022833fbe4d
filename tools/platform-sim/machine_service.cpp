/*
 * Answers a machine operation by casting the input to its record type, calling the account for the
 * given region, and moving the result into a new output record. Errors from the account are passed
 * on unchanged. A null result is no error: it marks a resource or operation that has no branch
 * here.
 */
#include "tools/platform-sim/machine_service.h"

#include "tools/platform-sim/reply.h"

namespace platformsim {

base::Result<std::shared_ptr<tamberly::client::Struct>> machineOperation(Account& account, std::string_view region,
                                                                         std::string_view resource,
                                                                         std::string_view operation,
                                                                         const tamberly::client::Struct& input) {
  if (resource == "Service") {
    if (operation != "Get" && operation != "Activate") return nullptr;
    // Activation keeps no state for this service: Activate answers an empty record and Get reports
    // true whether or not it was called.
    if (operation == "Activate") {
      marlet::ServiceActivateOutput o = marlet::NewServiceActivateOutput();
      return out(std::move(o));
    }
    marlet::ServiceGetOutput o = marlet::NewServiceGetOutput();
    o.Activated = true;
    return out(std::move(o));
  }
  if (resource != "Machine") return nullptr;
  if (operation == "List") {
    marlet::MachineListOutput o = marlet::NewMachineListOutput();
    for (marlet::Machine& m : account.list(region)) o.Machines.emplace_back(std::move(m));
    return out(std::move(o));
  }
  if (operation == "Get") {
    // A reference cast throws std::bad_cast on a mismatch, so the input must have been decoded for
    // the same operation.
    const auto& in = dynamic_cast<const marlet::MachineGetInput&>(input);
    auto m = account.get(region, in.Id);
    if (!m) return base::fail(m.error());
    marlet::MachineGetOutput o = marlet::NewMachineGetOutput();
    o.Machine = std::move(*m);
    return out(std::move(o));
  }
  if (operation == "Start" || operation == "Stop") {
    // Start and Stop have separate input types, so the cast has to follow the operation name; from
    // here on only the id matters.
    const std::string id = operation == "Start" ? dynamic_cast<const marlet::MachineStartInput&>(input).Id
                                                : dynamic_cast<const marlet::MachineStopInput&>(input).Id;
    auto states = operation == "Start" ? account.start(region, id) : account.stop(region, id);
    if (!states) return base::fail(states.error());
    // The two account calls give the same pair of states, but the answer must have the output type
    // of its own operation, so the paths part again here.
    if (operation == "Start") {
      marlet::MachineStartOutput o = marlet::NewMachineStartOutput();
      o.PreviousState = states->previous;
      o.CurrentState = states->current;
      return out(std::move(o));
    }
    marlet::MachineStopOutput o = marlet::NewMachineStopOutput();
    o.PreviousState = states->previous;
    o.CurrentState = states->current;
    return out(std::move(o));
  }
  if (operation == "HoldIdle") {
    const auto& in = dynamic_cast<const marlet::MachineHoldIdleInput&>(input);
    auto hold = account.holdIdle(region, in.Id, in.Minutes);
    if (!hold) return base::fail(hold.error());
    marlet::MachineHoldIdleOutput o = marlet::NewMachineHoldIdleOutput();
    o.Hold = std::move(*hold);
    return out(std::move(o));
  }
  if (operation == "ReleaseIdleHold") {
    const auto& in = dynamic_cast<const marlet::MachineReleaseIdleHoldInput&>(input);
    // Here an error that tests true means failure. Success carries no data, so the output record
    // stays as created.
    if (base::Error err = account.releaseIdleHold(region, in.Id)) return base::fail(err);
    return out(marlet::NewMachineReleaseIdleHoldOutput());
  }
  return nullptr;
}

}  // namespace platformsim
