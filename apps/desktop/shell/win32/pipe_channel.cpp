/*
 * Carries JSON messages over two blocking pipe handles with a detached thread for each direction,
 * while parsing and callbacks run on the UI thread through the poster. The reader posts one chunk
 * and waits until it is handled; the writer takes whatever send() has queued. Both threads share
 * ownership of the Shared block, so it can outlive the channel, and its mutex guards what they
 * exchange with close(), send() and flush(). Closing sets a flag and cancels blocked calls, but
 * does not wait for the threads.
 */
#include "apps/desktop/shell/win32/pipe_channel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "apps/desktop/shell/win32/windows_error.h"

namespace desktop::shell::win32 {

namespace {

std::atomic<int> gLiveThreads{0};

constexpr DWORD kReadChunk = 64 * 1024;

}  // namespace

struct PipeChannel::Shared {
  std::mutex mu;
  std::condition_variable cv;
  HANDLE read = nullptr;   // owned by the reader thread once it runs
  HANDLE write = nullptr;  // owned by the writer thread once it runs
  // Each thread's own handle, for CancelSynchronousIo; closed by the thread.
  HANDLE readerThread = nullptr;
  HANDLE writerThread = nullptr;
  std::string pending;         // handed to the writer, not taken yet
  std::size_t inTransit = 0;   // pending and what the writer is writing
  bool chunkOut = false;       // bytes read and not yet handled on the UI thread
  bool closing = false;
  bool broken = false;         // a pipe call failed
};

namespace {

HANDLE ownThreadHandle() {
  HANDLE h = nullptr;
  // GetCurrentThread gives a pseudo-handle that means whichever thread uses it, so close() needs a
  // real duplicate; CancelSynchronousIo requires the THREAD_TERMINATE right.
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &h, THREAD_TERMINATE, FALSE, 0);
  return h;
}

}  // namespace

PipeChannel::PipeChannel(HANDLE read, HANDLE write, UiPoster post, OnMessage onMessage, OnClosed onClosed,
                         std::size_t maxQueuedBytes)
    : shared_(std::make_shared<Shared>()),
      post_(std::move(post)),
      stream_(maxQueuedBytes),
      onMessage_(std::move(onMessage)),
      onClosed_(std::move(onClosed)) {
  shared_->read = read;
  shared_->write = write;
  const std::weak_ptr<int> alive = alive_;
  // Called with the mutex held, so the poster must queue the work and not run it inline: fail()
  // reaches close(), which locks the same mutex. The alive_ token is tested before `this` is
  // touched, since the channel may be gone by then.
  const auto failLater = [post = post_, alive, this](std::string why) {
    post([alive, this, why = std::move(why)] {
      if (!alive.expired()) fail(why);
    });
  };

  ++gLiveThreads;
  std::thread([shared = shared_, failLater, post = post_, alive, this] {
    {
      std::lock_guard lock(shared->mu);
      shared->readerThread = ownThreadHandle();
    }
    std::string buffer(kReadChunk, '\0');
    for (;;) {
      {
        std::lock_guard lock(shared->mu);
        if (shared->closing) break;
      }
      DWORD n = 0;
      if (!ReadFile(shared->read, buffer.data(), kReadChunk, &n, nullptr)) {
        const DWORD error = GetLastError();
        std::lock_guard lock(shared->mu);
        shared->broken = true;
        if (!shared->closing) {
          failLater(error == ERROR_BROKEN_PIPE ? std::string("the other process closed the connection")
                                               : "read failed: " + windowsErrorText(error));
        }
        break;
      }
      // A zero-byte read is not the end of the stream; a closed pipe shows up as a failed
      // ReadFile.
      if (n == 0) continue;
      std::unique_lock lock(shared->mu);
      // The reader goes on only once the UI thread has handled this chunk or the channel closes,
      // so a slow UI leaves at most 64 KiB waiting here and the rest in the pipe.
      shared->chunkOut = true;
      post([alive, this, shared, bytes = buffer.substr(0, n)] {
        if (!alive.expired()) deliver(bytes);
        std::lock_guard lock(shared->mu);
        shared->chunkOut = false;
        shared->cv.notify_all();
      });
      shared->cv.wait(lock, [&] { return !shared->chunkOut || shared->closing; });
    }
    // Handles are closed and nulled under the mutex, so close() never cancels through a handle
    // already closed.
    std::lock_guard lock(shared->mu);
    CloseHandle(std::exchange(shared->read, nullptr));
    CloseHandle(std::exchange(shared->readerThread, nullptr));
    --gLiveThreads;
  }).detach();

  ++gLiveThreads;
  std::thread([shared = shared_, failLater] {
    std::unique_lock lock(shared->mu);
    shared->writerThread = ownThreadHandle();
    for (;;) {
      shared->cv.wait(lock, [&] { return shared->closing || !shared->pending.empty(); });
      if (shared->closing) break;
      // The bytes leave pending but stay in inTransit until the write ends, so flush() and the
      // queue limit still count them.
      const std::string bytes = std::exchange(shared->pending, {});
      lock.unlock();
      std::size_t done = 0;
      DWORD error = 0;
      while (done < bytes.size()) {
        DWORD n = 0;
        // At most 1 MiB a call: 2.5 MiB is asked for as 1, 1 and 0.5 when each write is taken
        // whole.
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        if (!WriteFile(shared->write, bytes.data() + done, ask, &n, nullptr)) {
          error = GetLastError();
          break;
        }
        done += n;
      }
      lock.lock();
      shared->inTransit -= bytes.size();
      shared->cv.notify_all();
      if (done < bytes.size()) {
        shared->broken = true;
        if (!shared->closing) {
          failLater(error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA
                        ? std::string("the other process closed the connection")
                        : "write failed: " + windowsErrorText(error));
        }
        break;
      }
    }
    CloseHandle(std::exchange(shared->write, nullptr));
    CloseHandle(std::exchange(shared->writerThread, nullptr));
    --gLiveThreads;
  }).detach();
}

PipeChannel::~PipeChannel() { close(); }

int PipeChannel::liveThreads() { return gLiveThreads.load(); }

std::size_t PipeChannel::queuedBytes() const {
  std::lock_guard lock(shared_->mu);
  return shared_->inTransit + stream_.queuedBytes();
}

void PipeChannel::close() {
  if (!open_) return;
  open_ = false;
  stream_.clearOutgoing();
  std::lock_guard lock(shared_->mu);
  shared_->closing = true;
  shared_->pending.clear();
  // A thread blocked in its pipe call ends now; one that is not is woken
  // by the notify or ends at its next check.
  for (HANDLE thread : {shared_->readerThread, shared_->writerThread}) {
    if (thread != nullptr) CancelSynchronousIo(thread);
  }
  shared_->cv.notify_all();
}

void PipeChannel::fail(const std::string& why) {
  if (!open_) return;
  // Closed first, so a callback that calls send() or close() finds the channel shut and returns at
  // once.
  close();
  if (onClosed_) onClosed_(why);  // may destroy this object
}

bool PipeChannel::send(const json& message) {
  // False is kept for a message that is too large; on a closed channel the message is dropped and
  // the result is true.
  if (!open_) return true;
  std::size_t inTransit = 0;
  {
    std::lock_guard lock(shared_->mu);
    inTransit = shared_->inTransit;
  }
  switch (stream_.queue(message, inTransit)) {
    case MessageStream::Queued::TooLarge:
      return false;
    case MessageStream::Queued::OverLimit:
      fail("the other process stopped reading");
      return true;
    case MessageStream::Queued::Yes:
      break;
  }
  std::string& out = stream_.outgoing();
  std::lock_guard lock(shared_->mu);
  shared_->inTransit += out.size();
  shared_->pending += out;
  out.clear();
  shared_->cv.notify_all();
  return true;
}

void PipeChannel::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mu);
  // A timeout, a close and a pipe failure end the wait just as a full drain does, and the caller
  // is not told which.
  shared_->cv.wait_for(lock, timeout, [&] { return shared_->inTransit == 0 || shared_->closing || shared_->broken; });
}

void PipeChannel::deliver(const std::string& bytes) {
  if (!open_) return;
  // A message handler may close or destroy the channel, so the last callback tests this local
  // token before it reads open_.
  const std::weak_ptr<int> alive = alive_;
  stream_.deliver(
      bytes,
      [this](json message) {
        if (onMessage_) onMessage_(std::move(message));
      },
      [&alive, this] { return !alive.expired() && open_; });
}

}  // namespace desktop::shell::win32
