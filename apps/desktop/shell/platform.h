// Makers of the platform's shell objects. Declared here, defined by the
// backend library CMake links in (gtk/ on Linux), so code that uses the shell
// never names a toolkit.
#pragma once

#include <memory>
#include <string>

#include "apps/desktop/shell/application.h"
#include "apps/desktop/shell/notifications.h"

namespace desktop::shell {

// Makes the application. Call once, on the thread that will run it (the
// process's main thread). Never fails; when the toolkit cannot start (no
// display), windows and tray are inert and run() returns the error.
std::unique_ptr<Application> newApplication(AppSettings settings);

// Makes the desktop notification service for an application of that name
// (the name the desktop shows as the sender). Start it with startup().
std::unique_ptr<NotificationService> newNotificationService(const std::string& appName);

}  // namespace desktop::shell
