// The running copy's end of the single-instance pipe: a thread that serves
// one later start at a time, and the later start's exchange with it.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "apps/desktop/shell/single_instance.h"
#include "pkg/base/error.h"

namespace desktop::shell::win32 {

// How long either side waits for the other's byte.
inline constexpr std::chrono::milliseconds kInstanceExchangeTimeout{2000};

class InstancePipeServer {
 public:
  // Serves `pipeName` on a thread of its own: each well-formed request from
  // a process of this user is answered as taken and, once the start has
  // closed its end, handed to `taken` (on that thread); anything else is
  // refused. The pipe is made as its first instance, open to this user alone
  // and to no remote client; while a process holds the name (an old copy on
  // its way out, or a squatter) the thread tries again every half second.
  InstancePipeServer(std::wstring pipeName, std::function<void(InstanceRequest)> taken);
  // Stops the thread, which ends a connection under way, and closes the pipe.
  ~InstancePipeServer();
  InstancePipeServer(const InstancePipeServer&) = delete;
  InstancePipeServer& operator=(const InstancePipeServer&) = delete;

 private:
  void serve();
  void serveConnected(HANDLE pipe);
  void waitForClose(HANDLE pipe);

  const std::wstring pipeName_;
  const std::function<void(InstanceRequest)> taken_;
  HANDLE stop_;
  std::thread thread_;
};

// No pipe came up within the wait: no copy serves the name.
class NotListening : public base::ErrorNode {
 public:
  std::string message() const override { return "not listening"; }
};

// A later start's request to the copy serving `pipeName`, whose server must
// run as this user. Waits up to `connectLimit` for the pipe (a copy that has
// its mutex but not yet its pipe, or one busy with another start). On
// success gives the server's process, opened for waiting, in `server`.
// Errors: NotListening when no pipe came up, else what failed.
base::Error sendInstanceRequest(const std::wstring& pipeName, InstanceRequest request,
                                std::chrono::milliseconds connectLimit, HANDLE* server);

}  // namespace desktop::shell::win32
