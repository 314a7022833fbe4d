/*
 * Carries JSON messages over a socket, driven by GLib sources on the creating thread's default
 * main context. Outgoing messages queue in stream_ and are written at once as far as the socket
 * takes them; a write watch exists only while bytes remain. Incoming bytes go through the same
 * stream_, which hands messages to onMessage_. Errors and end of file meet in fail(), which closes
 * the channel before telling the owner.
 */
#include "apps/desktop/shell/gtk/message_channel.h"

#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace desktop::shell::gtk {

MessageChannel::MessageChannel(int fd, OnMessage onMessage, OnClosed onClosed,
                               std::size_t maxQueuedBytes)
    : fd_(fd),
      stream_(maxQueuedBytes),
      onMessage_(std::move(onMessage)),
      onClosed_(std::move(onClosed)) {
  // Without this, a full socket would block the main loop inside send() instead of giving EAGAIN.
  g_unix_set_fd_nonblocking(fd_, TRUE, nullptr);
  GSource* source = g_unix_fd_source_new(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&MessageChannel::onReadable)),
                        this, nullptr);
  readSource_ = g_source_attach(source, g_main_context_get_thread_default());
  g_source_unref(source);
}

MessageChannel::~MessageChannel() { close(); }

// Source ids are looked up in the calling thread's default context, so this must run under the
// context the sources were attached to. It can be repeated, drops unsent bytes and does not call
// onClosed_.
void MessageChannel::close() {
  GMainContext* context = g_main_context_get_thread_default();
  for (guint* id : {&readSource_, &writeSource_}) {
    if (*id != 0) {
      if (GSource* s = g_main_context_find_source_by_id(context, *id)) g_source_destroy(s);
      *id = 0;
    }
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  stream_.clearOutgoing();
}

// Closing first makes fd_ negative, so a second failure returns early and onClosed_ is not called
// twice.
void MessageChannel::fail(const std::string& why) {
  if (fd_ < 0) return;
  close();
  if (onClosed_) onClosed_(why);  // may destroy this object
}

// False means only that the message was too large; true does not promise delivery, as a closed
// channel drops the message and still returns true.
bool MessageChannel::send(const json& message) {
  if (fd_ < 0) return true;
  switch (stream_.queue(message)) {
    case MessageStream::Queued::TooLarge:
      return false;
    case MessageStream::Queued::OverLimit:
      fail("the other process stopped reading");
      return true;
    case MessageStream::Queued::Yes:
      break;
  }
  if (writeSource_ != 0) return true;  // the watch writes it when the socket takes more
  // After a failed write onClosed_ may have destroyed this object, so no member is touched.
  if (!writeSome()) return true;
  if (stream_.queuedBytes() != 0) {
    GSource* source = g_unix_fd_source_new(fd_, G_IO_OUT);
    g_source_set_callback(source,
                          reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&MessageChannel::onWritable)), this,
                          nullptr);
    writeSource_ = g_source_attach(source, g_main_context_get_thread_default());
    g_source_unref(source);
  }
  return true;
}

// Returns true when the queue is empty or the socket is full, false after fail(). With 100 bytes
// queued and 60 taken, 40 stay at the front for the next attempt.
bool MessageChannel::writeSome() {
  std::string& out = stream_.outgoing();
  while (!out.empty()) {
    // MSG_NOSIGNAL: a peer that has gone is an error here, not SIGPIPE.
    const ssize_t n = ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      out.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    fail(std::string("write failed: ") + std::strerror(errno));
    return false;
  }
  return true;
}

gboolean MessageChannel::onWritable(gint, GIOCondition, gpointer selfPtr) {
  auto* self = static_cast<MessageChannel*>(selfPtr);
  std::weak_ptr<int> alive = self->alive_;
  if (!self->writeSome()) return G_SOURCE_REMOVE;  // fail() removed the source already
  if (alive.expired()) return G_SOURCE_REMOVE;
  if (self->stream_.queuedBytes() != 0) return G_SOURCE_CONTINUE;
  // Cleared so that the next send() that leaves bytes over attaches a new watch.
  self->writeSource_ = 0;
  return G_SOURCE_REMOVE;
}

gboolean MessageChannel::onReadable(gint fd, GIOCondition, gpointer selfPtr) {
  auto* self = static_cast<MessageChannel*>(selfPtr);
  std::weak_ptr<int> alive = self->alive_;
  char buffer[64 * 1024];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return G_SOURCE_CONTINUE;
  if (n <= 0) {
    // The source is destroyed by fail(); returning CONTINUE keeps GLib from
    // removing an id that is gone already.
    self->readSource_ = 0;
    self->fail(n == 0 ? "the other process closed the connection" : std::string("read failed: ") + std::strerror(errno));
    return G_SOURCE_REMOVE;
  }
  self->stream_.deliver(
      std::string_view(buffer, static_cast<std::size_t>(n)),
      [self](json message) {
        if (self->onMessage_) self->onMessage_(std::move(message));
      },
      [&alive, self] { return !alive.expired() && self->fd_ >= 0; });
  if (alive.expired() || self->fd_ < 0) return G_SOURCE_REMOVE;
  return G_SOURCE_CONTINUE;
}

void MessageChannel::flush(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (fd_ >= 0 && stream_.queuedBytes() != 0) {
    // Each poll gets only what is left of one deadline: with a 200 ms timeout and 150 ms gone, at
    // most 50 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
    if (!writeSome()) return;
  }
}

}  // namespace desktop::shell::gtk
