// How the Windows monitor hears of network changes, replaceable by tests:
// Wine's NotifyIpInterfaceChange never calls back, so the tests call the
// callback themselves, as Windows' thread pool would.
#pragma once

#include <winsock2.h>
#include <windows.h>
// After <windows.h>.
#include <ws2ipdef.h>
#include <netioapi.h>

namespace desktop::wakeup::windows {

struct InterfaceChanges {
  decltype(&NotifyIpInterfaceChange) subscribe = &NotifyIpInterfaceChange;
  decltype(&CancelMibChangeNotify2) cancel = &CancelMibChangeNotify2;
};

// Makes monitors started from now on use `changes`; gives the ones before.
InterfaceChanges useInterfaceChanges(InterfaceChanges changes);

// The class of a monitor's hidden window (tests find it by this name).
inline constexpr const wchar_t* kWindowClass = L"FernhollowWakeupWindow";

}  // namespace desktop::wakeup::windows
