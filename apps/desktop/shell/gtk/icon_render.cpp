// Build-time tool: renders SVG icons with gdk-pixbuf into raw RGBA files
// (size*size pixels, straight alpha), one per size, so the program carries
// ready pixels and never loads the SVG renderer (librsvg alone maps ~6 MiB).
//
//   icon_render OUT_DIR NAME=FILE.svg... -- SIZE...
//
// writes OUT_DIR/NAME-SIZE.rgba for every NAME and SIZE.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Writes one icon at one size and returns false after printing the reason to stderr, so main can
// go on to the next icon.
bool render(const std::string& svg, int size, const std::string& out) {
  GError* error = nullptr;
  // FALSE gives up the aspect ratio: a drawing that is not square is stretched to size by size,
  // which the fixed output layout needs.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(svg.c_str(), size, size, FALSE, &error);
  if (pixbuf == nullptr) {
    std::fprintf(stderr, "icon_render: %s: %s (is librsvg2-common installed?)\n", svg.c_str(), error->message);
    g_error_free(error);
    return false;
  }
  // Returns a new pixbuf even when the image already has alpha, so the first one can be released
  // here and rgba is released separately at the end.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  g_object_unref(pixbuf);
  bool ok = gdk_pixbuf_get_width(rgba) == size && gdk_pixbuf_get_height(rgba) == size &&
            gdk_pixbuf_get_bits_per_sample(rgba) == 8 && gdk_pixbuf_get_n_channels(rgba) == 4;
  if (ok) {
    std::vector<char> pixels(static_cast<std::size_t>(size) * size * 4);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* data = gdk_pixbuf_read_pixels(rgba);
    // Rows in the pixbuf may be padded to the stride, while the file has none. At size 22 a row is
    // 88 bytes, so row 3 goes to byte 264 but is read from 3 * stride.
    for (int row = 0; row < size; ++row) {
      std::memcpy(pixels.data() + static_cast<std::size_t>(row) * size * 4, data + static_cast<std::ptrdiff_t>(row) * stride,
                  static_cast<std::size_t>(size) * 4);
    }
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    ok = static_cast<bool>(file);
    if (!ok) std::fprintf(stderr, "icon_render: cannot write %s\n", out.c_str());
  } else {
    std::fprintf(stderr, "icon_render: %s did not render as %dx%d RGBA\n", svg.c_str(), size, size);
  }
  g_object_unref(rgba);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: icon_render OUT_DIR NAME=FILE.svg... -- SIZE...\n");
    return 2;
  }
  const std::string outDir = argv[1];
  std::vector<std::pair<std::string, std::string>> icons;
  int i = 2;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    if (eq == nullptr) {
      std::fprintf(stderr, "icon_render: %s is not NAME=FILE.svg\n", argv[i]);
      return 2;
    }
    // The split is at the first '=', so "tray=a=b.svg" gives the name "tray" and the file
    // "a=b.svg".
    icons.emplace_back(std::string(argv[i], static_cast<std::size_t>(eq - argv[i])), std::string(eq + 1));
  }
  bool ok = true;
  // i stands on "--" here; the increment steps past it to the first size.
  for (++i; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    // atoi gives 0 for text that is no number, which is refused here too. Files of earlier sizes
    // are already written by then.
    if (size <= 0 || size > 1024) {
      std::fprintf(stderr, "icon_render: bad size %s\n", argv[i]);
      return 2;
    }
    // render stands before "&& ok" so that one failure does not skip the icons after it.
    for (const auto& [name, svg] : icons) ok = render(svg, size, outDir + "/" + name + "-" + argv[i] + ".rgba") && ok;
  }
  return ok ? 0 : 1;
}
