// The tray's popup menu as Win32 draws it, built from the neutral model.
#pragma once

#include <windows.h>

#include "apps/desktop/shell/menu.h"

namespace desktop::shell::win32 {

// A popup menu with the model's items in order: each text item's command id
// is its MenuItem::id(), separators are separators. The caller destroys it
// (DestroyMenu). nullptr when Windows cannot make a menu.
HMENU buildPopupMenu(const Menu& menu);

}  // namespace desktop::shell::win32
