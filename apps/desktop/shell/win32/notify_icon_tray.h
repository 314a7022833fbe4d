// The tray entry in the taskbar's notification area (Shell_NotifyIconW): the
// label as its tooltip, a left click as the tray's click action, a right
// click opens the menu, the attention state as the fern with its mark. The
// icon is added again when Explorer restarts (the "TaskbarCreated" message).
// It shows the notification service's balloons and carries its menu items
// (TrayNotices); those items go when the attention mark goes.
// UI thread only: the thread that made it must run a message loop.
#pragma once

#include <windows.h>
// <shellapi.h> needs <windows.h> first.
#include <shellapi.h>

#include <functional>
#include <string_view>

#include "apps/desktop/shell/tray.h"
#include "apps/desktop/shell/win32/tray_notices.h"

namespace desktop::shell::win32 {

// How the tray speaks to the notification area: Shell_NotifyIconW, or a
// test's recorder around it.
using NotifyIconCall = std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)>;

class NotifyIconTray final : public Tray {
 public:
  // The message the icon sends its window (NOTIFYICONDATAW::uCallbackMessage).
  static constexpr UINT kIconMessage = WM_APP + 1;
  // Posted to run a chosen menu item once its menu has closed (wParam: the id).
  static constexpr UINT kMenuChosenMessage = WM_APP + 2;
  // Posted by the board when balloons wait to be shown.
  static constexpr UINT kNoticesMessage = WM_APP + 3;

  explicit NotifyIconTray(NotifyIconCall notify = &Shell_NotifyIconW,
                          TrayNotices& notices = TrayNotices::process());
  ~NotifyIconTray() override;

  // Takes the icon out of the notification area. Idempotent.
  void shutdown();
  // The hidden window that receives the icon's messages.
  HWND window() const { return window_; }

 protected:
  void labelChangedImpl() override;
  void menuChangedImpl() override {}  // the menu is built afresh on each right click
  void attentionChangedImpl() override;
  bool reachableImpl() const override { return added_; }

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void onIconEvent(UINT event, WPARAM anchor);
  // NIM_ADD (and NIM_SETVERSION); false when the notification area refused.
  bool add();
  void modify(UINT flags);
  NOTIFYICONDATAW data(UINT flags) const;
  void showMenu(POINT at);
  void showBalloons();
  void answerBalloon(std::string_view actionId);
  void logUnreachableOnce(const char* why);

  NotifyIconCall notify_;
  TrayNotices& notices_;
  // The items of the menu last opened, so a choice runs what was shown.
  TrayNotices::Items shownItems_;
  // Answers the balloon shown last: the notification area names none.
  std::function<void(std::string_view)> balloonAnswer_;
  HWND window_ = nullptr;
  UINT taskbarCreated_ = 0;
  bool added_ = false;
  bool version4_ = false;
  bool unreachableLogged_ = false;
  bool shutDown_ = false;
};

}  // namespace desktop::shell::win32
