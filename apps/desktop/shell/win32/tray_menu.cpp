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

HMENU buildPopupMenu(const Menu& menu, const std::vector<std::string>& extra) {
  HMENU popup = CreatePopupMenu();
  if (popup == nullptr) return nullptr;
  const auto& items = menu.items();
  // Where the extra items go: before the last item, and before a separator
  // that sets it apart.
  std::size_t extraAt = items.empty() ? 0 : items.size() - 1;
  if (extraAt > 0 && items[extraAt - 1]->isSeparator()) --extraAt;
  bool ok = true;
  for (std::size_t i = 0; ok && i <= items.size(); ++i) {
    if (i == extraAt) {
      for (std::size_t e = 0; ok && e < extra.size(); ++e) {
        ok = AppendMenuW(popup, MF_STRING, kExtraItemFirstId + e, menuText(extra[e]).c_str()) != FALSE;
      }
    }
    if (!ok || i == items.size()) break;
    const auto& item = items[i];
    ok = (item->isSeparator() ? AppendMenuW(popup, MF_SEPARATOR, 0, nullptr)
                              : AppendMenuW(popup, MF_STRING, static_cast<UINT_PTR>(item->id()),
                                            menuText(item->text()).c_str())) != FALSE;
  }
  if (!ok) {
    DestroyMenu(popup);
    return nullptr;
  }
  return popup;
}

}  // namespace desktop::shell::win32
