// The saving side of the crash test, and the process that runs it, per
// platform (saver_process_unix.cpp forks the test program;
// saver_process_windows.cpp, without fork, starts desktop_prefs_crash_saver.exe
// from the test program's folder).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace desktop::prefs::testing {

// Opens the store, reports 'r', then saves the regions "ljnyc" and
// "us-west-2" in turn until the process is killed, reporting 's' after every
// save. A save that fails ends the process with status 3.
[[noreturn]] void runSaver(const std::function<void(char)>& report);

class SaverProcess {
 public:
  // Starts a process running runSaver with this process's environment;
  // nullptr when it could not be started (`why` says why).
  static std::unique_ptr<SaverProcess> start(std::string* why);
  ~SaverProcess();
  SaverProcess(const SaverProcess&) = delete;
  SaverProcess& operator=(const SaverProcess&) = delete;

  // The next byte it reported; 0 once it has ended.
  char next();
  // Kills it at once (SIGKILL, TerminateProcess) and waits for it to end:
  // "" when the kill ended it, else how it had ended before.
  std::string kill();

  struct Impl;

 private:
  explicit SaverProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace desktop::prefs::testing
