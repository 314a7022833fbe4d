// A tray menu: text items with click actions and separators, shown in the
// order added. Backend-neutral data; the tray renders it. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace desktop::shell {

class MenuItem {
 public:
  MenuItem(std::int32_t id, std::string text, bool separator)
      : id_(id), text_(std::move(text)), separator_(separator) {}

  // Sets the action run (on the UI thread) when the item is clicked.
  MenuItem& onClick(std::function<void()> action) {
    action_ = std::move(action);
    return *this;
  }
  // Runs the click action, if any.
  void click() const {
    if (action_) action_();
  }

  std::int32_t id() const { return id_; }  // unique in its menu, from 1
  const std::string& text() const { return text_; }
  bool isSeparator() const { return separator_; }

 private:
  std::int32_t id_;
  std::string text_;
  bool separator_;
  std::function<void()> action_;
};

class Menu {
 public:
  // Adds a text item at the end; the reference stays valid as long as the menu.
  MenuItem& addItem(std::string text);
  void addSeparator();

  const std::vector<std::unique_ptr<MenuItem>>& items() const { return items_; }
  const MenuItem* find(std::int32_t id) const;
  // Grows with every change, so a renderer can tell its copy is stale.
  std::uint32_t revision() const { return revision_; }
  // Called after each change (one observer: the tray showing the menu).
  void onChange(std::function<void()> observer) { observer_ = std::move(observer); }

 private:
  void changed();

  std::vector<std::unique_ptr<MenuItem>> items_;
  std::uint32_t revision_ = 1;
  std::function<void()> observer_;
};

}  // namespace desktop::shell
