/*
 * Table-driven tests of NewMIME and the MIME accessors: texts that must parse, texts that must
 * fail with an exact message, and the stream boundary or struct path drawn from a parsed type.
 * Each row runs under SCOPED_TRACE, so a failure shows its input text. A failed ASSERT ends the
 * whole test, because the lines after it rely on the parse outcome; a failed EXPECT lets the other
 * rows run.
 */
#include "tamberly-runtime/client/mime.h"

#include <gtest/gtest.h>

#include <vector>

namespace tamberly::client {
namespace {

TEST(MIMETest, Parses) {
  struct Case {
    std::string text;
    std::string type;
    bool json;
    std::vector<std::pair<std::string, std::string>> params;
  };
  // The rows cover blanks around the type, the folding of types and names but not of values, the
  // cut at "+json", escapes inside quotes, a trailing semicolon and blanks around the equals sign.
  for (const Case& c : std::vector<Case>{
           {"text/plain", "text/plain", false, {}},
           {"  Text/HTML ; Charset=UTF-8 ", "text/html", false, {{"charset", "UTF-8"}}},
           {"application/tamberly.a.b.c+json", "application/tamberly.a.b.c", true, {}},
           {"Application/Tamberly.A.B.C+JSON; KIND=Error",
            "application/tamberly.a.b.c",
            true,
            {{"kind", "Error"}}},
           {"application/x+jsonish", "application/x", true, {}},
           {"multipart/mixed; boundary=\"a b;c\\\"d\"",
            "multipart/mixed",
            false,
            {{"boundary", "a b;c\"d"}}},
           {"multipart/mixed;boundary=AbC;", "multipart/mixed", false, {{"boundary", "AbC"}}},
           {"a/b; x = 1", "a/b", false, {{"x", "1"}}},
       }) {
    SCOPED_TRACE(c.text);
    auto mime = NewMIME(c.text);
    ASSERT_TRUE(mime) << mime.error().message();
    EXPECT_EQ(mime->Type(), c.type);
    EXPECT_EQ(mime->HasJSONSuffix(), c.json);
    // Comparing the counts catches surplus parameters, which the loop over the expected ones would
    // miss.
    EXPECT_EQ(mime->Parameters().size(), c.params.size());
    for (const auto& [name, value] : c.params) {
      EXPECT_EQ(mime->Parameter(name), value);
      // Blanks are not token characters, so no parsed parameter can have this name and the lookup
      // must come back empty.
      EXPECT_EQ(mime->Parameter("  "), "");
    }
  }
}

TEST(MIMETest, RejectsMalformed) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The rows follow the order of the parser's checks: type, slash, subtype, what follows the
  // subtype, then the parameters.
  for (const Case& c : std::vector<Case>{
           {"", "mime: no media type"},
           {"text", "mime: expected slash after first token"},
           {"text/", "mime: expected token after slash"},
           {"text/plain garbage", "mime: unexpected content after media subtype"},
           {"text/plain; =x", "mime: invalid media parameter"},
           {"text/plain; a", "mime: invalid media parameter"},
           {"text/plain; a=", "mime: invalid media parameter"},
           {"text/plain; a=\"open", "mime: invalid media parameter"},
           {"text/plain; a=1; A=2", "mime: duplicate parameter name"},
       }) {
    SCOPED_TRACE(c.text);
    auto mime = NewMIME(c.text);
    ASSERT_FALSE(mime);
    EXPECT_EQ(mime.error().message(), c.error);
  }
}

TEST(MIMETest, StreamHeaderAndStructPath) {
  struct Case {
    std::string text;
    std::string boundary;  // expected stream boundary, or empty
    std::string path;      // expected struct path, or empty
    std::string error;     // expected error of either, or empty
  };
  for (const Case& c : std::vector<Case>{
           {"Multipart/Mixed; Boundary=XyZ", "XyZ", "", ""},
           {"multipart/mixed", "", "", "boundary missing in multipart stream"},
           {"multipart/mixed; boundary=\"\"", "", "", "boundary missing in multipart stream"},
           {"multipart/form-data; boundary=x", "", "", ""},
           {"application/tamberly.Fernhollow.Marlet.MachineListInput+json", "",
            "application/tamberly.fernhollow.marlet.machinelistinput", ""},
           {"application/tamberly.a.b.c.d.e", "", "application/tamberly.a.b.c", ""},
           {"application/tamberly.a.b", "", "", "invalid struct path"},
           {"application/json", "", "", ""},
       }) {
    SCOPED_TRACE(c.text);
    auto mime = NewMIME(c.text);
    ASSERT_TRUE(mime) << mime.error().message();
    auto stream = mime->StreamHeader();
    auto path = mime->StructPath();
    // At most one of the two can fail for a given text, since StreamHeader looks only at
    // multipart/mixed and StructPath only at types beginning with application/tamberly.
    std::string err = !stream ? stream.error().message() : !path ? path.error().message() : "";
    EXPECT_EQ(err, c.error);
    // An error and a nullopt both end up as an empty string here; the check of err above tells
    // them apart.
    std::string boundary = stream && *stream ? (*stream)->Boundary : "";
    std::string pathText = path && *path ? (*path)->String() : "";
    EXPECT_EQ(boundary, c.boundary);
    EXPECT_EQ(pathText, c.path);
  }
}

}  // namespace
}  // namespace tamberly::client
