/*
 * Turns the neutral menu model into a Win32 popup: entries are appended in model order, with their
 * text widened to UTF-16 and its ampersands doubled on the way.
 */
#include "apps/desktop/shell/win32/tray_menu.h"

#include <string>

#include "pkg/base/utf16.h"

namespace desktop::shell::win32 {

namespace {

// Menus read "&" as the mark of a keyboard accelerator; a literal one is doubled.
std::wstring menuText(const std::string& text) {
  std::wstring out;
  for (wchar_t c : base::widen(text)) {
    out += c;
    if (c == L'&') out += L'&';
  }
  return out;
}

}  // namespace

HMENU buildPopupMenu(const Menu& menu) {
  HMENU popup = CreatePopupMenu();
  if (popup == nullptr) return nullptr;
  for (const auto& item : menu.items()) {
    const BOOL added = item->isSeparator()
                           ? AppendMenuW(popup, MF_SEPARATOR, 0, nullptr)
                           : AppendMenuW(popup, MF_STRING, static_cast<UINT_PTR>(item->id()),
                                         menuText(item->text()).c_str());
    // A half-filled menu is destroyed here, so the caller gets either a whole menu to own or
    // nullptr with nothing to free.
    if (!added) {
      DestroyMenu(popup);
      return nullptr;
    }
  }
  return popup;
}

}  // namespace desktop::shell::win32
