// The four services the page calls through the bridge, named by the
// program's module path: "fernhollow/desktop/internal/fleet.Session.Machines"
// and so on. Each result goes to the page as JSON by the records' keys; an
// absent record goes as null.
#pragma once

#include <string_view>

#include "apps/desktop/internal/autostart/session.h"
#include "apps/desktop/internal/fleet/session.h"
#include "apps/desktop/internal/issues/session.h"
#include "apps/desktop/internal/prefs/session.h"
#include "apps/desktop/internal/updatenotice/session.h"
#include "apps/desktop/internal/viewstate/shown.h"
#include "apps/desktop/internal/viewstate/store.h"
#include "apps/desktop/shell/services.h"

namespace desktop::app {

// Prefixes every bound-operation name; the page uses the same text.
inline constexpr std::string_view kModulePath = "fernhollow/desktop";

// Each service refers to its session, which must outlive the application.
// The reads a page draws from (Machines, Issues, PendingUpdate, Status) also
// record their answers in `shown`, which must outlive it too.
shell::Service fleetService(fleet::Session& session, viewstate::Shown& shown);
shell::Service issuesService(const issues::Session& session, viewstate::Shown& shown);
shell::Service updateNoticeService(const updatenotice::Session& session, viewstate::Shown& shown);
shell::Service prefsService(const prefs::Session& session, viewstate::Shown& shown);
// Starting at login: Enabled → bool, SetEnabled(bool) → the state read back.
shell::Service autostartService(autostart::Session& session);
// What the window showed: Get → the state object ({} at first), Set(object)
// → null, or the store's error when the state is refused; Shown → what the
// page was last answered (viewstate::Shown::toJSON).
shell::Service viewStateService(viewstate::Store& store, const viewstate::Shown& shown);

// The page-facing form of a cache's last build:
// {"identity": {"region", "profile"}, "made", "refused"}.
shell::json attemptJSON(const profileclient::Attempt& attempt);

}  // namespace desktop::app
