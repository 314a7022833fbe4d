/*
 * Maps a request path to one regular file below the root folder and returns its whole content in a
 * single reply. The path is checked segment by segment before the disk is touched. Each refusal
 * gives the same plain 404, so a client cannot tell a bad path from a missing file.
 */
#include "tools/platform-sim/downloads.h"

#include <fstream>
#include <sstream>

namespace platformsim {
namespace {

Reply notFound() {
  Reply reply;
  reply.status = 404;
  reply.contentType = "text/plain; charset=utf-8";
  reply.body = "404 not found\n";
  return reply;
}

std::string contentTypeOf(std::string_view name) {
  if (name.ends_with(".zip")) return "application/zip";
  if (name.ends_with(".sig") || name == "VERSION") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace

Reply Downloads::serve(std::string_view path) const {
  if (!path.starts_with(kDownloadPrefix)) return notFound();
  path.remove_prefix(kDownloadPrefix.size());
  // The prefix alone would also match "/desktopfoo"; the slash must follow it.
  if (!path.starts_with('/') || path.size() < 2) return notFound();
  path.remove_prefix(1);
  std::filesystem::path file = root_;
  std::string_view name;
  while (!path.empty()) {
    const auto slash = path.find('/');
    name = path.substr(0, slash);
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string_view::npos) return notFound();
    file /= std::string(name);
    // For "latest/VERSION" the first pass takes "latest"; the second finds no slash, empties the
    // rest and leaves name at "VERSION".
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (slash != std::string_view::npos && path.empty()) return notFound();
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return notFound();
  std::ifstream in(file, std::ios::binary);
  if (!in) return notFound();
  std::ostringstream bytes;
  bytes << in.rdbuf();
  Reply reply;
  reply.status = 200;
  reply.contentType = contentTypeOf(name);
  reply.body = std::move(bytes).str();
  return reply;
}

}  // namespace platformsim
