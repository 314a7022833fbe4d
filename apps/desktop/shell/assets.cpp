/*
 * Looks up embedded files by request path and picks the MIME type sent with each. A lookup strips
 * the query and fragment, matches the rest exactly against the map and derives the type from the
 * extension. The tree keeps views of the file bytes, not copies, so the data given to add must
 * outlive the tree and the assets taken from it.
 */
#include "apps/desktop/shell/assets.h"

#include "fh_shell_runtime_files.h"

#include <array>
#include <utility>

namespace desktop::shell {

void AssetTree::add(std::string_view path, std::string_view bytes) { files_[std::string(path)] = bytes; }

std::optional<Asset> AssetTree::find(std::string_view requestPath) const {
  std::string_view path = requestPath.substr(0, requestPath.find_first_of("?#"));
  if (path.empty() || path.front() != '/') return std::nullopt;
  if (path == "/") path = "/index.html";
  // The tree holds only plain paths, so a lookup could not escape it anyway;
  // refusing odd spellings keeps one file from answering to many names.
  if (path.find("..") != std::string_view::npos || path.find("//") != std::string_view::npos ||
      path.find_first_of("\\%") != std::string_view::npos) {
    return std::nullopt;
  }
  const auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return Asset{it->second, mimeTypeFor(path)};
}

const AssetTree& shellAssets() {
  // Built on the first call; C++ runs this initialization once even when several threads arrive
  // together.
  static const AssetTree tree = AssetTree::fromFiles(shellRuntimeFiles());
  return tree;
}

std::string_view mimeTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".map", "application/json"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: in "/a.b/file" the dot is at 2 and the
  // slash at 4, so there is no extension.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string_view ext = path.substr(dot);
    for (const auto& [e, type] : types) {
      if (e == ext) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace desktop::shell
