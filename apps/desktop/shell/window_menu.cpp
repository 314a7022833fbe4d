/*
 * Runs a window's hooks and keeps the menu model: items get ids by position, and each added entry
 * raises the revision and calls the observer if one is set.
 */
#include <algorithm>

#include "apps/desktop/shell/menu.h"
#include "apps/desktop/shell/window.h"

namespace desktop::shell {

bool Window::runClosingHooks() {
  ClosingEvent event;
  // A copy, so a hook that registers another hook does not invalidate the loop.
  const auto hooks = closingHooks_;
  // A cancel does not stop the loop: later hooks still run, and one cancel is enough to refuse the
  // close.
  for (const auto& hook : hooks) hook(event);
  return !event.cancelled();
}

void Window::runLoadHooks() {
  const auto hooks = loadHooks_;
  for (const auto& hook : hooks) hook();
}

MenuItem& Menu::addItem(std::string text) {
  // Ids start at 1 and separators use one up too, so the entry after two items and a separator
  // gets 4.
  items_.push_back(std::make_unique<MenuItem>(static_cast<std::int32_t>(items_.size() + 1), std::move(text), false));
  MenuItem& item = *items_.back();
  changed();
  return item;
}

void Menu::addSeparator() {
  items_.push_back(std::make_unique<MenuItem>(static_cast<std::int32_t>(items_.size() + 1), std::string(), true));
  changed();
}

const MenuItem* Menu::find(std::int32_t id) const {
  const auto it = std::find_if(items_.begin(), items_.end(), [id](const auto& item) { return item->id() == id; });
  return it == items_.end() ? nullptr : it->get();
}

void Menu::changed() {
  ++revision_;
  if (observer_) observer_();
}

}  // namespace desktop::shell
