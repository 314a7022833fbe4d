// Where the notification service and the tray entry meet on Windows: the
// balloons waiting for the tray icon to show them, and the menu items that
// stand in for the buttons a balloon cannot have. The service is made before
// the tray (and knows nothing of it), so both reach the process's one board.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::shell::win32 {

class TrayNotices {
 public:
  struct Balloon {
    std::wstring title;  // already cut to szInfoTitle
    std::wstring body;   // already cut to szInfo
    // Called once with kDefaultActionId (clicked) or kClosedActionId (timed
    // out, dismissed, hidden). Any thread; must not block.
    std::function<void(std::string_view actionId)> answer;
  };
  struct Item {
    std::string text;
    // Runs when the item is chosen (on the tray's thread); must not block.
    std::function<void()> choose;
  };
  // The items at one moment, with the generation that names them.
  struct Items {
    std::uint64_t generation = 0;
    std::vector<Item> list;
  };

  // At most this many balloons wait for a tray; the oldest goes first.
  static constexpr std::size_t kMaxWaiting = 8;

  // The board the program's notification service and tray share.
  static TrayNotices& process();

  // The service's side; any thread.
  // Queues a balloon and wakes the tray that shows them, if one is attached.
  void post(Balloon balloon);
  // Replaces the menu items; returns their generation.
  std::uint64_t setItems(std::vector<Item> items);
  // Takes the items away if they are still those of `generation` (one of
  // them was chosen, or their sender stopped).
  void clearIfCurrent(std::uint64_t generation);

  // The tray's side.
  // Posts `message` to `window` whenever a balloon arrives, and at once when
  // some are waiting. One window at a time; a later attach replaces it.
  void attach(HWND window, UINT message);
  // Stops waking `window` (if it is the attached one).
  void detach(HWND window);
  // The balloons waiting, oldest first; they are the caller's now.
  std::vector<Balloon> takeBalloons();
  // The items the menu carries now.
  Items items() const;
  // Takes every item away (what they answer no longer needs the user).
  void clearItems();

 private:
  mutable std::mutex mu_;
  std::deque<Balloon> waiting_;
  std::vector<Item> items_;
  std::uint64_t generation_ = 0;
  HWND window_ = nullptr;
  UINT message_ = 0;
};

}  // namespace desktop::shell::win32
