/*
 * Builds a zip with libarchive, whose output goes through a callback into a file stream. Each
 * entry's path and mode are handed over as given, with no check, so a test can ask for "../x".
 */
#include "apps/desktop/updates/testing/zip.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <stdexcept>

namespace desktop::updates::testing {

void writeZip(const std::filesystem::path& out, const std::vector<ZipEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_options(a, "zip:compression=store");
  // Written through a stream, so that any platform's path reaches the file.
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  // Captures nothing, so that it converts to the C callback type; the stream comes in as the
  // client data. Returning -1 tells libarchive that the write failed.
  const auto write = [](archive*, void* stream, const void* bytes, size_t size) -> la_ssize_t {
    auto& sink = *static_cast<std::ofstream*>(stream);
    sink.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return sink ? static_cast<la_ssize_t>(size) : -1;
  };
  if (!file || archive_write_open2(a, &file, nullptr, write, nullptr, nullptr) != ARCHIVE_OK) {
    // Copied first, as the error text belongs to the archive freed next.
    const std::string why = archive_error_string(a);
    archive_write_free(a);
    throw std::runtime_error("writeZip: " + why);
  }
  for (const ZipEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    switch (e.kind) {
      case ZipEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size has to be known before the header is written, and bounds the data that follows.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case ZipEntry::Kind::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ZipEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
    }
    archive_entry_set_perm(entry, e.mode);
    archive_write_header(a, entry);
    // A link's content already went into the entry as its target, and an empty file needs only its
    // header.
    if (e.kind == ZipEntry::Kind::File && !e.content.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the zip's central directory through the callback, so the stream must still be
  // alive here.
  const bool ok = archive_write_close(a) == ARCHIVE_OK;
  archive_write_free(a);
  if (!ok) throw std::runtime_error("writeZip: could not finish " + out.string());
}

}  // namespace desktop::updates::testing
