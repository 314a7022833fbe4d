// How a later start reaches the running copy on Windows: a named mutex in
// the session's namespace marks that a copy runs, and a named pipe that only
// this user may open carries the request. The running copy checks who opened
// the pipe (the client's own token, not anything the client says), and the
// later start checks that the process it talks to is this user's.
//
// One exchange per connection, each a message of the pipe:
//   copy → start: hello   = tag, the running copy's process id (4 bytes)
//   start → copy: request = tag, the request's code (1 byte)
//   copy → start: answer  = tag, 1 when taken or 0 when refused (1 byte)
// The tag is kRequestTag in 4 bytes, least significant first.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/shell/single_instance.h"

namespace desktop::shell::win32 {

// "FH" and the format's version.
inline constexpr std::uint32_t kRequestTag = 0x46480002;
inline constexpr std::size_t kHelloSize = 8;
inline constexpr std::size_t kRequestSize = 5;
inline constexpr std::size_t kAnswerSize = 5;

// "Local\<name>.<user's SID>": the session's own namespace, so other
// sessions (and other users' copies) never collide with it.
std::wstring instanceMutexName(const std::string& name);
// "\\.\pipe\<name>.<user's SID>.<session id>": pipes have one namespace for
// the whole machine.
std::wstring instancePipeName(const std::string& name);
// The pipe's access list: everything for this user, nothing for anyone
// else, nothing inherited (SDDL). Empty when the user cannot be read.
std::wstring instancePipeSecurity();

std::uint8_t requestCode(InstanceRequest request);
// nullopt for a byte that names no request.
std::optional<InstanceRequest> requestFromCode(std::uint8_t code);

std::string encodeHello(DWORD processId);
std::optional<DWORD> decodeHello(std::string_view message);
std::string encodeRequest(InstanceRequest request);
// nullopt for anything but a well-formed request.
std::optional<InstanceRequest> decodeRequest(std::string_view message);
std::string encodeAnswer(bool taken);
// nullopt for anything but a well-formed answer.
std::optional<bool> decodeAnswer(std::string_view message);

}  // namespace desktop::shell::win32
