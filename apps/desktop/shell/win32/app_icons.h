// The fern icon, normal and with its attention mark, as icon resources of
// the program (app_icons.rc, made at build time from data/*.svg).
#pragma once

#define FH_ICON_NORMAL 101
#define FH_ICON_ATTENTION 102

#ifndef RC_INVOKED
#include <windows.h>

namespace desktop::shell::win32 {

enum class AppIcon { Normal, Attention };

// The icon at the size the taskbar's notification area draws (small icon
// metrics), loaded from the program's resources; nullptr when the program
// carries none. Shared: never destroyed by the caller.
HICON loadTrayIcon(AppIcon icon);

// The fern at the large icon size, for a balloon's NIIF_LARGE_ICON; nullptr
// when the program carries none. Shared, as loadTrayIcon's.
HICON loadBalloonIcon();

}  // namespace desktop::shell::win32
#endif
