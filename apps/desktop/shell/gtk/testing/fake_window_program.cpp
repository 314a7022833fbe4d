// A stand-in for the window program in the window host's tests: it speaks
// the window protocol over the socket, without a toolkit, and acts as
// FAKE_WINDOW_MODE says:
//   calls         sends broken and good calls; reports each reply it gets by
//                 calling t/fake.Session.Got with it
//   die-mid-call  starts t/fake.Session.Slow, then exits with status 3
//   ignore-quit   does not end when asked
//   eager         sends a call right behind its hello, without waiting
//   keep-clipboard  asked to end, says it keeps the clipboard, closes the
//                 socket and lives on for 2.5 s
// FAKE_WINDOW_VERSION overrides the protocol version of its hello.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "apps/desktop/shell/gtk/message_channel.h"

namespace {

using desktop::shell::json;
namespace windowproto = desktop::shell::windowproto;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main() {
  const std::string fdText = env(windowproto::kSocketVariable);
  if (fdText.empty()) return 2;
  const int fd = std::atoi(fdText.c_str());
  const std::string mode = env("FAKE_WINDOW_MODE");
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
          } else if (mode == "die-mid-call") {
            channelPtr->send(json{{"type", "call"}, {"id", 1}, {"name", "t/fake.Session.Slow"}});
            channelPtr->flush(std::chrono::milliseconds(1000));
            g_timeout_add(300, [](gpointer) -> gboolean { ::_exit(3); }, nullptr);
          }
        } else if (type == "reply" && message["id"].get<std::uint64_t>() < 1000) {
          channelPtr->send(json{{"type", "call"}, {"id", nextReport++}, {"name", "t/fake.Session.Got"}, {"args", {message}}});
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
