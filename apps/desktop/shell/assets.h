// The page's files as the window's origin serves them: a read-only tree of
// embedded files (see cmake/EmbedFiles.cmake) with "/" meaning /index.html.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace desktop::shell {

struct Asset {
  std::string_view bytes;     // lives as long as the embedded data (the whole run)
  std::string_view mimeType;  // "text/html; charset=utf-8", ...
};

// Immutable after construction; find() may be called from any thread.
class AssetTree {
 public:
  AssetTree() = default;

  // Builds the tree from (path, bytes) pairs such as fh::embed::File; paths
  // start with "/". Later duplicates replace earlier ones.
  template <class Files>
  static AssetTree fromFiles(const Files& files) {
    AssetTree tree;
    for (const auto& f : files) tree.add(f.path, f.bytes);
    return tree;
  }

  void add(std::string_view path, std::string_view bytes);

  // The file for a request path: "/" is /index.html; a query or fragment is
  // ignored; a path with "..", "//", a backslash or "%" is never found, so
  // nothing outside the tree can be named.
  std::optional<Asset> find(std::string_view requestPath) const;

  bool empty() const { return files_.empty(); }
  std::size_t size() const { return files_.size(); }

 private:
  std::map<std::string, std::string_view, std::less<>> files_;
};

// The shell's own files, served on every origin page ahead of the page's:
// /shell/runtime.js. Any thread.
const AssetTree& shellAssets();

// The MIME type served for a path, by its extension; unknown extensions are
// "application/octet-stream".
std::string_view mimeTypeFor(std::string_view path);

}  // namespace desktop::shell
