// The health channel on Windows: the write end of an anonymous pipe,
// inherited by the started program, its handle's number in the variable.
#include <charconv>
#include <string>

#include "apps/desktop/updates/engine/health.h"
#include "apps/desktop/updates/engine/process_windows.h"
#include "pkg/base/env.h"

namespace desktop::selfupdate {
namespace {

HANDLE channel = nullptr;
SRWLOCK channelLock = SRWLOCK_INIT;

enum class Pipe { Empty, Data, Closed };

Pipe peek(HANDLE readEnd) {
  DWORD available = 0;
  if (!::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) return Pipe::Closed;
  return available > 0 ? Pipe::Data : Pipe::Empty;
}

}  // namespace

void adoptHealthChannel() {
  const auto text = base::env::lookup(kHealthFdVar);
  if (!text) return;
  base::env::unset(kHealthFdVar);
  long long number = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), number);
  if (ec != std::errc() || end != text->data() + text->size() || number <= 0) return;
  const HANDLE h = handleFromNumber(number);
  // Only a pipe is a channel; a handle of anything else is left alone.
  if (::GetFileType(h) != FILE_TYPE_PIPE) return;
  ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  ::AcquireSRWLockExclusive(&channelLock);
  channel = h;
  ::ReleaseSRWLockExclusive(&channelLock);
}

void reportStarted() {
  ::AcquireSRWLockExclusive(&channelLock);
  const HANDLE h = std::exchange(channel, nullptr);
  ::ReleaseSRWLockExclusive(&channelLock);
  if (h == nullptr) return;
  const char up[] = "up\n";
  DWORD written = 0;
  ::WriteFile(h, up, sizeof up - 1, &written, nullptr);
  ::CloseHandle(h);
}

Health awaitHealth(int readFd, pid_t pid, std::chrono::milliseconds limit, int /*stopFd*/) {
  const HANDLE readEnd = handleFromNumber(readFd);
  Handle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Data is a report; a pipe whose writers are all gone is a program that
    // closed the channel (or ended) without one.
    switch (peek(readEnd)) {
      case Pipe::Data:
        return Health::Up;
      case Pipe::Closed:
        return Health::Exited;
      case Pipe::Empty:
        break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Health::Silent;
    // Pipes cannot be waited on: the program's end is, 20 ms at a time.
    const DWORD wait = static_cast<DWORD>(std::min<long long>(left.count(), 20));
    if (!process) {
      ::Sleep(wait);
      continue;
    }
    if (::WaitForSingleObject(process.get(), wait) == WAIT_OBJECT_0) {
      return peek(readEnd) == Pipe::Data ? Health::Up : Health::Exited;
    }
  }
}

}  // namespace desktop::selfupdate
