/*
 * Loads the program's icon resources by number, at the small icon metrics for the tray and the
 * large ones for a balloon; both handles are shared.
 */
#include "apps/desktop/shell/win32/app_icons.h"

namespace desktop::shell::win32 {

HICON loadTrayIcon(AppIcon icon) {
  const int id = icon == AppIcon::Attention ? FH_ICON_ATTENTION : FH_ICON_NORMAL;
  // LR_SHARED: loaded once per process and freed with it.
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON,
                                       GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                       LR_SHARED));
}

HICON loadBalloonIcon() {
  // Takes the normal icon whatever AppIcon the tray shows at the time.
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(FH_ICON_NORMAL),
                                       IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                       GetSystemMetrics(SM_CYICON), LR_SHARED));
}

}  // namespace desktop::shell::win32
