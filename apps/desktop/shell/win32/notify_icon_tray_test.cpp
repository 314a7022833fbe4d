/*
 * Drives the tray against the real notification area: a recorder forwards the tray's calls to
 * Shell_NotifyIconW and keeps them with their answers, and hostHasIcon asks the area itself, past
 * the recorder. The fixture makes a new tray for each test and skips the test when the area
 * refuses the icon. Clicks, menu choices and an Explorer restart are played as messages to the
 * tray's hidden window, so everything runs on the test's own thread.
 */
#include "apps/desktop/shell/win32/notify_icon_tray.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "apps/desktop/shell/win32/app_icons.h"

namespace desktop::shell::win32 {
namespace {

// One call the tray made, with the notification area's own answer: the
// recorder forwards every call to Shell_NotifyIconW.
struct Call {
  DWORD message = 0;
  UINT flags = 0;
  std::wstring tip;
  HICON icon = nullptr;
  BOOL answer = FALSE;
};

// The function from call() holds a pointer to this recorder, which therefore must stay in place
// and outlive the tray: the tray's destructor may still send NIM_DELETE through it.
struct Recorder {
  std::vector<Call> calls;
  NotifyIconCall call() {
    return [this](DWORD message, NOTIFYICONDATAW* data) {
      const BOOL answer = Shell_NotifyIconW(message, data);
      // Copied field by field, because data points at a local of the tray that is gone after the
      // call. The tip is empty when NIF_TIP is not set, so check the flags where an empty label
      // matters.
      calls.push_back({message, data->uFlags, (data->uFlags & NIF_TIP) ? data->szTip : L"",
                       data->hIcon, answer});
      return answer;
    };
  }
  // Gives copies, so the result survives later growth of calls. Tests take calls.size() as a mark,
  // act, then ask for what followed.
  std::vector<Call> since(std::size_t first) const {
    return {calls.begin() + static_cast<std::ptrdiff_t>(first), calls.end()};
  }
};

// Asks the notification area directly about the tray's icon: true while it
// holds an icon of that window (NIM_MODIFY of nothing fails).
bool hostHasIcon(HWND window) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = window;
  // Has to equal kIconId in notify_icon_tray.cpp: window and id together name the icon.
  d.uID = 1;
  return Shell_NotifyIconW(NIM_MODIFY, &d) != FALSE;
}

// Handles what is queued and returns at once when the queue is empty; it never waits for a
// message.
void pumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

class NotifyIconTrayTest : public testing::Test {
 protected:
  void SetUp() override {
    // The constructor already adds the icon, so calls[0] is the NIM_ADD and its answer tells
    // whether there is an area to test against.
    tray = std::make_unique<NotifyIconTray>(recorder.call());
    ASSERT_NE(tray->window(), nullptr);
    ASSERT_FALSE(recorder.calls.empty());
    if (!recorder.calls[0].answer) {
      GTEST_SKIP() << "Wine's notification area refused the icon (no explorer.exe system tray in "
                      "this prefix)";
    }
  }
  // Repeats what the tray concluded from its NIM_SETVERSION call; the answer decides which events
  // count as clicks.
  bool version4() const {
    for (const Call& c : recorder.calls) {
      if (c.message == NIM_SETVERSION) return c.answer != FALSE;
    }
    return false;
  }

  // Declared before the tray, so it is destroyed after it.
  Recorder recorder;
  std::unique_ptr<NotifyIconTray> tray;
};

TEST_F(NotifyIconTrayTest, IconIsAddedModifiedAndRemoved) {
  // A reference into the recorder's vector: use it only before the tray makes another call, which
  // may move the elements.
  const Call& added = recorder.calls[0];
  EXPECT_EQ(added.message, static_cast<DWORD>(NIM_ADD));
  EXPECT_NE(added.flags & NIF_MESSAGE, 0u);
  EXPECT_NE(added.flags & NIF_ICON, 0u);
  // Handles can be compared because LR_SHARED gives the same one for repeated loads of an icon at
  // one size.
  EXPECT_EQ(added.icon, loadTrayIcon(AppIcon::Normal));
  EXPECT_NE(added.icon, nullptr) << "the program carries no icon resource";
  EXPECT_TRUE(tray->reachable());
  EXPECT_TRUE(hostHasIcon(tray->window()));

  std::size_t mark = recorder.calls.size();
  tray->setLabel("Fernhollow");
  auto calls = recorder.since(mark);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_MODIFY));
  EXPECT_EQ(calls[0].tip, L"Fernhollow");
  EXPECT_TRUE(calls[0].answer);

  mark = recorder.calls.size();
  tray->setAttention(true);
  tray->setAttention(true);  // no change, no call
  tray->setAttention(false);
  calls = recorder.since(mark);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_MODIFY));
  EXPECT_EQ(calls[0].icon, loadTrayIcon(AppIcon::Attention));
  EXPECT_NE(calls[0].icon, loadTrayIcon(AppIcon::Normal));
  EXPECT_EQ(calls[1].icon, loadTrayIcon(AppIcon::Normal));
  EXPECT_TRUE(calls[0].answer && calls[1].answer);

  mark = recorder.calls.size();
  tray->shutdown();
  tray->shutdown();  // once only
  calls = recorder.since(mark);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_DELETE));
  EXPECT_TRUE(calls[0].answer);
  EXPECT_FALSE(tray->reachable());
  EXPECT_FALSE(hostHasIcon(tray->window()));
}

TEST_F(NotifyIconTrayTest, TooltipIsTheLabelCutToWhatItHolds) {
  // szTip holds 127 characters and its terminator.
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{126},
                                   std::size_t{127}, std::size_t{128}, std::size_t{300}}) {
    SCOPED_TRACE(length);
    const std::size_t mark = recorder.calls.size();
    // setLabel does not compare with the old label, so length 0 makes a call too. For 128 the tray
    // copies min(128, 128 - 1) = 127 characters, and for 300 also 127.
    tray->setLabel(std::string(length, 'x'));
    const auto calls = recorder.since(mark);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tip, std::wstring(std::min<std::size_t>(length, 127), L'x'));
  }
}

TEST_F(NotifyIconTrayTest, LeftClickRunsTheClickActionOnlyTheRightEvents) {
  int clicks = 0;
  tray->onClick([&] { ++clicks; });
  struct Row {
    const char* name;
    UINT event;
    int clicks;
  };
  // With version 4 a left click is NIN_SELECT (or NIN_KEYSELECT from the
  // keyboard); the raw button messages that also arrive are not clicks.
  const std::vector<Row> rows = version4()
                                    ? std::vector<Row>{{"select", NIN_SELECT, 1},
                                                       {"keyselect", NIN_KEYSELECT, 1},
                                                       {"lbuttonup", WM_LBUTTONUP, 0},
                                                       {"lbuttondown", WM_LBUTTONDOWN, 0},
                                                       {"mousemove", WM_MOUSEMOVE, 0}}
                                    : std::vector<Row>{{"lbuttonup", WM_LBUTTONUP, 1},
                                                       {"lbuttondown", WM_LBUTTONDOWN, 0},
                                                       {"lbuttondblclk", WM_LBUTTONDBLCLK, 0},
                                                       {"mousemove", WM_MOUSEMOVE, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clicks = 0;
    // Version 4 packs the event into the low word and the icon's id, 1, into the high word; the
    // tray reads only the low word then. Without it the whole lParam is the event.
    const LPARAM lParam = version4() ? MAKELPARAM(row.event, 1) : static_cast<LPARAM>(row.event);
    // Sent from the window's own thread, so the handler has run when this returns; the pump then
    // lets anything it posted show up in the count.
    SendMessageW(tray->window(), NotifyIconTray::kIconMessage, MAKEWPARAM(10, 10), lParam);
    pumpMessages();
    EXPECT_EQ(clicks, row.clicks);
  }
}

TEST_F(NotifyIconTrayTest, ChosenMenuItemRunsByIdAfterTheMenuCloses) {
  auto menu = std::make_shared<Menu>();
  std::vector<std::string> ran;
  menu->addItem("Open Fernhollow").onClick([&] { ran.push_back("open"); });
  menu->addSeparator();
  menu->addItem("Quit").onClick([&] { ran.push_back("quit"); });
  tray->setMenu(menu);

  struct Row {
    WPARAM id;
    std::vector<std::string> ran;
  };
  // Ids count from 1 in the order of adding, and the separator takes one: Open is 1, the separator
  // 2, Quit 3. Ids 0 and 4 match no item and must run nothing.
  const Row rows[] = {{1, {"open"}}, {2, {}}, {3, {"quit"}}, {0, {}}, {4, {}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    ran.clear();
    // Enters where showMenu leaves off, by posting the chosen id, since TrackPopupMenuEx would
    // block the test until someone used the menu.
    PostMessageW(tray->window(), NotifyIconTray::kMenuChosenMessage, row.id, 0);
    EXPECT_TRUE(ran.empty()) << "ran before the loop delivered it";
    pumpMessages();
    EXPECT_EQ(ran, row.ran);
  }
}

TEST_F(NotifyIconTrayTest, TaskbarCreatedAddsTheIconAgain) {
  tray->setLabel("Fernhollow");
  // Explorer restarting: its new notification area has no icon of ours.
  NOTIFYICONDATAW gone{};
  gone.cbSize = sizeof gone;
  gone.hWnd = tray->window();
  gone.uID = 1;
  // Deleted past the recorder and the tray, which still believes its icon is there; a plain
  // NIM_MODIFY would fail now.
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &gone));
  ASSERT_FALSE(hostHasIcon(tray->window()));

  const std::size_t mark = recorder.calls.size();
  // Registering the same string gives the same message number throughout the session, so this
  // matches the number the tray stored.
  SendMessageW(tray->window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  const auto calls = recorder.since(mark);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(calls[0].tip, L"Fernhollow");
  EXPECT_TRUE(calls[0].answer);
  EXPECT_TRUE(hostHasIcon(tray->window()));
  EXPECT_TRUE(tray->reachable());
}

TEST_F(NotifyIconTrayTest, AfterShutdownNothingIsAddedAgain) {
  tray->shutdown();
  const std::size_t mark = recorder.calls.size();
  tray->setLabel("Fernhollow");
  tray->setAttention(true);
  // The hidden window lives until the tray is destroyed, so the message still arrives after
  // shutdown and only the shutDown_ check keeps the icon from coming back.
  SendMessageW(tray->window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(recorder.since(mark).empty());
  EXPECT_FALSE(hostHasIcon(tray->window()));
}

}  // namespace
}  // namespace desktop::shell::win32
