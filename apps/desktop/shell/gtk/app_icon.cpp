#include "apps/desktop/shell/gtk/app_icon.h"

#include <string>

#include "fh_shell_icons.h"

namespace desktop::shell::gtk {

std::optional<IconImage> appIconImage(AppIcon icon, int size) {
  const std::string wanted =
      std::string(icon == AppIcon::Attention ? "/fernhollow-attention-" : "/fernhollow-") + std::to_string(size) + ".rgba";
  for (const fh::embed::File& file : iconFiles()) {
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
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&pixmaps, "(ii@ay)", size, size, bytes);
  }
  return g_variant_builder_end(&pixmaps);
}

GVariant* notificationImage(int size) {
  const std::optional<IconImage> image = appIconImage(AppIcon::Normal, size);
  if (!image) return nullptr;
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image->rgba.data(), image->rgba.size(), 1);
  return g_variant_new("(iiibii@ay)", size, size, size * 4, TRUE, 8, 4, bytes);
}

bool themeHasIcon(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name.front() == '.') return false;
  const std::string file(name);
  const auto has = [&file](const char* dataDir) {
    for (const char* sub : {"scalable", "512x512", "256x256", "128x128", "64x64", "48x48", "32x32", "24x24", "22x22",
                            "16x16"}) {
      for (const char* ext : {".svg", ".png"}) {
        gchar* path = g_build_filename(dataDir, "icons", "hicolor", sub, "apps", (file + ext).c_str(), nullptr);
        const bool found = g_file_test(path, G_FILE_TEST_IS_REGULAR);
        g_free(path);
        if (found) return true;
      }
    }
    return false;
  };
  if (has(g_get_user_data_dir())) return true;
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) {
    if (has(*dir)) return true;
  }
  return false;
}

}  // namespace desktop::shell::gtk
