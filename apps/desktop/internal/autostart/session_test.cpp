#include "apps/desktop/internal/autostart/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "apps/desktop/internal/autostart/entry.h"
#include "pkg/base/testing/scoped_env.h"
#include "pkg/base/testing/temp_dir.h"

namespace desktop::autostart {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "/opt/fern hollow/fernhollow";

class SessionTest : public ::testing::Test {
 protected:
  fs::path entry() const { return dir_.path() / "autostart" / "fernhollow.desktop"; }
  std::optional<std::string> read() const {
    std::ifstream in(entry(), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  void write(const std::string& text) const {
    fs::create_directories(entry().parent_path());
    std::ofstream(entry(), std::ios::binary) << text;
  }
  std::size_t filesInFolder() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(entry().parent_path())) ++n;
    return n;
  }

  base::testing::TempDir dir_;
  Session session_{entry(), kProgram};
};

TEST_F(SessionTest, OnWritesOwnEntryAndOffRemovesIt) {
  EXPECT_EQ(session_.Enabled(), false);

  EXPECT_EQ(session_.SetEnabled(true), true);
  const std::optional<std::string> written = read();
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, *ownEntry(kProgram));
  EXPECT_EQ(keyValue(*written, "Exec"), R"("/opt/fern hollow/fernhollow" --background)");
  EXPECT_EQ(filesInFolder(), 1u) << "no temporary file is left behind";
  EXPECT_EQ(session_.Enabled(), true);
  EXPECT_EQ(session_.SetEnabled(true), true) << "on twice";

  EXPECT_EQ(session_.SetEnabled(false), false);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(session_.SetEnabled(false), false) << "off without a file";
}

TEST_F(SessionTest, UserEditedEntryKeepsItsLines) {
  struct Case {
    const char* name;
    const char* text;
    bool enabledBefore;
    const char* afterOn;
    const char* afterOff;
  };
  const Case cases[] = {
      {"DisabledByUser",
       "[Desktop Entry]\nType=Application\nExec=fernhollow --preferences\nX-GNOME-Autostart-enabled=false\n", false,
       "[Desktop Entry]\nType=Application\nExec=fernhollow --preferences\nX-GNOME-Autostart-enabled=true\n",
       "[Desktop Entry]\nType=Application\nExec=fernhollow --preferences\nX-GNOME-Autostart-enabled=false\n"},
      {"HiddenByUser", "[Desktop Entry]\nExec=fernhollow\nHidden=true\n# note\n", false,
       "[Desktop Entry]\nExec=fernhollow\nHidden=false\n# note\n",
       "[Desktop Entry]\nExec=fernhollow\nHidden=false\n# note\nX-GNOME-Autostart-enabled=false\n"},
      {"EnabledEdit", "[Desktop Entry]\nExec=fernhollow\nX-GNOME-Autostart-Delay=10\n", true,
       "[Desktop Entry]\nExec=fernhollow\nX-GNOME-Autostart-Delay=10\n",
       "[Desktop Entry]\nExec=fernhollow\nX-GNOME-Autostart-Delay=10\nX-GNOME-Autostart-enabled=false\n"},
  };
  for (const auto& c : cases) {
    write(c.text);
    EXPECT_EQ(session_.Enabled(), c.enabledBefore) << c.name;
    EXPECT_EQ(session_.SetEnabled(true), true) << c.name;
    EXPECT_EQ(read(), c.afterOn) << c.name;
    EXPECT_EQ(session_.SetEnabled(false), false) << c.name;
    EXPECT_EQ(read(), c.afterOff) << c.name << ": a user's entry is kept, switched off";
  }
}

TEST_F(SessionTest, XdgConfigHomeChoosesTheFolderOnlyWhenAbsolute) {
  const fs::path home = dir_.path() / "home";
  const fs::path xdg = dir_.path() / "xdg";
  struct Case {
    std::optional<std::string> xdg;
    fs::path want;
  };
  const Case cases[] = {
      {xdg.string(), xdg / "autostart" / "fernhollow.desktop"},
      {std::nullopt, home / ".config" / "autostart" / "fernhollow.desktop"},
      {"relative/config", home / ".config" / "autostart" / "fernhollow.desktop"},
  };
  for (const auto& c : cases) {
    base::testing::ScopedEnv homeEnv("HOME", home.string());
    base::testing::ScopedEnv xdgEnv("XDG_CONFIG_HOME", c.xdg);
    Session session = Session::ForThisProgram();
    EXPECT_EQ(session.SetEnabled(true), true) << c.want;
    EXPECT_TRUE(fs::exists(c.want)) << c.want;
    std::ifstream in(c.want);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The entry starts this very program.
    EXPECT_EQ(keyValue(text, "Exec"), *execArgument(fs::read_symlink("/proc/self/exe").string()) + " --background");
    EXPECT_EQ(session.SetEnabled(false), false);
    EXPECT_FALSE(fs::exists(c.want)) << c.want;
  }
}

TEST_F(SessionTest, FailureRejectsWithThePathAndCause) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::create_directories(entry().parent_path());
  ::chmod(entry().parent_path().c_str(), 0500);
  auto got = session_.SetEnabled(true);
  ::chmod(entry().parent_path().c_str(), 0700);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find(entry().parent_path().string()), std::string::npos) << got.error().message();
  EXPECT_NE(got.error().message().find("permission denied"), std::string::npos) << got.error().message();
}

TEST_F(SessionTest, FolderInTheWayIsAClearError) {
  // A file where the autostart folder should be: neither read nor write works.
  fs::create_directories(dir_.path());
  std::ofstream(dir_.path() / "autostart") << "not a folder";
  auto got = session_.SetEnabled(true);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("autostart"), std::string::npos) << got.error().message();
}

}  // namespace
}  // namespace desktop::autostart
