/*
 * Turns the sessions into operations the page can call. A builder here fills a shell::Service with
 * named lambdas that hold references to its session; a lambda calls the session, gives its answer
 * back for the page and passes a failure on as an error. The reads the page draws from also put
 * their answer into the one `shown` record before returning it, and viewStateService hands that
 * record to a page loaded later. An operation's full name joins the package path, "Session" and
 * its own name, so changing one of these breaks the page's calls.
 */
#include "apps/desktop/main/bound_services.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/base/time.h"

namespace desktop::app {

namespace {

using shell::json;
using shell::op;

// "fleet" gives "fernhollow/desktop/internal/fleet"; the registered name goes on with
// ".Session.Machines" and the like.
std::string packagePath(std::string_view package) {
  return std::string(kModulePath) + "/internal/" + std::string(package);
}

}  // namespace

json attemptJSON(const profileclient::Attempt& attempt) {
  return json{{"identity", {{"region", attempt.Identity.Region}, {"profile", attempt.Identity.Profile}}},
              {"made", attempt.Made},
              {"refused", attempt.Refused}};
}

shell::Service fleetService(fleet::Session& session, viewstate::Shown& shown) {
  shell::Service s{packagePath("fleet"), "Session", {}};
  s.operations.emplace_back("Machines", op<>([&session, &shown](const base::Context& ctx) -> base::Result<json> {
                              auto machines = session.Machines(ctx);
                              if (!machines) {
                                // The failure is recorded as well as returned, so a page loaded
                                // next can show it beside the last list that was read.
                                shown.listFailed(machines.error().message());
                                return base::fail(machines.error());
                              }
                              // Made an array from the start, so that no machines go to the page
                              // as [] and not as null.
                              json list = json::array();
                              for (const fleet::Machine& m : *machines) list.push_back(m.toJSON());
                              // The machines are moved away here, so this has to follow the loop
                              // that reads them.
                              shown.listed(std::move(*machines), base::Time::now());
                              return list;
                            }));
  s.operations.emplace_back("Start", op<std::string>([&session](const base::Context& ctx, const std::string& id) {
                              return session.Start(ctx, id);
                            }));
  s.operations.emplace_back("Stop", op<std::string>([&session](const base::Context& ctx, const std::string& id) {
                              return session.Stop(ctx, id);
                            }));
  s.operations.emplace_back(
      "Hold", op<std::string, std::int64_t>(
                  [&session](const base::Context& ctx, const std::string& id, std::int64_t minutes) -> base::Result<json> {
                    auto hold = session.Hold(ctx, id, minutes);
                    if (!hold) return base::fail(hold.error());
                    // Two layers: the result says whether the call worked, the optional inside it
                    // whether a hold was placed. A call that worked without a hold answers null,
                    // not an error.
                    return *hold ? (*hold)->toJSON() : json(nullptr);
                  }));
  s.operations.emplace_back("ReleaseHold", op<std::string>([&session](const base::Context& ctx, const std::string& id) {
                              return session.ReleaseHold(ctx, id);
                            }));
  s.operations.emplace_back("LastFailure", op<>([&session] { return base::Result<json>(session.LastFailure().toJSON()); }));
  s.operations.emplace_back("LastAttempt", op<>([&session] { return base::Result<json>(attemptJSON(session.LastAttempt())); }));
  return s;
}

shell::Service issuesService(const issues::Session& session, viewstate::Shown& shown) {
  shell::Service s{packagePath("issues"), "Session", {}};
  s.operations.emplace_back("Issues", op<>([&session, &shown] {
                              json snapshot = session.Issues().toJSON();
                              // Recorded before the move below, which would leave nothing to
                              // record.
                              shown.issues(snapshot);
                              return base::Result<json>(std::move(snapshot));
                            }));
  return s;
}

shell::Service updateNoticeService(const updatenotice::Session& session, viewstate::Shown& shown) {
  shell::Service s{packagePath("updatenotice"), "Session", {}};
  s.operations.emplace_back("PendingUpdate", op<>([&session, &shown] {
                              const std::optional<updatenotice::Notice> notice = session.PendingUpdate();
                              // Null is recorded like a notice, so `shown` follows the latest
                              // answer.
                              json answer = notice ? json(*notice) : json(nullptr);
                              shown.update(answer);
                              return base::Result<json>(std::move(answer));
                            }));
  s.operations.emplace_back("RestartForUpdate", op<>([&session]() -> base::Error {
                              session.RestartForUpdate();
                              // An empty error means success, and the page gets null.
                              return {};
                            }));
  return s;
}

shell::Service prefsService(const prefs::Session& session, viewstate::Shown& shown) {
  shell::Service s{packagePath("prefs"), "Session", {}};
  s.operations.emplace_back("Status", op<>([&session, &shown] {
                              json status = session.Status().toJSON();
                              shown.status(status);
                              return base::Result<json>(std::move(status));
                            }));
  s.operations.emplace_back("Diagnostics",
                            op<>([&session] { return base::Result<json>(session.Diagnostics().toJSON()); }));
  // A refused choice is not a failed call: it comes back in the answer, under "error". Neither
  // setter touches `shown`; the recorded status changes with the next Status read.
  s.operations.emplace_back("SetRegion", op<std::string>([&session](const std::string& region) {
                              return base::Result<json>(session.SetRegion(region).toJSON());
                            }));
  s.operations.emplace_back("SetProfile", op<std::string>([&session](const std::string& name) {
                              return base::Result<json>(session.SetProfile(name).toJSON());
                            }));
  return s;
}

shell::Service autostartService(autostart::Session& session) {
  shell::Service s{packagePath("autostart"), "Session", {}};
  s.operations.emplace_back("Enabled", op<>([&session]() -> base::Result<json> {
                              auto enabled = session.Enabled();
                              if (!enabled) return base::fail(enabled.error());
                              return json(*enabled);
                            }));
  s.operations.emplace_back("SetEnabled", op<bool>([&session](bool enabled) -> base::Result<json> {
                              // The answer is what the session reports after the change, not an
                              // echo of the argument.
                              auto now = session.SetEnabled(enabled);
                              if (!now) return base::fail(now.error());
                              return json(*now);
                            }));
  return s;
}

shell::Service viewStateService(viewstate::Store& store, const viewstate::Shown& shown) {
  // Named "Session" like the others, although a Store stands behind it; the page's names depend on
  // this text.
  shell::Service s{packagePath("viewstate"), "Session", {}};
  s.operations.emplace_back("Get", op<>([&store] { return base::Result<json>(json(store.get())); }));
  // Any JSON value gets through op<json>, so it is the store that refuses one that is not an
  // object. The conversion to nlohmann::json keeps the values but not the order of the keys.
  s.operations.emplace_back("Set", op<json>([&store](const json& state) -> base::Error {
                              return store.set(nlohmann::json(state));
                            }));
  s.operations.emplace_back("Shown", op<>([&shown] { return base::Result<json>(shown.toJSON()); }));
  return s;
}

}  // namespace desktop::app
