// One end of the pipe pair between the main process and a window process:
// a reader thread and a writer thread move the bytes (anonymous pipes have
// no overlapped I/O), and messages and the end reach the owner on its UI
// thread, so neither side ever blocks the other. The reader takes the next
// bytes only once the UI thread has handled the last ones: a peer that
// floods the pipe is held back, not buffered without end.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "apps/desktop/shell/message_stream.h"
#include "apps/desktop/shell/win32/ui_loop.h"

namespace desktop::shell::win32 {

class PipeChannel {
 public:
  static constexpr std::size_t kMaxQueuedBytes = MessageStream::kMaxQueuedBytes;

  using OnMessage = std::function<void(json message)>;
  // The connection ended (the peer closed its end or went away, a read or
  // write failed, or the queue passed its limit); called once, on the UI
  // thread, never after close() or the destructor.
  using OnClosed = std::function<void(const std::string& why)>;

  // Takes ownership of both handles (this side's ends of two anonymous
  // pipes); the callbacks run from `post`'s loop. UI thread.
  PipeChannel(HANDLE read, HANDLE write, UiPoster post, OnMessage onMessage, OnClosed onClosed,
              std::size_t maxQueuedBytes = kMaxQueuedBytes);
  // Closes without calling OnClosed.
  ~PipeChannel();
  PipeChannel(const PipeChannel&) = delete;
  PipeChannel& operator=(const PipeChannel&) = delete;

  // Queues a message; dropped when the channel is closed. False, with
  // nothing queued, when its line is longer than the other side reads. A
  // queue over its limit closes the channel (OnClosed runs at once: call
  // nothing on it after).
  bool send(const json& message);
  bool isOpen() const { return open_; }
  // Bytes queued that the pipe has not taken yet.
  std::size_t queuedBytes() const;
  // Closes without calling OnClosed; the threads end once their pipe
  // calls are cancelled or the pipes break.
  void close();
  // Waits until what is queued is written, at most `timeout` (for exit paths).
  void flush(std::chrono::milliseconds timeout);

  // The channels' threads that have not ended yet, in this process.
  static int liveThreads();

 private:
  struct Shared;
  void fail(const std::string& why);
  void deliver(const std::string& bytes);

  std::shared_ptr<Shared> shared_;
  UiPoster post_;
  MessageStream stream_;
  OnMessage onMessage_;
  OnClosed onClosed_;
  bool open_ = true;
  // Expires with the object: posted callbacks that find it gone do nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace desktop::shell::win32
