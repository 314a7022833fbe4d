#include <cstdint>
#include <cwctype>
#include <string>

#include "apps/desktop/updates/engine/swap_lock_windows.h"

namespace desktop::selfupdate {
namespace {

// FNV-1a of the path in lower case (Windows' names ignore case), so that
// every version of the program names the same mutex.
std::wstring lockName(const std::filesystem::path& program) {
  // Kept in a variable: a range-for over a temporary's member would read freed text.
  const std::wstring name = program.lexically_normal().native();
  std::uint64_t hash = 1469598103934665603ull;
  for (const wchar_t c : name) {
    hash ^= static_cast<std::uint64_t>(std::towlower(static_cast<wint_t>(c)));
    hash *= 1099511628211ull;
  }
  wchar_t hex[17] = {};
  for (int i = 15; i >= 0; --i, hash >>= 4) hex[i] = L"0123456789abcdef"[hash & 0xf];
  return std::wstring(L"Local\\fernhollow-update-swap-") + hex;
}

}  // namespace

Handle takeSwapLock(const std::filesystem::path& program) {
  Handle mutex(::CreateMutexW(nullptr, FALSE, lockName(program).c_str()));
  if (!mutex) return {};
  const DWORD r = ::WaitForSingleObject(mutex.get(), 0);
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) return mutex;
  return {};
}

bool swapLockHeld(const std::filesystem::path& program) {
  Handle mutex(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, lockName(program).c_str()));
  if (!mutex) return false;
  const DWORD r = ::WaitForSingleObject(mutex.get(), 0);
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
    ::ReleaseMutex(mutex.get());
    return false;
  }
  return true;
}

}  // namespace desktop::selfupdate
