// Starting the program at login: on Linux through its XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/fernhollow.desktop), on Windows through the
// user's Run value "Fernhollow" (run_at_login.h). The page's Preferences row
// reads and sets it through this session.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "pkg/base/result.h"

namespace desktop::autostart {

class Session {
 public:
  // The entry at `entryPath` (on Windows: the Run value of that name),
  // starting `program` when this session writes it.
  Session(std::filesystem::path entryPath, std::string program);

  // The entry of this user for the running executable, given the user's
  // configuration folder (XDG_CONFIG_HOME when absolute, else ~/.config;
  // not needed on Windows) and the executable's path as the platform layer
  // found them. When either could not be found, every call answers with
  // that error.
  static Session ForThisProgram(const base::Result<std::string>& configDir,
                                const base::Result<std::string>& program);

  // Whether an entry exists that starts the program at login. (Below, the
  // XDG entry's details; the Run value's are in run_at_login.h.) A link at the
  // path is read through, as the desktop reads it. Error when the file
  // exists but cannot be read or is not a regular file (a FIFO is never
  // waited on). Like SetEnabled, first removes the temporary files that an
  // interrupted write left beside the entry.
  base::Result<bool> Enabled() const;

  // Turns starting at login on or off and answers the state read back from
  // the file. On: without a file, writes this program's own entry; with one,
  // sets X-GNOME-Autostart-enabled=true and Hidden=false in it, keeping the
  // user's other lines. Off: removes the file when it is exactly the entry
  // this program writes; a file the user changed keeps its lines and gets
  // X-GNOME-Autostart-enabled=false. Files are replaced atomically. A link
  // at the path is the user's own entry: never replaced, removed or written
  // through, so a change it would need is an error. Errors name the file:
  // "could not write <path>: <cause>". Any thread.
  base::Result<bool> SetEnabled(bool enabled);

 private:
  Session(std::filesystem::path entryPath, std::string program, std::string setupError);

  const std::filesystem::path entryPath_;
  const std::string program_;
  const std::string setupError_;
  // One change at a time: each reads the file, then replaces it.
  mutable std::mutex mu_;
};

}  // namespace desktop::autostart
