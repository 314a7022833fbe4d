// The program's own fern icon, rendered at build time and compiled in, for
// the tray (StatusNotifierItem pixmaps) and notifications (image-data), so
// both show it whether or not the program is installed.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace desktop::shell::gtk {

enum class AppIcon { Normal, Attention };

// The sizes panels ask for, in pixels; the build renders exactly these
// (FH_ICON_SIZES in CMakeLists.txt).
inline constexpr int kTraySizes[] = {16, 22, 24, 32, 48, 64};

struct IconImage {
  int size = 0;
  std::vector<std::uint8_t> rgba;  // size * size pixels, straight alpha
};

// The icon at size×size; nullopt for a size the build did not render.
// Any thread.
std::optional<IconImage> appIconImage(AppIcon icon, int size);

// The pixels as ARGB32 in network byte order (A, R, G, B per pixel), as
// StatusNotifierItem's IconPixmap wants them. Pure.
std::vector<std::uint8_t> toArgbNetworkOrder(const std::vector<std::uint8_t>& rgba);

// a(iiay) for IconPixmap/AttentionIconPixmap: one entry per tray size
// (empty when nothing renders). A floating reference. Any thread.
GVariant* trayPixmaps(AppIcon icon);

// (iiibiiay) for a notification's "image-data" hint; nullptr when nothing
// renders. A floating reference. Any thread.
GVariant* notificationImage(int size);

}  // namespace desktop::shell::gtk
