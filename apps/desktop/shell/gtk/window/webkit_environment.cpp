/*
 * Sets process variables and remembers their names, so launch contexts can drop them again.
 */
#include "apps/desktop/shell/gtk/window/webkit_environment.h"

namespace desktop::shell::gtk {

bool WebKitEnvironment::set(const char* name, const char* value) {
  // Even an empty value counts as the user's and never enters own_.
  if (g_getenv(name) != nullptr) return false;
  g_setenv(name, value, TRUE);
  own_.emplace_back(name);
  return true;
}

GAppLaunchContext* WebKitEnvironment::newLaunchContext() const {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const std::string& name : own_) g_app_launch_context_unsetenv(context, name.c_str());
  return context;
}

}  // namespace desktop::shell::gtk
