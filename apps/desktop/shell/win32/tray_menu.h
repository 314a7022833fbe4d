// The tray's popup menu as Win32 draws it, built from the neutral model.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "apps/desktop/shell/menu.h"

namespace desktop::shell::win32 {

// The command id of the first extra item; the model's own ids stay far below.
inline constexpr UINT kExtraItemFirstId = 0x7000;

// A popup menu with the model's items in order: each text item's command id
// is its MenuItem::id(), separators are separators. `extra` items (a
// notification's actions) go above the model's last item ("Quit") and the
// separator right before it, with ids kExtraItemFirstId + their index. The
// caller destroys the menu (DestroyMenu). nullptr when Windows cannot make
// one.
HMENU buildPopupMenu(const Menu& menu, const std::vector<std::string>& extra = {});

}  // namespace desktop::shell::win32
