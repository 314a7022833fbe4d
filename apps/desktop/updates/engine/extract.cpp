/*
 * Streams the zip from a libarchive reader to a libarchive disk writer, one entry at a time. For
 * each header, extractZip has refusal() judge the path as the archive gives it, then points the
 * entry below dest, writes it, and lets copyData move a file's blocks. The judgement must come
 * before the re-pointing, because joining an absolute path to dest would discard dest. The first
 * failure ends the run, and entries already unpacked stay.
 */
#include "apps/desktop/updates/engine/extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>
#include <string_view>

#include "apps/desktop/updates/engine/archive_paths.h"
#include "pkg/base/quote.h"

namespace desktop::selfupdate {
namespace {

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
// Freeing closes the writer too, but drops any error from that close, so extractZip closes it
// explicitly on success.
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

// libarchive returns null when it has recorded no message, and a std::string must not be built
// from null.
std::string archiveText(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

// Compares whole components, so "a/../b" is caught at its second part while "a..b" and "..." pass.
bool hasDotDot(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = path.find('/', start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

// Why an entry may not be unpacked, or empty when it may.
std::string refusal(archive_entry* entry, std::string_view path) {
  if (path.empty()) return "has an empty path";
  if (path.front() == '/') return "has an absolute path";
  if (hasDotDot(path)) return "has a \"..\" in its path";
  // Platform rules come after the common ones, so "../x" gets the same message on every system.
  if (const std::string_view why = platformRefusal(path); !why.empty()) return std::string(why);
  // A hard link can carry a regular file's type, which the type test below would let through.
  if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr)
    return "is a link";
  const auto type = archive_entry_filetype(entry);
  if (type != AE_IFREG && type != AE_IFDIR) return "is neither a file nor a folder";
  return {};
}

// Copies the current entry's data from the reader to the writer.
base::Error copyData(const base::Context& ctx, archive* in, archive* out) {
  for (;;) {
    // Asked before each block, so cancelling also stops in the middle of a large file.
    if (ctx.done()) return ctx.err();
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // The block belongs to the reader and holds only until the next read, so it is written out at
    // once.
    const int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK) return base::newError("read update archive: {}", archiveText(in));
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) {
      return base::newError("unpack update archive: {}", archiveText(out));
    }
  }
}

}  // namespace

base::Error extractZip(const base::Context& ctx, const std::filesystem::path& archivePath,
                       const std::filesystem::path& dest) {
  std::unique_ptr<archive, ReadFree> in(archive_read_new());
  std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
  if (!in || !out) return base::newError("unpack update archive: out of memory");
  // Zip is the only format enabled; an archive in another format fails instead of being unpacked.
  archive_read_support_format_zip(in.get());
  // Entry paths are made absolute below dest, so the absolute-path flag cannot
  // be used here; refusal() refuses absolute entry paths instead.
  archive_write_disk_set_options(out.get(),
                                 ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (openArchiveFile(in.get(), archivePath, 64 * 1024) != ARCHIVE_OK) {
    return base::newError("open update archive: {}", archiveText(in.get()));
  }

  for (;;) {
    if (ctx.done()) return ctx.err();
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return base::newError("read update archive: {}", archiveText(in.get()));

    const char* rawPath = archive_entry_pathname(entry);
    // A missing name becomes the empty path, which refusal() turns down.
    const std::string path = rawPath != nullptr ? rawPath : "";
    if (std::string why = refusal(entry, path); !why.empty()) {
      return base::newError("update archive entry {} {}", base::quote(path), why);
    }
    // The entry's name as UTF-8, whatever the platform's own path form.
    setEntryTarget(entry, dest / std::filesystem::path(std::u8string(path.begin(), path.end())));
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return base::newError("unpack update archive entry {}: {}", base::quote(path),
                            archiveText(out.get()));
    }
    // Folders carry no data to copy; their header alone creates them.
    if (archive_entry_filetype(entry) == AE_IFREG) {
      if (base::Error err = copyData(ctx, in.get(), out.get())) return err;
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return base::newError("unpack update archive entry {}: {}", base::quote(path),
                            archiveText(out.get()));
    }
  }
  // libarchive may put off folder attributes until the close, so a failure can still surface here.
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return base::newError("unpack update archive: {}", archiveText(out.get()));
  }
  return {};
}

}  // namespace desktop::selfupdate
