/*
 * Tests the balloon service together with a NotifyIconTray and the desktop's own notification
 * area, recording each call to the area on its way. A test sends notifications, pumps this
 * thread's messages, then sends icon events and menu choices to the tray's window as the shell
 * would, and checks the responses, which come on the service's thread. Tests that need an icon are
 * skipped when the area refuses it. The last two work on a board without a tray.
 */
#include "apps/desktop/shell/win32/balloon_notifications.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/shell/win32/app_icons.h"
#include "apps/desktop/shell/win32/notify_icon_tray.h"
#include "apps/desktop/shell/win32/tray_menu.h"
#include "pkg/base/utf16.h"

namespace desktop::shell::win32 {
namespace balloon_test {

using namespace std::chrono_literals;

constexpr const char* kCategory = "fernhollow.machine-stopping-soon";

// One call to the notification area, as far as balloons go; every call is
// forwarded to Shell_NotifyIconW.
struct AreaCall {
  DWORD message = 0;
  UINT flags = 0;
  // The balloon fields from here to balloonIcon stay empty for a call without NIF_INFO.
  std::wstring title;
  std::wstring body;
  DWORD infoFlags = 0;
  HICON balloonIcon = nullptr;
  // What Shell_NotifyIconW returned; FALSE on the first call makes the tests skip.
  BOOL answer = FALSE;
};

struct AreaRecorder {
  std::vector<AreaCall> calls;
  // The function returned holds `this`, so the recorder has to outlive the tray that calls it.
  NotifyIconCall call() {
    return [this](DWORD message, NOTIFYICONDATAW* d) {
      const BOOL answer = Shell_NotifyIconW(message, d);
      AreaCall c{message, d->uFlags, {}, {}, 0, nullptr, answer};
      // The structure's balloon members mean something only under this flag, so they are not read
      // without it.
      if (d->uFlags & NIF_INFO) {
        c.title = d->szInfoTitle;
        c.body = d->szInfo;
        c.infoFlags = d->dwInfoFlags;
        c.balloonIcon = d->hBalloonIcon;
      }
      calls.push_back(c);
      return answer;
    };
  }
  // Keeps the order of the calls, so back() is the latest balloon.
  std::vector<AreaCall> balloons() const {
    std::vector<AreaCall> out;
    for (const AreaCall& c : calls) {
      if (c.flags & NIF_INFO) out.push_back(c);
    }
    return out;
  }
};

// Empties the calling thread's queue without waiting for more. Messages posted by the handlers it
// runs are handled too, as the loop ends only once nothing is left.
void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The responses the service delivered, with the thread each came on.
class Responses {
 public:
  // Runs on the service's response thread while the test reads on its own, hence the lock. Both
  // vectors grow together, so one index names a response and its thread.
  NotificationResponseCallback callback() {
    return [this](const NotificationResponse& r) {
      std::lock_guard lock(mu_);
      got_.push_back(r);
      threads_.push_back(std::this_thread::get_id());
      changed_.notify_all();
    };
  }
  // Waits (at most five seconds) for `count`; then gives all of them.
  std::vector<NotificationResponse> waitFor(std::size_t count) {
    std::unique_lock lock(mu_);
    // The predicate also counts responses that came before the wait. After a timeout the result is
    // simply shorter, so the caller's size check fails instead of the test hanging.
    changed_.wait_for(lock, 5s, [&] { return got_.size() >= count; });
    return got_;
  }
  // What came after a moment in which more could have come.
  std::vector<NotificationResponse> settled() {
    std::this_thread::sleep_for(150ms);
    std::lock_guard lock(mu_);
    return got_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<NotificationResponse> got_;
  std::vector<std::thread::id> threads_;
};

// Reads the tray's popup menu while it is open (from a timer its modal loop
// runs), then chooses the item g_menuChoice names with the keyboard, or
// closes the menu without a choice.
std::vector<std::string>* g_menuRead = nullptr;
// A global, like g_menuRead, because a timer procedure gets no pointer of the caller's. Both are
// set before the timer starts and used on the UI thread only.
std::string g_menuChoice;

// Finds an open popup menu by #32768, the window class Windows gives menus. FALSE ends the
// enumeration at the first match; without one the caller's handle stays null.
BOOL CALLBACK findMenuWindow(HWND window, LPARAM found) {
  wchar_t cls[16] = {};
  GetClassNameW(window, cls, 16);
  if (std::wstring(cls) == L"#32768" && IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

void CALLBACK readOpenMenu(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND menuWindow = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), &findMenuWindow, reinterpret_cast<LPARAM>(&menuWindow));
  if (menuWindow == nullptr) return;  // not open yet
  // Stopped before the menu is read: a second tick would append the items again.
  KillTimer(nullptr, timer);
  // A menu window answers this message with the handle of the menu it shows.
  const auto popup = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
  const int count = popup != nullptr ? GetMenuItemCount(popup) : 0;
  for (int i = 0; i < count; ++i) {
    wchar_t text[128] = {};
    MENUITEMINFOW info{};
    // Set up anew for each item, since GetMenuItemInfoW overwrites cch with the length of the text
    // it found.
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = static_cast<UINT>(std::size(text));
    GetMenuItemInfoW(popup, static_cast<UINT>(i), TRUE, &info);
    g_menuRead->push_back((info.fType & MFT_SEPARATOR) ? "-" : base::narrow(text));
  }
  const auto chosen = std::find(g_menuRead->begin(), g_menuRead->end(), g_menuChoice);
  if (g_menuChoice.empty() || chosen == g_menuRead->end()) {
    // Ends the menu of the calling thread, which is the right one because the timer runs on the
    // thread that opened it.
    EndMenu();
    return;
  }
  // Down moves over text items only; the first Down selects the first one.
  const auto downs = std::count_if(g_menuRead->begin(), chosen + 1, [](const std::string& t) { return t != "-"; });
  // Posted, so the menu's own loop takes the keys after this procedure returns. In kHoldMenu the
  // hold item is third with no separator before it: three Downs, then Return. "Quit" is fifth in
  // the list but needs four.
  for (long i = 0; i < downs; ++i) PostMessageW(menuWindow, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(menuWindow, WM_KEYDOWN, VK_RETURN, 0);
}

const std::vector<std::string> kPlainMenu = {"Open Fernhollow", "Preferences", "-", "Quit"};
// The extra item stands above the separator that leads "Quit", not between the two.
const std::vector<std::string> kHoldMenu = {"Open Fernhollow", "Preferences", "Keep Running 1 Hour",
                                            "-", "Quit"};

// One service and one tray joined by a board of their own instead of the process-wide one, so no
// balloon or menu item passes from one test to the next.
class BalloonTest : public testing::Test {
 protected:
  void SetUp() override {
    tray = std::make_unique<NotifyIconTray>(area.call(), board);
    // The first recorded call tells whether the area took the icon; no call at all counts as a
    // refusal.
    if (area.calls.empty() || !area.calls[0].answer) {
      GTEST_SKIP() << "Wine's notification area refused the icon (no explorer.exe system tray in "
                      "this prefix)";
    }
    auto menu = std::make_shared<Menu>();
    menu->addItem("Open Fernhollow");
    menu->addItem("Preferences");
    menu->addSeparator();
    menu->addItem("Quit");
    tray->setMenu(menu);
    service.onResponse(responses.callback());
    // An Error is true when something failed, so ASSERT_FALSE means success here and below.
    ASSERT_FALSE(service.startup());
    ASSERT_FALSE(service.registerCategory({kCategory, {{"hold", "Keep Running 1 Hour"}}}));
  }
  void TearDown() override {
    // Stops the response thread first, so that no response can reach `responses` while the fixture
    // is taken down.
    service.shutdown();
    tray.reset();
  }

  // Whether the area accepted NIM_SETVERSION, which decides both the layout of the icon's messages
  // and which event stands for a right click.
  bool version4() const {
    for (const AreaCall& c : area.calls) {
      if (c.message == NIM_SETVERSION) return c.answer != FALSE;
    }
    return false;
  }
  // The icon's event as the notification area sends it.
  void iconEvent(UINT event) {
    // Under version 4 the low word of lParam is the event and the high word the icon's id; before
    // it, lParam is the event alone. SendMessageW runs the window procedure directly, so a right
    // click returns only after its menu has closed.
    SendMessageW(tray->window(), NotifyIconTray::kIconMessage, MAKEWPARAM(10, 10),
                 version4() ? MAKELPARAM(event, 1) : static_cast<LPARAM>(event));
    // A menu choice is posted while the menu runs, and takes effect here.
    pump();
  }
  // What a right click shows now; with `choice`, that item is then chosen.
  std::vector<std::string> openMenu(const std::string& choice = {}) {
    std::vector<std::string> read;
    g_menuRead = &read;
    g_menuChoice = choice;
    // Started before the click, because iconEvent does not return while the menu is open; the
    // menu's loop is what runs the timer.
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, &readOpenMenu);
    iconEvent(version4() ? WM_CONTEXTMENU : WM_RBUTTONUP);
    // Needed when no menu opened: readOpenMenu stops the timer only once it finds one.
    KillTimer(nullptr, timer);
    pump();
    // `read` is about to go, so the global must not keep pointing to it.
    g_menuRead = nullptr;
    return read;
  }
  // The "hold" answers so far (balloons replaced by later ones answer
  // "closed" besides), after a moment for one on its way.
  std::vector<NotificationResponse> holds(std::size_t expected = 1) {
    std::vector<NotificationResponse> out;
    // Each round takes 150 ms in settled(), so a missing answer is given up after about 7.5 s.
    // With `expected` 0 a single round is enough, which is how a test checks that nothing came.
    for (int i = 0; i < 50; ++i) {
      // settled() gives every response since the start, so the list is rebuilt each round.
      out.clear();
      for (const NotificationResponse& r : responses.settled()) {
        if (r.actionId == "hold") out.push_back(r);
      }
      if (out.size() >= expected) break;
    }
    return out;
  }
  // Opens the menu and chooses the hold item in it.
  void chooseHold() { EXPECT_EQ(openMenu("Keep Running 1 Hour"), kHoldMenu); }
  // The machine is in the title and in the data, so a response shows which warning it answers.
  static Notification warning(const std::string& id, const std::string& machine) {
    Notification n;
    n.id = id;
    n.title = machine + ": Machine stopping soon";
    n.body = "It stops in 10 minutes.";
    n.data["machineId"] = machine;
    n.categoryId = kCategory;
    return n;
  }
  static Notification plain(const std::string& id) {
    Notification n;
    n.id = id;
    n.title = "Feed unavailable";
    n.body = "The issues service does not answer.";
    n.data["machineId"] = "";
    return n;
  }

  // The order matters: members go in reverse, so the service and the tray are gone before the
  // board and the recorder they use.
  AreaRecorder area;
  TrayNotices board;
  std::unique_ptr<NotifyIconTray> tray;
  BalloonNotificationService service{board};
  Responses responses;
};

TEST_F(BalloonTest, ABalloonCarriesTheTitleTheSubtitledBodyAndTheFern) {
  Notification n = plain("p#1");
  n.subtitle = "eu-west";
  ASSERT_FALSE(service.send(n));
  // The service only posts to the board; the recorded calls are looked at after the pump.
  pump();
  const auto shown = area.balloons();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].message, static_cast<DWORD>(NIM_MODIFY));
  EXPECT_EQ(shown[0].title, L"Feed unavailable");
  EXPECT_EQ(shown[0].body, L"eu-west\nThe issues service does not answer.");
  EXPECT_EQ(shown[0].infoFlags, static_cast<DWORD>(NIIF_USER | NIIF_LARGE_ICON));
  EXPECT_NE(shown[0].balloonIcon, nullptr) << "the program carries no icon resource";
  // The icon is loaded as shared, so asking again gives the same handle and comparing handles is
  // enough.
  EXPECT_EQ(shown[0].balloonIcon, loadBalloonIcon());
  EXPECT_TRUE(shown[0].answer) << "the notification area refused the balloon";
}

TEST_F(BalloonTest, TitleAndBodyAreCutToTheirFieldsOnACharacterBoundary) {
  const std::string fern = "\xF0\x9F\x8C\xBF";  // U+1F33F, two UTF-16 units
  struct Row {
    const char* name;
    std::string title;
    std::string body;
    std::wstring wantTitle;
    std::wstring wantBody;
  };
  // The fields hold 64 and 256 units with the terminator, so 63 and 255 are left for text. 61
  // letters and the pair make 63 and fit; 62 and the pair make 64, and a cut at 63 would end on
  // the high surrogate, so fitField goes back to 62. The accented letter is two bytes in UTF-8 but
  // one unit here, so 1 + 62 fits.
  const Row rows[] = {
      {"both exactly full", std::string(63, 't'), std::string(255, 'b'), std::wstring(63, L't'),
       std::wstring(255, L'b')},
      {"both one over", std::string(64, 't'), std::string(256, 'b'), std::wstring(63, L't'),
       std::wstring(255, L'b')},
      {"both one short", std::string(62, 't'), std::string(254, 'b'), std::wstring(62, L't'),
       std::wstring(254, L'b')},
      {"a pair that just fits", std::string(61, 't') + fern, std::string(253, 'b') + fern,
       std::wstring(61, L't') + L"\U0001F33F", std::wstring(253, L'b') + L"\U0001F33F"},
      {"a pair across the cut", std::string(62, 't') + fern, std::string(254, 'b') + fern,
       std::wstring(62, L't'), std::wstring(254, L'b')},
      {"accented letters count once", std::string("\xC3\xA9") + std::string(62, 't'), "",
       L"\u00E9" + std::wstring(62, L't'), L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The recorder keeps the balloons of earlier rows, so each row checks for exactly one more.
    const std::size_t before = area.balloons().size();
    Notification n = plain(row.name);
    n.title = row.title;
    n.body = row.body;
    ASSERT_FALSE(service.send(n));
    pump();
    const auto shown = area.balloons();
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back().title, row.wantTitle);
    EXPECT_EQ(shown.back().body, row.wantBody);
    EXPECT_TRUE(shown.back().answer);
  }
}

// Follows the hold item through each way it can leave the menu: replaced by a newer warning,
// chosen, resolved, and taken away by shutdown.
TEST_F(BalloonTest, AWarningsActionStandsAboveQuitUntilReplacedChosenOrResolved) {
  EXPECT_EQ(openMenu(), kPlainMenu);

  ASSERT_FALSE(service.sendWithActions(warning("w#1", "m-1")));
  EXPECT_EQ(openMenu(), kHoldMenu);
  // Notifications that offer no hold leave it.
  ASSERT_FALSE(service.send(plain("p#1")));
  // This one has the category but goes through send(), which offers no actions; the next asks for
  // actions of a category never registered. Neither reaches setItems.
  ASSERT_FALSE(service.send(warning("w#1-plain", "m-9")));
  Notification unknown = warning("u#1", "m-8");
  unknown.categoryId = "no.such.category";
  ASSERT_FALSE(service.sendWithActions(unknown));
  EXPECT_EQ(openMenu(), kHoldMenu);

  // A second warning replaces the first: one item, for its machine.
  ASSERT_FALSE(service.sendWithActions(warning("w#2", "m-2")));
  chooseHold();
  const auto got = holds();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].notificationId, "w#2");
  EXPECT_EQ(got[0].actionId, "hold");
  EXPECT_EQ(got[0].categoryId, kCategory);
  EXPECT_EQ(got[0].title, "m-2: Machine stopping soon");
  EXPECT_EQ(got[0].data.at("machineId"), "m-2");
  EXPECT_FALSE(got[0].error);
  for (const std::thread::id thread : responses.threads()) {
    EXPECT_NE(thread, std::this_thread::get_id()) << "answered on the UI thread";
  }
  // Chosen: gone.
  EXPECT_EQ(openMenu(), kPlainMenu);

  // Resolved: the tray entry stops needing attention.
  ASSERT_FALSE(service.sendWithActions(warning("w#3", "m-3")));
  // Attention has to be raised first: setAttention returns early when the value does not change,
  // so lowering it alone would leave the item in place.
  tray->setAttention(true);
  EXPECT_EQ(openMenu(), kHoldMenu);
  tray->setAttention(false);
  EXPECT_EQ(openMenu(), kPlainMenu);

  // The service stopping takes its item with it.
  ASSERT_FALSE(service.sendWithActions(warning("w#4", "m-4")));
  EXPECT_EQ(openMenu(), kHoldMenu);
  ASSERT_FALSE(service.shutdown());
  EXPECT_EQ(openMenu(), kPlainMenu);
  // Still the one answer from w#2: replacing, resolving or shutting down removes an item without
  // answering "hold".
  EXPECT_EQ(holds().size(), 1u) << "only the choice holds";
}

// The menu's items are those it showed: a warning that arrives while it is
// open does not change what the choice answers, and a choice message with
// no menu shown (stale, or posted by another program) runs nothing.
TEST_F(BalloonTest, AChoiceAnswersTheWarningTheMenuShowed) {
  ASSERT_FALSE(service.sendWithActions(warning("w#1", "m-1")));
  EXPECT_EQ(openMenu(), kHoldMenu);
  // Carries the id of the first extra item, the one the hold had in the menu just closed.
  PostMessageW(tray->window(), NotifyIconTray::kMenuChosenMessage, kExtraItemFirstId, 0);
  pump();
  EXPECT_TRUE(holds(0).empty()) << "a menu closed without a choice was chosen from";

  // Chosen as w#2 replaces w#1 (both posted before the choice is run).
  std::vector<std::string> read;
  // The steps of openMenu, but without its pump, so that the choice stays in the queue while w#2
  // is sent.
  g_menuRead = &read;
  g_menuChoice = "Keep Running 1 Hour";
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, &readOpenMenu);
  // Runs the menu; the choice is posted, not yet run.
  SendMessageW(tray->window(), NotifyIconTray::kIconMessage, MAKEWPARAM(10, 10),
               version4() ? MAKELPARAM(WM_CONTEXTMENU, 1) : static_cast<LPARAM>(WM_RBUTTONUP));
  KillTimer(nullptr, timer);
  g_menuRead = nullptr;
  ASSERT_EQ(read, kHoldMenu);
  // The board now holds w#2's item, yet the queued choice must still answer w#1, whose item was on
  // screen.
  ASSERT_FALSE(service.sendWithActions(warning("w#2", "m-2")));
  pump();
  const auto got = holds();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].notificationId, "w#1");
  EXPECT_EQ(got[0].data.at("machineId"), "m-1");
  // The newer warning keeps its item.
  EXPECT_EQ(openMenu(), kHoldMenu);
}

// Plays balloon events in order on one service. A balloon is answered once: by a click with
// "default", or with "closed" when it times out, is hidden or is replaced by the next.
TEST_F(BalloonTest, BalloonEventsAnswerTheLatestBalloonOnce) {
  struct Step {
    const char* name;
    std::vector<std::string> send;  // notification ids sent first
    UINT event;
    std::vector<std::pair<std::string, std::string>> answers;  // (id, action) since the last step
  };
  // The steps build on each other. The second finds n#1 already answered and yields nothing; in
  // the fourth, n#3 is closed by the arrival of n#4, and n#4 by the hide event.
  const Step steps[] = {
      {"a click on the balloon", {"n#1"}, NIN_BALLOONUSERCLICK, {{"n#1", "default"}}},
      {"nothing shown any more", {}, NIN_BALLOONUSERCLICK, {}},
      {"timed out or dismissed", {"n#2"}, NIN_BALLOONTIMEOUT, {{"n#2", "closed"}}},
      {"replaced, then hidden", {"n#3", "n#4"}, NIN_BALLOONHIDE, {{"n#3", "closed"}, {"n#4", "closed"}}},
      {"a plain click on the icon is no answer", {"n#5"}, version4() ? UINT{NIN_SELECT} : UINT{WM_LBUTTONUP}, {}},
  };
  // The number of answers from earlier steps; got[seen] is the first one of the current step.
  std::size_t seen = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    for (const std::string& id : step.send) ASSERT_FALSE(service.send(plain(id)));
    pump();
    iconEvent(step.event);
    // Where no answer is expected, waitFor would return at once and miss a late one, so settled()
    // gives it time to come.
    const auto got = step.answers.empty() ? responses.settled() : responses.waitFor(seen + step.answers.size());
    ASSERT_EQ(got.size(), seen + step.answers.size());
    for (std::size_t i = 0; i < step.answers.size(); ++i) {
      EXPECT_EQ(got[seen + i].notificationId, step.answers[i].first);
      EXPECT_EQ(got[seen + i].actionId, step.answers[i].second);
    }
    seen = got.size();
  }
}

// The tray is made after both sends, on the same board, and has to show the waiting balloons
// oldest first.
TEST(BalloonService, BalloonsSentBeforeTheTrayShowOnceItIsThere) {
  TrayNotices board;
  BalloonNotificationService service(board);
  ASSERT_FALSE(service.startup());
  Notification first;
  first.id = "a#1";
  first.title = "First";
  Notification second = first;
  second.id = "a#2";
  second.title = "Second";
  ASSERT_FALSE(service.send(first));
  ASSERT_FALSE(service.send(second));

  AreaRecorder area;
  NotifyIconTray tray(area.call(), board);
  if (area.calls.empty() || !area.calls[0].answer) {
    GTEST_SKIP() << "Wine's notification area refused the icon (no explorer.exe system tray in "
                    "this prefix)";
  }
  pump();
  const auto shown = area.balloons();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, L"First");
  EXPECT_EQ(shown[1].title, L"Second");
  // Showing them took them off the board, so another tray would not show them again.
  EXPECT_TRUE(board.takeBalloons().empty());
}

TEST(BalloonService, AtMostTheNewestBalloonsWaitForATray) {
  TrayNotices board;
  // Three more than the board keeps: "0", "1" and "2" are dropped as the oldest, so "3" is in
  // front and the last one posted at the back.
  for (std::size_t i = 0; i < TrayNotices::kMaxWaiting + 3; ++i) {
    board.post({std::to_wstring(i), L"", nullptr});
  }
  const auto waiting = board.takeBalloons();
  ASSERT_EQ(waiting.size(), TrayNotices::kMaxWaiting);
  EXPECT_EQ(waiting.front().title, L"3");
  EXPECT_EQ(waiting.back().title, std::to_wstring(TrayNotices::kMaxWaiting + 2));
}

TEST(BalloonService, SendingNeedsAStartedServiceAndCategoriesAreChecked) {
  TrayNotices board;
  BalloonNotificationService service(board);
  Notification n;
  n.id = "x#1";
  n.title = "x";
  base::Error err = service.send(n);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "notification service not started");
  ASSERT_FALSE(service.startup());
  ASSERT_FALSE(service.startup());  // once is enough
  EXPECT_FALSE(service.send(n));
  ASSERT_FALSE(service.shutdown());
  ASSERT_FALSE(service.shutdown());
  EXPECT_TRUE(service.send(n));
  // No tray uses this board, so the accepted balloon is still waiting on it. The sends before
  // startup and after shutdown failed before posting.
  EXPECT_TRUE(board.takeBalloons().size() == 1u) << "only the send while started shows";

  struct Row {
    const char* name;
    NotificationCategory category;
    const char* error;  // nullptr: taken
  };
  const Row rows[] = {
      {"hold", {kCategory, {{"hold", "Keep Running 1 Hour"}}}, nullptr},
      {"no actions", {"quiet", {}}, nullptr},
      {"no id", {"", {{"hold", "Keep Running 1 Hour"}}}, "a notification category needs an id"},
      {"action without title", {"c", {{"hold", ""}}}, "category c: an action needs an id and a title"},
      {"action without id", {"c", {{"", "Hold"}}}, "category c: an action needs an id and a title"},
      {"reserved default", {"c", {{"default", "Open"}}}, "category c: the action id default is reserved"},
      {"reserved closed", {"c", {{"closed", "Close"}}}, "category c: the action id closed is reserved"},
  };
  // The service is stopped by now; registering checks the category alone and does not need it
  // started.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const base::Error e = service.registerCategory(row.category);
    if (row.error == nullptr) {
      EXPECT_FALSE(e) << e.message();
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(e.message(), row.error);
    }
  }
}

}  // namespace balloon_test
}  // namespace desktop::shell::win32
