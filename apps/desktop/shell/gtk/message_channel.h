// One end of the socket between the main process and the window process, on
// the thread-default GLib main context: messages are read as they arrive and
// written when the socket takes them, so neither side ever blocks on the other.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "apps/desktop/shell/message_stream.h"

namespace desktop::shell::gtk {

class MessageChannel {
 public:
  static constexpr std::size_t kMaxQueuedBytes = MessageStream::kMaxQueuedBytes;

  using OnMessage = std::function<void(json message)>;
  // The connection ended (the peer closed it, a read or write failed, or the
  // stream broke); called once, never after close() or the destructor.
  using OnClosed = std::function<void(const std::string& why)>;

  // Takes ownership of fd (a connected stream socket) and makes it
  // non-blocking; a queue of more than maxQueuedBytes closes it.
  MessageChannel(int fd, OnMessage onMessage, OnClosed onClosed,
                 std::size_t maxQueuedBytes = kMaxQueuedBytes);
  ~MessageChannel();
  MessageChannel(const MessageChannel&) = delete;
  MessageChannel& operator=(const MessageChannel&) = delete;

  // Queues a message; dropped when the channel is closed. False, with
  // nothing queued, when its line is longer than the other side reads
  // (windowproto::kMaxMessageBytes). The callbacks may destroy the channel:
  // call nothing on it after they ran.
  bool send(const json& message);
  bool isOpen() const { return fd_ >= 0; }
  // Bytes queued that the socket has not taken yet.
  std::size_t queuedBytes() const { return stream_.queuedBytes(); }
  // Closes without calling OnClosed.
  void close();
  // Writes what is queued, waiting at most `timeout` (for exit paths).
  void flush(std::chrono::milliseconds timeout);

 private:
  static gboolean onReadable(gint fd, GIOCondition condition, gpointer self);
  static gboolean onWritable(gint fd, GIOCondition condition, gpointer self);
  // Writes as much as the socket takes; false when the write failed (closed).
  bool writeSome();
  void fail(const std::string& why);

  int fd_ = -1;
  guint readSource_ = 0;
  guint writeSource_ = 0;
  MessageStream stream_;
  OnMessage onMessage_;
  OnClosed onClosed_;
  // Expires with the object: callbacks that destroyed it are noticed.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace desktop::shell::gtk
