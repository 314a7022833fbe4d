// A stand-in for the window program in the window host's tests: it speaks
// the window protocol over the socket, without a toolkit, and acts as
// FAKE_WINDOW_MODE says:
//   calls         sends broken and good calls; reports each reply it gets by
//                 calling t/fake.Session.Got with it
//   die-mid-call  starts t/fake.Session.Slow, then exits with status 3
//   ignore-quit   does not end when asked
//   eager         sends a call right behind its hello, without waiting
//   hostile       sends calls nested to the limit and past it, a flood of
//                 empty lines and a call too long once written as ASCII,
//                 each followed by a good call; reports replies as "calls"
//   environment   reports the names of its FERNHOLLOW_ variables through
//                 t/fake.Session.Got
//   exit-at-once  exits with status 1 before its hello, as a window program
//                 that cannot open the display does
//   no-hello      exits with status 127 before its hello, as a program that
//                 misses a library does
//   keep-clipboard  asked to end, says it keeps the clipboard, closes the
//                 socket and lives on for 2.5 s
//   late-call     calls t/fake.Session.Late with FAKE_WINDOW_TAG under id 1,
//                 the id every process of this mode uses; reports replies
//   close-socket  closes its socket after the hello and lives on unheard
//   close-button  says its window was asked to close, as a window manager's
//                 close button makes it do
//   never-read    asks t/fake.Session.Big for answers that pass what the
//                 other side queues for it, and never reads again
// FAKE_WINDOW_VERSION overrides the protocol version of its hello.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "apps/desktop/shell/gtk/message_channel.h"

namespace {

using desktop::shell::json;
namespace windowproto = desktop::shell::windowproto;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

// A call of Echo whose one argument nests `levels` arrays deep.
std::string deepCall(std::uint64_t id, std::size_t levels) {
  return R"({"type":"call","id":)" + std::to_string(id) + R"(,"name":"t/fake.Session.Echo","args":[)" +
         std::string(levels, '[') + std::string(levels, ']') + "]}\n";
}

// Writes all of it past the channel (whose socket is non-blocking).
void sendRaw(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
    } else {
      return;
    }
  }
}

// The hostile lines, in order; the host answers each call by its id.
void sendHostileLines(int fd) {
  // The envelope and the argument list are two levels.
  sendRaw(fd, deepCall(1, 62));     // 64 levels: served
  sendRaw(fd, deepCall(2, 63));     // 65: refused
  sendRaw(fd, deepCall(3, 99998));  // 100,000: refused
  sendRaw(fd, std::string(64 * 1024, '\n'));
  std::string accents;
  for (int i = 0; i < 1600000; ++i) accents += "\xc3\xa9";
  sendRaw(fd, windowproto::encode(json{{"type", "call"}, {"id", 4}, {"name", "t/fake.Session.Echo"}, {"args", {accents}}}));
  sendRaw(fd, windowproto::encode(json{{"type", "call"}, {"id", 5}, {"name", "t/fake.Session.Echo"}, {"args", {"after"}}}));
}

// Calls whose answers together are 72 MiB, more than the other side queues
// for a peer; then it neither reads nor ends until it is killed.
[[noreturn]] void sendAndStopReading(int fd) {
  for (std::uint64_t id = 1; id <= 9; ++id) {
    sendRaw(
        fd,
        windowproto::encode(json{
            {"type", "call"}, {"id", id}, {"name", "t/fake.Session.Big"}, {"args", {8u << 20}}}));
  }
  ::sleep(60);
  ::_exit(0);
}

int main() {
  const std::string fdText = env(windowproto::kSocketVariable);
  if (fdText.empty()) return 2;
  const int fd = std::atoi(fdText.c_str());
  const std::string mode = env("FAKE_WINDOW_MODE");
  if (mode == "exit-at-once") return 1;
  if (mode == "no-hello") return 127;
  if (mode == "calls") {
    // Lines the other side must skip without losing the connection.
    const std::string junk = "not json\n{\"type\":5}\n[1]\n";
    (void)::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  desktop::shell::gtk::MessageChannel* channelPtr = nullptr;
  std::uint64_t nextReport = 1000;
  desktop::shell::gtk::MessageChannel channel(
      fd,
      [&](json message) {
        const std::string_view type = windowproto::typeOf(message);
        if (type == "hello") {
          if (mode == "calls") {
            channelPtr->send(json{{"type", "call"}, {"name", "t/fake.Session.Echo"}});  // no id: dropped
            channelPtr->send(json{{"type", "call"}, {"id", 1}, {"name", "t/fake.Session.Echo"}, {"args", {{"a", 1}}}});
            channelPtr->send(json{{"type", "what"}});
            channelPtr->send(json{{"type", "call"}, {"id", 2}, {"name", "t/fake.Session.Echo"}, {"args", {"hi"}}});
            channelPtr->send(json{{"type", "call"}, {"id", 3}, {"name", "t/fake.Session.Missing"}});
          } else if (mode == "hostile") {
            channelPtr->flush(std::chrono::milliseconds(1000));
            sendHostileLines(fd);
          } else if (mode == "environment") {
            json names = json::array();
            for (char** entry = environ; *entry != nullptr; ++entry) {
              const std::string_view text = *entry;
              if (text.starts_with("FERNHOLLOW_")) names.push_back(text.substr(0, text.find('=')));
            }
            channelPtr->send(json{{"type", "call"}, {"id", nextReport++}, {"name", "t/fake.Session.Got"}, {"args", {names}}});
          } else if (mode == "late-call") {
            channelPtr->send(json{{"type", "call"},
                                  {"id", 1},
                                  {"name", "t/fake.Session.Late"},
                                  {"args", {env("FAKE_WINDOW_TAG")}}});
          } else if (mode == "close-button") {
            channelPtr->send(json{{"type", "closing"}});
          } else if (mode == "close-socket") {
            channelPtr->close();
            g_timeout_add(
                60000, [](gpointer) -> gboolean { ::_exit(0); }, nullptr);
          } else if (mode == "never-read") {
            channelPtr->flush(std::chrono::milliseconds(1000));
            sendAndStopReading(fd);
          } else if (mode == "die-mid-call") {
            channelPtr->send(json{{"type", "call"}, {"id", 1}, {"name", "t/fake.Session.Slow"}});
            channelPtr->flush(std::chrono::milliseconds(1000));
            g_timeout_add(300, [](gpointer) -> gboolean { ::_exit(3); }, nullptr);
          }
        } else if (type == "reply" && message["id"].get<std::uint64_t>() < 1000) {
          // A reply nested to the limit would pass it inside a call: those
          // are reported as text.
          const json report = mode == "hostile" ? json(message.dump()) : message;
          channelPtr->send(json{{"type", "call"}, {"id", nextReport++}, {"name", "t/fake.Session.Got"}, {"args", {report}}});
        } else if (type == "quit" && mode == "keep-clipboard") {
          channelPtr->send(json{{"type", "keepingClipboard"}});
          channelPtr->flush(std::chrono::milliseconds(1000));
          channelPtr->close();
          g_timeout_add(2500, [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
          }, loop);
        } else if (type == "quit" && mode != "ignore-quit") {
          g_main_loop_quit(loop);
        }
      },
      [&](const std::string&) { g_main_loop_quit(loop); });
  channelPtr = &channel;
  const std::string version = env("FAKE_WINDOW_VERSION");
  channel.send(json{{"type", "hello"}, {"version", version.empty() ? windowproto::kVersion : std::atoi(version.c_str())}});
  if (mode == "eager") channel.send(json{{"type", "call"}, {"id", 1}, {"name", "t/fake.Session.Echo"}, {"args", {"eager"}}});
  g_main_loop_run(loop);
  channel.flush(std::chrono::milliseconds(1000));
  g_main_loop_unref(loop);
  return 0;
}
