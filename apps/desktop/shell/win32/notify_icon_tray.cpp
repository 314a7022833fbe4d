#include "apps/desktop/shell/win32/notify_icon_tray.h"

#include <windowsx.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "apps/desktop/shell/notifications.h"
#include "apps/desktop/shell/win32/app_icons.h"
#include "apps/desktop/shell/win32/tray_menu.h"
#include "pkg/base/log.h"
#include "pkg/base/utf16.h"

namespace desktop::shell::win32 {

namespace {

constexpr const wchar_t* kWindowClass = L"FernhollowTrayWindow";
constexpr UINT kIconId = 1;

// A hidden top-level window, not a message-only one: only top-level windows
// receive the "TaskbarCreated" broadcast, and TrackPopupMenu wants an owner
// that can be brought to the foreground.
HWND makeWindow(void* self, WNDPROC proc) {
  static const ATOM atom = [proc] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc);
  }();
  if (atom == 0) return nullptr;
  return CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                         nullptr, GetModuleHandleW(nullptr), self);
}

}  // namespace

NotifyIconTray::NotifyIconTray(NotifyIconCall notify, TrayNotices& notices)
    : notify_(std::move(notify)), notices_(notices) {
  taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
  window_ = makeWindow(this, &NotifyIconTray::windowProc);
  if (window_ == nullptr) {
    logUnreachableOnce("its window could not be made");
    return;
  }
  add();
  // Balloons sent before the tray existed show now.
  notices_.attach(window_, kNoticesMessage);
}

NotifyIconTray::~NotifyIconTray() {
  shutdown();
  if (window_ != nullptr) DestroyWindow(window_);
}

void NotifyIconTray::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  if (window_ != nullptr) notices_.detach(window_);
  shownItems_ = {};
  balloonAnswer_ = nullptr;
  if (added_) {
    NOTIFYICONDATAW d = data(0);
    notify_(NIM_DELETE, &d);
    added_ = false;
  }
}

NOTIFYICONDATAW NotifyIconTray::data(UINT flags) const {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = window_;
  d.uID = kIconId;
  d.uFlags = flags;
  if (flags & NIF_MESSAGE) d.uCallbackMessage = kIconMessage;
  if (flags & NIF_ICON) d.hIcon = loadTrayIcon(attention() ? AppIcon::Attention : AppIcon::Normal);
  if (flags & NIF_TIP) {
    // The tooltip holds 127 characters; a longer label is cut, never overrun.
    const std::wstring tip = base::widen(label());
    const std::size_t n = std::min(tip.size(), std::size(d.szTip) - 1);
    std::copy_n(tip.data(), n, d.szTip);
    d.szTip[n] = L'\0';
  }
  return d;
}

bool NotifyIconTray::add() {
  NOTIFYICONDATAW d = data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  if (!notify_(NIM_ADD, &d)) {
    // No notification area yet (Explorer starting): "TaskbarCreated" adds it.
    added_ = false;
    logUnreachableOnce("the notification area refused the icon");
    return false;
  }
  added_ = true;
  unreachableLogged_ = false;
  // Balloons that waited for the notification area.
  PostMessageW(window_, kNoticesMessage, 0, 0);
  // Version 4: a left click arrives as NIN_SELECT, the menu as
  // WM_CONTEXTMENU with its anchor; without it, as plain mouse messages.
  NOTIFYICONDATAW v = data(0);
  v.uVersion = NOTIFYICON_VERSION_4;
  version4_ = notify_(NIM_SETVERSION, &v) != FALSE;
  return true;
}

void NotifyIconTray::modify(UINT flags) {
  if (shutDown_ || window_ == nullptr) return;
  if (!added_) {
    add();  // carries every field
    return;
  }
  NOTIFYICONDATAW d = data(flags);
  if (!notify_(NIM_MODIFY, &d)) add();
}

void NotifyIconTray::labelChangedImpl() { modify(NIF_TIP | NIF_SHOWTIP); }

void NotifyIconTray::attentionChangedImpl() {
  modify(NIF_ICON);
  // What the notification's items answer (a machine about to stop) no
  // longer needs the user.
  if (!attention()) notices_.clearItems();
}

void NotifyIconTray::showBalloons() {
  if (shutDown_ || window_ == nullptr) return;
  // Without the icon they wait: add() wakes this again once it is there.
  if (!added_ && !add()) return;
  for (TrayNotices::Balloon& balloon : notices_.takeBalloons()) {
    NOTIFYICONDATAW d = data(NIF_INFO);
    const std::size_t title = std::min(balloon.title.size(), std::size(d.szInfoTitle) - 1);
    const std::size_t body = std::min(balloon.body.size(), std::size(d.szInfo) - 1);
    std::copy_n(balloon.title.data(), title, d.szInfoTitle);
    std::copy_n(balloon.body.data(), body, d.szInfo);
    d.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
    d.hBalloonIcon = loadBalloonIcon();
    BOOL shown = notify_(NIM_MODIFY, &d);
    // The notification area lost the icon (Explorer restarted unnoticed).
    if (!shown && add()) shown = notify_(NIM_MODIFY, &d);
    if (shown) {
      // A balloon that replaces another one ends it.
      if (balloonAnswer_) balloonAnswer_(kClosedActionId);
      balloonAnswer_ = std::move(balloon.answer);
    }
  }
}

void NotifyIconTray::answerBalloon(std::string_view actionId) {
  if (const auto answer = std::exchange(balloonAnswer_, nullptr)) answer(actionId);
}

void NotifyIconTray::logUnreachableOnce(const char* why) {
  if (unreachableLogged_) return;
  unreachableLogged_ = true;
  base::logf("tray: unavailable, {}; closing the window minimises it instead of hiding it", why);
}

LRESULT CALLBACK NotifyIconTray::windowProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<NotifyIconTray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr || self->window_ != window)
    return DefWindowProcW(window, message, wParam, lParam);
  return self->onMessage(message, wParam, lParam);
}

LRESULT NotifyIconTray::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kIconMessage) {
    onIconEvent(version4_ ? LOWORD(lParam) : static_cast<UINT>(lParam), wParam);
    return 0;
  }
  if (message == kMenuChosenMessage) {
    // By id, after the menu has closed: the action may change the menu or quit.
    if (wParam >= kExtraItemFirstId && wParam - kExtraItemFirstId < shownItems_.list.size()) {
      const TrayNotices::Items chosen = std::exchange(shownItems_, {});
      chosen.list[wParam - kExtraItemFirstId].choose();
      notices_.clearIfCurrent(chosen.generation);
    } else if (menu()) {
      if (const MenuItem* item = menu()->find(static_cast<std::int32_t>(wParam))) item->click();
    }
    return 0;
  }
  if (message == kNoticesMessage) {
    showBalloons();
    return 0;
  }
  if (message == taskbarCreated_ && taskbarCreated_ != 0) {
    // Explorer (re)started: its notification area knows no icon of ours.
    if (!shutDown_) add();
    return 0;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

void NotifyIconTray::onIconEvent(UINT event, WPARAM anchor) {
  if (shutDown_) return;
  if (event == NIN_BALLOONUSERCLICK) {
    answerBalloon(kDefaultActionId);
    return;
  }
  if (event == NIN_BALLOONTIMEOUT || event == NIN_BALLOONHIDE) {
    answerBalloon(kClosedActionId);
    return;
  }
  if (version4_) {
    if (event == NIN_SELECT || event == NIN_KEYSELECT) {
      clicked();
    } else if (event == WM_CONTEXTMENU) {
      showMenu(POINT{GET_X_LPARAM(anchor), GET_Y_LPARAM(anchor)});
    }
    return;
  }
  if (event == WM_LBUTTONUP) {
    clicked();
  } else if (event == WM_RBUTTONUP) {
    POINT at{};
    GetCursorPos(&at);
    showMenu(at);
  }
}

void NotifyIconTray::showMenu(POINT at) {
  if (!menu()) return;
  shownItems_ = notices_.items();
  std::vector<std::string> extra;
  for (const TrayNotices::Item& item : shownItems_.list) extra.push_back(item.text);
  HMENU popup = buildPopupMenu(*menu(), extra);
  if (popup == nullptr) return;
  // Without the foreground the menu would not close when the user clicks
  // elsewhere; the WM_NULL after it lets the next right click open it again.
  SetForegroundWindow(window_);
  const UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON |
                     (GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN);
  const BOOL chosen = TrackPopupMenuEx(popup, flags, at.x, at.y, window_, nullptr);
  PostMessageW(window_, WM_NULL, 0, 0);
  DestroyMenu(popup);
  // Kept only for a choice: a choice message without one runs none of them.
  if (chosen == 0) shownItems_ = {};
  if (chosen != 0) PostMessageW(window_, kMenuChosenMessage, static_cast<WPARAM>(chosen), 0);
}

}  // namespace desktop::shell::win32
