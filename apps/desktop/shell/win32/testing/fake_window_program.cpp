// A stand-in for the window program in the Windows window host's tests: it
// speaks the window protocol over its inherited pipe pair, without a web
// view, and acts as FAKE_WINDOW_MODE says (the modes of the Linux stand-in,
// gtk/testing/fake_window_program.cpp, but for the clipboard keeper, which
// Windows does not need):
//   calls         sends broken and good calls; reports each reply it gets by
//                 calling t/fake.Session.Got with it
//   die-mid-call  starts t/fake.Session.Slow, then exits with status 3
//   ignore-quit   does not end when asked
//   eager         sends a call right behind its hello, without waiting
//   hostile       sends calls nested to the limit and past it, a flood of
//                 empty lines and a call too long once written as ASCII,
//                 each followed by a good call; reports replies as "calls"
//   environment   signals the event FAKE_WINDOW_PROBE_HANDLE names (which
//                 it can only when it inherited it), then reports the names
//                 of its FERNHOLLOW_ variables (in any case) through
//                 t/fake.Session.Got
//   exit-at-once  exits with status 1 before its hello, as a window program
//                 whose web view cannot start does
//   no-hello      exits with status 127 before its hello
//   late-call     calls t/fake.Session.Late with FAKE_WINDOW_TAG under id 1,
//                 the id every process of this mode uses; reports replies
//   close-socket  closes its pipes after the hello and lives on unheard
//   close-button  says its window was asked to close
//   steering      reports each message other than a reply or a quit it
//                 gets (its hello first) with its place in the order of
//                 arrival, through t/fake.Session.Got
//   outlive       lives on for 60 s after its connection has ended (only
//                 a job can end it with its main process)
//   never-read    asks t/fake.Session.Big for answers that pass what the
//                 other side queues for it, and never reads again
//   journal       for a real program's test: writes every message it gets,
//                 one JSON line each, to the file FAKE_WINDOW_JOURNAL
//                 names; once the program has said hello, makes the calls
//                 FAKE_WINDOW_CALLS lists ([[name, args], ...]) with ids
//                 from 1, as a page would
// FAKE_WINDOW_VERSION overrides the protocol version of its hello.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <string_view>

#include "apps/desktop/shell/win32/pipe_channel.h"
#include "apps/desktop/shell/win32/window_process.h"
#include "pkg/base/env.h"
#include "pkg/base/utf16.h"

namespace {

using desktop::shell::json;
namespace windowproto = desktop::shell::windowproto;
using desktop::shell::win32::PipeChannel;
using desktop::shell::win32::UiLoop;

// A call of Echo whose one argument nests `levels` arrays deep.
std::string deepCall(std::uint64_t id, std::size_t levels) {
  return R"({"type":"call","id":)" + std::to_string(id) + R"(,"name":"t/fake.Session.Echo","args":[)" +
         std::string(levels, '[') + std::string(levels, ']') + "]}\n";
}

// Writes past the channel, whose writer is idle once flushed.
void sendRaw(HANDLE pipe, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    DWORD n = 0;
    if (!WriteFile(pipe, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr)) return;
    done += n;
  }
}

void sendHostileLines(HANDLE pipe) {
  // The envelope and the argument list are two levels.
  sendRaw(pipe, deepCall(1, 62));     // 64 levels: served
  sendRaw(pipe, deepCall(2, 63));     // 65: refused
  sendRaw(pipe, deepCall(3, 99998));  // 100,000: refused
  sendRaw(pipe, std::string(64 * 1024, '\n'));
  std::string accents;
  for (int i = 0; i < 1600000; ++i) accents += "\xc3\xa9";
  sendRaw(pipe, windowproto::encode(json{{"type", "call"}, {"id", 4}, {"name", "t/fake.Session.Echo"}, {"args", {accents}}}));
  sendRaw(pipe, windowproto::encode(json{{"type", "call"}, {"id", 5}, {"name", "t/fake.Session.Echo"}, {"args", {"after"}}}));
}

// Calls whose answers together are 72 MiB, more than the other side queues
// for a peer; then it neither reads nor ends until it is killed.
[[noreturn]] void sendAndStopReading(HANDLE pipe) {
  for (std::uint64_t id = 1; id <= 9; ++id) {
    sendRaw(pipe, windowproto::encode(json{{"type", "call"}, {"id", id}, {"name", "t/fake.Session.Big"}, {"args", {8u << 20}}}));
  }
  Sleep(60000);
  ExitProcess(0);
}

// The names of the variables that start with "FERNHOLLOW_" in any case.
json ownSettings() {
  json names = json::array();
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; p != nullptr && *p != L'\0'; p += std::wcslen(p) + 1) {
    const std::string entry = base::narrow(p);
    std::string upper = entry.substr(0, 11);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "FERNHOLLOW_") names.push_back(entry.substr(0, entry.find('=')));
  }
  FreeEnvironmentStringsW(block);
  return names;
}

// Signals the event FAKE_WINDOW_PROBE_HANDLE names, if this process has it:
// a handle value open here may be any handle of its own, but only an
// inherited one signals the test's event.
void signalProbe() {
  const std::string text = base::env::get("FAKE_WINDOW_PROBE_HANDLE");
  if (!text.empty()) SetEvent(reinterpret_cast<HANDLE>(std::strtoull(text.c_str(), nullptr, 10)));
}

// One line per message, flushed at once: the test reads the file while
// this process runs and after it is gone.
void journal(const json& message) {
  static std::FILE* file = std::fopen(base::env::get("FAKE_WINDOW_JOURNAL").c_str(), "a");
  if (file == nullptr) return;
  std::fputs((message.dump() + "\n").c_str(), file);
  std::fflush(file);
}

}  // namespace

int main() {
  const auto pipe = desktop::shell::win32::parsePipeHandles(base::env::get(windowproto::kPipeVariable));
  if (!pipe) return 2;
  const auto [readPipe, writePipe] = *pipe;
  const std::string mode = base::env::get("FAKE_WINDOW_MODE");
  if (mode == "exit-at-once") return 1;
  if (mode == "no-hello") return 127;
  if (mode == "calls") {
    // Lines the other side must skip without losing the connection.
    sendRaw(writePipe, "not json\n{\"type\":5}\n[1]\n");
  }
  UiLoop loop;
  PipeChannel* channelPtr = nullptr;
  std::uint64_t nextReport = 1000;
  PipeChannel channel(
      readPipe, writePipe, loop.poster(),
      [&](json message) {
        const std::string_view type = windowproto::typeOf(message);
        if (mode == "journal") journal(message);
        if (mode == "steering" && type != "reply" && type != "quit") {
          const json report{{"seq", nextReport}, {"message", message}};
          channelPtr->send(json{{"type", "call"}, {"id", nextReport++}, {"name", "t/fake.Session.Got"}, {"args", {report}}});
        }
        if (type == "hello") {
          if (mode == "calls") {
            channelPtr->send(json{{"type", "call"}, {"name", "t/fake.Session.Echo"}});  // no id: dropped
            channelPtr->send(json{{"type", "call"}, {"id", 1}, {"name", "t/fake.Session.Echo"}, {"args", {{"a", 1}}}});
            channelPtr->send(json{{"type", "what"}});
            channelPtr->send(json{{"type", "call"}, {"id", 2}, {"name", "t/fake.Session.Echo"}, {"args", {"hi"}}});
            channelPtr->send(json{{"type", "call"}, {"id", 3}, {"name", "t/fake.Session.Missing"}});
          } else if (mode == "hostile") {
            channelPtr->flush(std::chrono::milliseconds(1000));
            sendHostileLines(writePipe);
          } else if (mode == "environment") {
            signalProbe();
            const json report{{"variables", ownSettings()}};
            channelPtr->send(json{{"type", "call"}, {"id", nextReport++}, {"name", "t/fake.Session.Got"}, {"args", {report}}});
          } else if (mode == "late-call") {
            channelPtr->send(json{{"type", "call"}, {"id", 1}, {"name", "t/fake.Session.Late"},
                                  {"args", {base::env::get("FAKE_WINDOW_TAG")}}});
          } else if (mode == "journal") {
            const json calls = json::parse(base::env::get("FAKE_WINDOW_CALLS"), nullptr, false);
            std::uint64_t id = 1;
            for (const json& call : calls.is_array() ? calls : json::array()) {
              channelPtr->send(json{{"type", "call"}, {"id", id++}, {"name", call.at(0)}, {"args", call.at(1)}});
            }
          } else if (mode == "close-button") {
            channelPtr->send(json{{"type", "closing"}});
          } else if (mode == "close-socket") {
            // Its hello first: a close drops what is not written yet.
            channelPtr->flush(std::chrono::milliseconds(1000));
            channelPtr->close();
            loop.addTimeout(std::chrono::milliseconds(60000), [] { ExitProcess(0); });
          } else if (mode == "never-read") {
            channelPtr->flush(std::chrono::milliseconds(1000));
            sendAndStopReading(writePipe);
          } else if (mode == "die-mid-call") {
            channelPtr->send(json{{"type", "call"}, {"id", 1}, {"name", "t/fake.Session.Slow"}});
            channelPtr->flush(std::chrono::milliseconds(1000));
            loop.addTimeout(std::chrono::milliseconds(300), [] { ExitProcess(3); });
          }
        } else if (type == "reply" && message["id"].get<std::uint64_t>() < 1000 && mode != "journal") {
          // A reply nested to the limit would pass it inside a call: those
          // are reported as text.
          const json report = mode == "hostile" ? json(message.dump()) : message;
          channelPtr->send(json{{"type", "call"}, {"id", nextReport++}, {"name", "t/fake.Session.Got"}, {"args", {report}}});
        } else if (type == "quit" && mode != "ignore-quit") {
          loop.stop();
        }
      },
      [&](const std::string&) {
        if (mode == "outlive") {
          loop.addTimeout(std::chrono::milliseconds(60000), [&] { loop.stop(); });
        } else {
          loop.stop();
        }
      });
  channelPtr = &channel;
  const std::string version = base::env::get("FAKE_WINDOW_VERSION");
  channel.send(json{{"type", "hello"}, {"version", version.empty() ? windowproto::kVersion : std::atoi(version.c_str())}});
  if (mode == "eager") channel.send(json{{"type", "call"}, {"id", 1}, {"name", "t/fake.Session.Echo"}, {"args", {"eager"}}});
  loop.run();
  channel.flush(std::chrono::milliseconds(1000));
  return 0;
}
