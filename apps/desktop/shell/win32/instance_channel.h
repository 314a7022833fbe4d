// How a later start reaches the running copy on Windows: a named mutex in
// the session's namespace marks that a copy runs, and a message-only window
// of a class named for the user takes its requests as WM_COPYDATA.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "apps/desktop/shell/single_instance.h"

namespace desktop::shell::win32 {

// COPYDATASTRUCT::dwData of a request ("FH" and the format's version); its
// data is one byte, the request's code.
inline constexpr ULONG_PTR kRequestTag = 0x46480001;

// "Local\<name>.<user's SID>": the session's own namespace, so other
// sessions (and other users' copies) never collide with it.
std::wstring instanceMutexName(const std::string& name);
// "<name>.<user's SID>", the class of the running copy's message-only window.
std::wstring instanceWindowClass(const std::string& name);

std::uint8_t requestCode(InstanceRequest request);
// nullopt for a byte that names no request.
std::optional<InstanceRequest> requestFromCode(std::uint8_t code);

}  // namespace desktop::shell::win32
