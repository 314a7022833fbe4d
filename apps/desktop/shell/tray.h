// The application's tray entry: a label, a left-click action and a menu that
// a right click opens. Made by Application::newTray. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "apps/desktop/shell/menu.h"

namespace desktop::shell {

class Tray {
 public:
  virtual ~Tray() = default;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The entry's label and title (desktops that show no labels ignore it).
  void setLabel(std::string label) {
    label_ = std::move(label);
    labelChangedImpl();
  }
  // The action of a left click (activation).
  void onClick(std::function<void()> action) { clickAction_ = std::move(action); }
  // The menu a right click opens; the tray follows later changes to it.
  void setMenu(std::shared_ptr<Menu> menu) {
    menu_ = std::move(menu);
    menuChangedImpl();
  }
  // Marks the entry as needing the user's attention (panels show its
  // attention icon) or back to normal.
  void setAttention(bool attention) {
    if (attention == attention_) return;
    attention_ = attention;
    attentionChangedImpl();
  }
  bool attention() const { return attention_; }
  // True while a tray host on the desktop shows the entry.
  bool reachable() const { return reachableImpl(); }

  const std::string& label() const { return label_; }
  const std::shared_ptr<Menu>& menu() const { return menu_; }

 protected:
  Tray() = default;
  virtual void labelChangedImpl() = 0;
  virtual void menuChangedImpl() = 0;
  virtual void attentionChangedImpl() = 0;
  virtual bool reachableImpl() const = 0;

  // For backends: the entry was clicked.
  void clicked() const {
    if (clickAction_) clickAction_();
  }

 private:
  std::string label_;
  std::function<void()> clickAction_;
  std::shared_ptr<Menu> menu_;
  bool attention_ = false;
};

}  // namespace desktop::shell
