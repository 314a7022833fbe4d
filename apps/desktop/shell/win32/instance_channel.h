// How a later start reaches the running copy on Windows: a named mutex in
// the session's namespace marks that a copy runs, and a named pipe that only
// this user may open takes its requests, one byte each, answered with one.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "apps/desktop/shell/single_instance.h"

namespace desktop::shell::win32 {

// The running copy's answer: the request was taken (and runs once the loop
// gets to it), or refused.
inline constexpr std::uint8_t kRequestTaken = 1;
inline constexpr std::uint8_t kRequestRefused = 0;

// "Local\<name>.<user's SID>": the session's own namespace, so other
// sessions (and other users' copies) never collide with it.
std::wstring instanceMutexName(const std::string& name);
// "\\.\pipe\<name>.<user's SID>.<session id>": pipe names are the machine's,
// so the session is part of the name.
std::wstring instancePipeName(const std::string& name);

std::uint8_t requestCode(InstanceRequest request);
// nullopt for a byte that names no request.
std::optional<InstanceRequest> requestFromCode(std::uint8_t code);

}  // namespace desktop::shell::win32
