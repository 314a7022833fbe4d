#include "apps/desktop/internal/autostart/entry.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace desktop::autostart {
namespace {

TEST(EntryTest, StartsAtLoginReadsOnlyTheDesktopEntryGroup) {
  struct Case {
    const char* name;
    const char* text;
    bool want;
  };
  const Case cases[] = {
      {"Plain", "[Desktop Entry]\nExec=x\n", true},
      {"EnabledTrue", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      {"EnabledFalse", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"EnabledFalseSpaced", "[Desktop Entry]\nX-GNOME-Autostart-enabled = false \n", false},
      {"EnabledZero", "[Desktop Entry]\nX-GNOME-Autostart-enabled=0\n", false},
      {"Hidden", "[Desktop Entry]\nHidden=true\n", false},
      {"HiddenFalse", "[Desktop Entry]\nHidden=false\n", true},
      {"CommentedOut", "[Desktop Entry]\n# X-GNOME-Autostart-enabled=false\n", true},
      {"OtherGroup", "[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n", true},
      {"LocalisedKey", "[Desktop Entry]\nHidden[de]=true\n", true},
      {"FirstLineWins", "[Desktop Entry]\nHidden=false\nHidden=true\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(startsAtLogin(c.text), c.want) << c.name;
}

TEST(EntryTest, WithKeyChangesOneLineAndKeepsTheRest) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"Replaces", "[Desktop Entry]\n# mine\nExec=a --x\nX-GNOME-Autostart-enabled=false\nName=Me\n",
       "[Desktop Entry]\n# mine\nExec=a --x\nX-GNOME-Autostart-enabled=true\nName=Me\n"},
      {"AddsAtEndOfGroup", "[Desktop Entry]\nExec=a\n\n[Desktop Action b]\nExec=b\n",
       "[Desktop Entry]\nExec=a\nX-GNOME-Autostart-enabled=true\n\n[Desktop Action b]\nExec=b\n"},
      {"LeavesOtherGroupsAlone", "[Other]\nX-GNOME-Autostart-enabled=false\n[Desktop Entry]\nExec=a\n",
       "[Other]\nX-GNOME-Autostart-enabled=false\n[Desktop Entry]\nExec=a\nX-GNOME-Autostart-enabled=true\n"},
      {"HeaderOnly", "[Desktop Entry]\n", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n"},
      {"NoGroup", "", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n"},
      {"NoFinalNewline", "[Desktop Entry]\nExec=a", "[Desktop Entry]\nExec=a\nX-GNOME-Autostart-enabled=true\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(withKey(c.text, kEnabledKey, "true"), c.want) << c.name;
}

TEST(EntryTest, ExecArgumentQuotesWhatTheExecRulesReserve) {
  struct Case {
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"/usr/bin/fernhollow", "/usr/bin/fernhollow"},
      {"/opt/my apps/fernhollow", R"("/opt/my apps/fernhollow")"},
      // `$` and `"` get a backslash inside quotes, and every backslash is
      // then doubled by the string escape.
      {"/opt/$x/f", R"("/opt/\\$x/f")"},
      {"/opt/a\"b/f", R"("/opt/a\\"b/f")"},
      {"/opt/a\\b/f", R"("/opt/a\\\\b/f")"},
      {"/opt/100%/f", "/opt/100%%/f"},
      // UTF-8 at each edge of the encoding is kept as it is.
      {"/opt/caf\xC3\xA9/f", "/opt/caf\xC3\xA9/f"},
      {"/opt/\xC2\x80/f", "/opt/\xC2\x80/f"},                  // U+0080, the least of two bytes
      {"/opt/\xE0\xA0\x80/f", "/opt/\xE0\xA0\x80/f"},          // U+0800, the least of three
      {"/opt/\xED\x9F\xBF/f", "/opt/\xED\x9F\xBF/f"},          // U+D7FF, below the surrogates
      {"/opt/\xEE\x80\x80/f", "/opt/\xEE\x80\x80/f"},          // U+E000, above them
      {"/opt/\xF0\x90\x80\x80/f", "/opt/\xF0\x90\x80\x80/f"},  // U+10000, the least of four
      {"/opt/\xF4\x8F\xBF\xBF/f", "/opt/\xF4\x8F\xBF\xBF/f"},  // U+10FFFF, the last
  };
  for (const auto& c : cases) {
    auto got = execArgument(c.path);
    ASSERT_TRUE(got) << c.path;
    EXPECT_EQ(*got, c.want) << c.path;
  }
  struct Refused {
    const char* path;
    const char* cause;
  };
  const Refused refused[] = {
      {"/opt/a\nExec=evil", "control character"},
      {"/opt/a\rb", "control character"},
      {"/opt/\tb", "control character"},
      // The desktop could not read an entry holding these.
      {"/opt/caf\xE9/f", "UTF-8"},           // Latin-1
      {"/opt/\x80/f", "UTF-8"},              // a lone continuation byte
      {"/opt/\xC1\xBF/f", "UTF-8"},          // U+007F in two bytes (overlong)
      {"/opt/\xE0\x9F\xBF/f", "UTF-8"},      // U+07FF in three bytes (overlong)
      {"/opt/\xF0\x8F\xBF\xBF/f", "UTF-8"},  // U+FFFF in four bytes (overlong)
      {"/opt/\xED\xA0\x80/f", "UTF-8"},      // U+D800, a surrogate
      {"/opt/\xED\xBF\xBF/f", "UTF-8"},      // U+DFFF, a surrogate
      {"/opt/\xF4\x90\x80\x80/f", "UTF-8"},  // U+110000, past the last
      {"/opt/\xFF/f", "UTF-8"},
      {"/opt/f\xC3", "UTF-8"},  // cut short at the end
      {"/opt/f\xE2\x82", "UTF-8"},
  };
  for (const Refused& r : refused) {
    auto got = execArgument(r.path);
    ASSERT_FALSE(got) << r.path;
    EXPECT_NE(got.error().message().find(r.cause), std::string::npos) << r.path << ": " << got.error().message();
    EXPECT_FALSE(ownEntry(r.path)) << r.path;
  }
  // Cut short inside a longer text: the bytes after the end are not read.
  const std::string_view whole = "/opt/caf\xC3\xA9";
  EXPECT_FALSE(execArgument(whole.substr(0, whole.size() - 1)));
}

TEST(EntryTest, OwnEntryStartsTheProgramAtLogin) {
  auto text = ownEntry("/opt/my apps/fernhollow");
  ASSERT_TRUE(text);
  EXPECT_TRUE(startsAtLogin(*text));
  EXPECT_EQ(keyValue(*text, "Exec"), R"("/opt/my apps/fernhollow" --background)") << "a login start stays in the tray";
  EXPECT_EQ(keyValue(*text, "Type"), "Application");
  EXPECT_EQ(keyValue(*text, "Name"), "Fernhollow");
}

}  // namespace
}  // namespace desktop::autostart
