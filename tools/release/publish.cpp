/*
 * Publishes one archive into a download tree, together with its signature and the pointer to the
 * latest version. All checks on the request, the key and the archive's own VERSION file come
 * first, so a refused release leaves the tree untouched. Then three files go out in a fixed order,
 * each through replaceFile: the archive, the signature made from the published copy, and last
 * latest/VERSION. Readers who start from latest/VERSION therefore find the files it leads to.
 */
#include "tools/release/publish.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <functional>
#include <memory>

#include "apps/desktop/internal/updates/artifact.h"
#include "apps/desktop/internal/updates/semver.h"
#include "pkg/base/quote.h"
#include "tools/release/keys.h"
#include "tools/release/signing.h"

namespace release {
namespace {

// The client refuses to build a URL from such a part, so none is published.
bool badSegment(std::string_view part) {
  // Each part becomes one folder level, so separators and ".." could move the files elsewhere in
  // or out of the tree. The test for ".." matches anywhere: "a..b" is refused, while "1.4.0"
  // passes.
  return part.empty() || part.find('/') != std::string_view::npos ||
         part.find('\\') != std::string_view::npos || part.find("..") != std::string_view::npos;
}

// Writes `path` through a temporary file beside it and a rename.
base::Error replaceFile(const std::filesystem::path& path,
                        const std::function<base::Error(const std::filesystem::path&)>& fill) {
  // The temporary file sits in the same folder because a rename replaces its target in one step
  // only within one file system.
  const std::filesystem::path temp = path.string() + ".tmp";
  // The old file stays in place until fill has succeeded; a failed fill costs only the temporary
  // file.
  if (base::Error err = fill(temp)) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return err;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) return base::newError("rename {}: {}", base::quote(temp.string()), ec.message());
  return {};
}

// The most bytes read from an archive's VERSION entry, so that a huge entry is not pulled into
// memory.
constexpr std::size_t kVersionFileLimit = 256;

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The version the archive's top-level VERSION file names (white space around
// it and one leading "v" dropped).
base::Result<std::string> archiveVersion(const std::filesystem::path& path) {
  std::unique_ptr<archive, ReadFree> in(archive_read_new());
  if (!in) return base::fail(base::newError("read {}: out of memory", base::quote(path.string())));
  // Only the zip reader is enabled, so archives in other formats fail with libarchive's error
  // instead of being accepted.
  archive_read_support_format_zip(in.get());
  if (archive_read_open_filename(in.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return base::fail(base::newError("read {}: {}", base::quote(path.string()),
                                     archive_error_string(in.get())));
  }
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings from libarchive are not ARCHIVE_OK either, so an archive that reads with a warning
    // is refused as well.
    if (r != ARCHIVE_OK) {
      return base::fail(base::newError("read {}: {}", base::quote(path.string()),
                                       archive_error_string(in.get())));
    }
    const char* name = archive_entry_pathname(entry);
    // The whole path must match: "app/VERSION" is passed over. The next header call skips the data
    // of entries that were not read.
    if (name == nullptr || std::string_view(name) != "VERSION") continue;
    std::string text(kVersionFileLimit, '\0');
    const la_ssize_t n = archive_read_data(in.get(), text.data(), text.size());
    if (n < 0) {
      return base::fail(base::newError("read {}: {}", base::quote(path.string()),
                                       archive_error_string(in.get())));
    }
    // The buffer was filled with zero bytes up to the limit; cutting it to the count read keeps
    // them out of the comparison with the requested version.
    text.resize(static_cast<std::size_t>(n));
    std::string version(desktop::updates::trimSpace(text));
    // The same trimming and "v" rule as in publish, so "v1.4.0" with a line feed in the archive
    // equals a requested "1.4.0".
    if (version.starts_with('v')) version.erase(0, 1);
    return version;
  }
  return base::fail(base::newError("archive {} has no VERSION file", base::quote(path.string())));
}

}  // namespace

base::Error publish(const PublishRequest& request) {
  // From here on version is the normal form used for the comparison, the folder name and
  // latest/VERSION: " v1.4.0 " becomes "1.4.0". Error text about parsing quotes the request as it
  // was given.
  std::string version(desktop::updates::trimSpace(request.version));
  if (auto parsed = desktop::updates::parseSemver(version); !parsed) {
    return base::wrap(parsed.error(), "version {}", base::quote(request.version));
  }
  if (version.starts_with('v')) version.erase(0, 1);
  for (const std::string& part : {version, request.platform, request.arch}) {
    if (badSegment(part)) return base::newError("refusing to publish under {}", base::quote(part));
  }
  auto artifact = desktop::updates::ArtifactName(request.platform);
  if (!artifact) return artifact.error();
  // The key is needed only for the signature, but loading it now means that a bad key fails before
  // any file is written.
  auto key = loadPrivateKey(request.privateKey);
  if (!key) return key.error();
  // The updater refuses an archive whose VERSION differs from the version it
  // was offered, so such an archive is never published.
  auto inside = archiveVersion(request.archive);
  if (!inside) return inside.error();
  if (*inside != version) {
    return base::newError("archive {} holds version {}, not {}",
                          base::quote(request.archive.string()), base::quote(*inside),
                          base::quote(version));
  }

  const std::filesystem::path folder = request.dir / version / request.platform / request.arch;
  const std::filesystem::path target = folder / *artifact;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return base::newError("make {}: {}", base::quote(folder.string()), ec.message());
  std::filesystem::create_directories(request.dir / "latest", ec);
  if (ec)
    return base::newError("make {}: {}", base::quote((request.dir / "latest").string()),
                          ec.message());

  // A version published before is replaced, not refused: the rename puts the new archive over the
  // old one.
  if (base::Error err = replaceFile(target, [&](const std::filesystem::path& temp) -> base::Error {
        std::error_code copyError;
        // overwrite_existing lets the copy succeed even if an interrupted run left a temporary
        // file behind.
        std::filesystem::copy_file(request.archive, temp,
                                   std::filesystem::copy_options::overwrite_existing, copyError);
        if (copyError)
          return base::newError("copy {}: {}", base::quote(request.archive.string()),
                                copyError.message());
        return {};
      })) {
    return err;
  }
  const std::filesystem::path sigPath = target.string() + ".sig";
  if (base::Error err = replaceFile(sigPath, [&](const std::filesystem::path& temp) -> base::Error {
        // The signature is taken from the published copy rather than from request.archive, so it
        // covers the bytes that readers download. This needs the archive's rename to have happened
        // already.
        auto text = signFile(key->get(), target);
        if (!text) return text.error();
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << *text << '\n';
        // Closing flushes the buffered text, so a full disk may show only here. The stream is
        // therefore tested after the close and before the rename.
        out.close();
        return out ? base::Error() : base::newError("write {}", base::quote(temp.string()));
      })) {
    return err;
  }
  // This must stay the last step. If anything above fails, latest/VERSION still names the earlier
  // release.
  return replaceFile(
      request.dir / "latest" / "VERSION", [&](const std::filesystem::path& temp) -> base::Error {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << version << '\n';
        out.close();
        return out ? base::Error() : base::newError("write {}", base::quote(temp.string()));
      });
}

}  // namespace release
