/*
 * Finds raw RGBA pixels among the files compiled into the program and packs them into the D-Bus
 * shapes that trays and notifications expect. Both packers go through appIconImage, so a size that
 * is absent ends in a shorter array or a null result rather than an error.
 */
#include "apps/desktop/shell/gtk/app_icon.h"

#include <string>

#include "fh_shell_icons.h"

namespace desktop::shell::gtk {

std::optional<IconImage> appIconImage(AppIcon icon, int size) {
  const std::string wanted =
      std::string(icon == AppIcon::Attention ? "/fernhollow-attention-" : "/fernhollow-") + std::to_string(size) + ".rgba";
  for (const fh::embed::File& file : iconFiles()) {
    // The byte count must match too: size 32 needs 32 * 32 * 4 = 4096 bytes, so the packers can
    // rely on whole rows.
    if (file.path == wanted && file.bytes.size() == static_cast<std::size_t>(size) * size * 4) {
      return IconImage{size, std::vector<std::uint8_t>(file.bytes.begin(), file.bytes.end())};
    }
  }
  return std::nullopt;
}

std::vector<std::uint8_t> toArgbNetworkOrder(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> argb(rgba.size());
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    argb[i] = rgba[i + 3];
    argb[i + 1] = rgba[i];
    argb[i + 2] = rgba[i + 1];
    argb[i + 3] = rgba[i + 2];
  }
  return argb;
}

GVariant* trayPixmaps(AppIcon icon) {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  for (const int size : kTraySizes) {
    const std::optional<IconImage> image = appIconImage(icon, size);
    if (!image) continue;
    const std::vector<std::uint8_t> argb = toArgbNetworkOrder(image->rgba);
    // Copies the pixels, so argb may go at the end of each pass.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&pixmaps, "(ii@ay)", size, size, bytes);
  }
  return g_variant_builder_end(&pixmaps);
}

GVariant* notificationImage(int size) {
  const std::optional<IconImage> image = appIconImage(AppIcon::Normal, size);
  if (!image) return nullptr;
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image->rgba.data(), image->rgba.size(), 1);
  // Keeps RGBA order, unlike the tray; the third field is the bytes per row, 256 for size 64.
  return g_variant_new("(iiibii@ay)", size, size, size * 4, TRUE, 8, 4, bytes);
}

}  // namespace desktop::shell::gtk
