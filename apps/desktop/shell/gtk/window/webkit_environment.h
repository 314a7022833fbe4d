// Variables the window process sets for WebKit: read by WebKit and
// JavaScriptCore here and inherited by their web and network processes, but
// not meant for other programs this process starts (a link opened in the
// user's browser, which may itself be WebKit).
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace desktop::shell::gtk {

class WebKitEnvironment {
 public:
  // Sets the variable unless the user already set it (their value is kept,
  // and passed on to everything as before); true when it set it.
  bool set(const char* name, const char* value);
  // A launch context whose programs see the environment without the
  // variables set here. The caller owns it.
  GAppLaunchContext* newLaunchContext() const;

 private:
  std::vector<std::string> own_;
};

}  // namespace desktop::shell::gtk
