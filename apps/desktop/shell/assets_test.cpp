/*
 * Checks path lookup, the choice of MIME type and the embedded shell runtime. The lookup cases run
 * against a small tree built from literals, while the last test goes through shellAssets and so
 * depends on the text of the real runtime script.
 */
#include "apps/desktop/shell/assets.h"

#include <gtest/gtest.h>

#include <vector>

namespace desktop::shell {
namespace {

struct File {
  std::string_view path;
  std::string_view bytes;
};

AssetTree tree() {
  const std::vector<File> files = {
      {"/index.html", "<!doctype html>"}, {"/app.js", "export {}"}, {"/app.js.map", "{}"}, {"/img/logo.svg", "<svg/>"}};
  // The vector dies on return, but the tree has copied the paths into its keys, and its byte views
  // point at string literals, which last for the whole run.
  return AssetTree::fromFiles(files);
}

TEST(AssetTree, Find) {
  const AssetTree t = tree();
  struct Case {
    std::string_view path;
    std::string_view wantBytes;  // empty: not found
    std::string_view wantType;
  } cases[] = {
      {"/", "<!doctype html>", "text/html; charset=utf-8"},
      {"/index.html", "<!doctype html>", "text/html; charset=utf-8"},
      {"/?state=demo", "<!doctype html>", "text/html; charset=utf-8"},
      {"/app.js", "export {}", "text/javascript; charset=utf-8"},
      {"/app.js#x", "export {}", "text/javascript; charset=utf-8"},
      {"/app.js.map", "{}", "application/json"},
      {"/img/logo.svg", "<svg/>", "image/svg+xml"},
      {"/missing.css", "", ""},
      {"", "", ""},
      {"index.html", "", ""},
      {"/img/../index.html", "", ""},
      {"//index.html", "", ""},
      {"/img%2Flogo.svg", "", ""},
      {"/img\\logo.svg", "", ""},
      {"/IMG/logo.svg", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = t.find(c.path);
    // No file in the small tree is empty, so empty wantBytes can stand for a miss.
    if (c.wantBytes.empty()) {
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->bytes, c.wantBytes);
      EXPECT_EQ(got->mimeType, c.wantType);
    }
  }
}

TEST(AssetTree, MimeTypeByLastExtensionOfTheName) {
  EXPECT_EQ(mimeTypeFor("/style.css"), "text/css; charset=utf-8");
  // The only dot is in the directory name, so the fallback type is expected.
  EXPECT_EQ(mimeTypeFor("/a.b/file"), "application/octet-stream");
  EXPECT_EQ(mimeTypeFor("/file.unknown"), "application/octet-stream");
}

TEST(AssetTree, ShellServesItsRuntime) {
  const auto runtime = shellAssets().find("/shell/runtime.js");
  ASSERT_TRUE(runtime.has_value());
  EXPECT_EQ(runtime->mimeType, "text/javascript; charset=utf-8");
  // These match source text, so even a change of spacing in the script's export lines fails the
  // test.
  for (const char* exported : {"export function call(", "export function on(", "export function setClipboardText("}) {
    EXPECT_NE(runtime->bytes.find(exported), std::string_view::npos) << exported;
  }
}

}  // namespace
}  // namespace desktop::shell
