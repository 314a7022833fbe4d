#include "apps/desktop/internal/autostart/entry.h"

#include <gtest/gtest.h>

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
  };
  for (const auto& c : cases) {
    auto got = execArgument(c.path);
    ASSERT_TRUE(got) << c.path;
    EXPECT_EQ(*got, c.want) << c.path;
  }
  for (const char* bad : {"/opt/a\nExec=evil", "/opt/a\rb", "/opt/\tb"}) {
    EXPECT_FALSE(execArgument(bad)) << bad;
    EXPECT_FALSE(ownEntry(bad)) << bad;
  }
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
