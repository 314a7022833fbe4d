/*
 * Drives Session against real files in a temporary folder and checks both the answers and what is
 * left on disk. The tests go from the plain on and off round through entries edited by the user,
 * links, FIFOs and folders at the path, leftover temporary files and unreadable program paths, to
 * the choice of folder and write failures. Expected texts come from ownEntry, withKey and
 * execArgument or are spelled out in tables. Several tests reuse one folder for many cases, so a
 * round clears or overwrites what the one before it left.
 */
#include "apps/desktop/internal/autostart/session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>

#include "apps/desktop/internal/autostart/entry.h"
#include "apps/desktop/internal/prefs/platform.h"
#include "pkg/base/log.h"
#include "pkg/base/testing/scoped_env.h"
#include "pkg/base/testing/temp_dir.h"

namespace desktop::autostart {
namespace {

namespace fs = std::filesystem;

// The space makes execArgument quote the path, so the tests that use it also cover a quoted Exec
// line.
constexpr const char* kProgram = "/opt/fern hollow/fernhollow";

class SessionTest : public ::testing::Test {
 protected:
  fs::path entry() const { return dir_.path() / "autostart" / "fernhollow.desktop"; }
  // A file that cannot be opened gives nullopt, not an empty string, so a removed entry cannot
  // pass for an empty one.
  std::optional<std::string> read() const {
    std::ifstream in(entry(), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Creates the folder first, because a stream does not. The stream is a temporary that closes at
  // the end of the statement, so the text is in the file before the session reads it, and an
  // earlier text is truncated.
  void write(const std::string& text) const {
    fs::create_directories(entry().parent_path());
    std::ofstream(entry(), std::ios::binary) << text;
  }
  // Counts whatever is in the folder, so a temporary file left beside the entry would show up as a
  // second one.
  std::size_t filesInFolder() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(entry().parent_path())) ++n;
    return n;
  }

  // Must stay above session_: members are initialised in order of declaration, and session_ calls
  // entry(), which reads dir_.
  base::testing::TempDir dir_;
  Session session_{entry(), kProgram};
};

// Covers the life of an entry the user never touched: absent, written, and removed again because
// its text still equals ownEntry's.
TEST_F(SessionTest, OnWritesOwnEntryAndOffRemovesIt) {
  // Nothing has been written yet. A missing file is an answer, off, and not an error.
  EXPECT_EQ(session_.Enabled(), false);

  EXPECT_EQ(session_.SetEnabled(true), true);
  const std::optional<std::string> written = read();
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, *ownEntry(kProgram));
  EXPECT_EQ(keyValue(*written, "Exec"), R"("/opt/fern hollow/fernhollow" --background)");
  EXPECT_EQ(filesInFolder(), 1u) << "no temporary file is left behind";
  EXPECT_EQ(session_.Enabled(), true);
  // The file already starts the program, so the new text equals the old one and no replacement is
  // made.
  EXPECT_EQ(session_.SetEnabled(true), true) << "on twice";

  EXPECT_EQ(session_.SetEnabled(false), false);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(session_.SetEnabled(false), false) << "off without a file";
}

// Takes entries that differ from the program's own text through on and then off. They must come
// out edited line by line, and off must not remove them.
TEST_F(SessionTest, UserEditedEntryKeepsItsLines) {
  struct Case {
    const char* name;
    const char* text;
    bool enabledBefore;
    const char* afterOn;
    // The text after on and then off, not after off alone. In HiddenByUser the first step has
    // already set Hidden=false, so the second leaves that line and adds the enabled key at the end
    // of the group.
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

// The user's link is read through, as the desktop reads it, and never
// replaced, removed or written through; what is not a regular file is
// refused without waiting on it.
TEST_F(SessionTest, WhatSitsAtTheEntryPath) {
  // Fifo and Folder sit at the entry's path itself. The kinds with a link put the link there and
  // its target, if there is one, in another folder.
  enum class Kind { File, Link, DanglingLink, Fifo, LinkToFifo, Folder };
  const std::string own = *ownEntry(kProgram);
  const std::string users = "[Desktop Entry]\nExec=fernhollow --preferences\n";
  const std::string usersOff = "[Desktop Entry]\nExec=fernhollow\nX-GNOME-Autostart-enabled=false\n";
  struct Case {
    const char* name;
    Kind kind;
    std::string text;  // of the file, or of the link's target
    // Answers of Enabled(), SetEnabled(true), SetEnabled(false); nullopt: an
    // error holding `error`.
    std::optional<bool> enabled, afterOn, afterOff;
    const char* error;
  };
  const Case cases[] = {
      {"a file of the user's", Kind::File, users, true, true, false, ""},
      {"a link to the user's entry", Kind::Link, users, true, true, std::nullopt, "it is a link to "},
      {"a link to a switched-off entry", Kind::Link, usersOff, false, std::nullopt, false, "it is a link to "},
      {"a link to this program's own entry", Kind::Link, own, true, true, std::nullopt, "it is a link to "},
      {"a link to nothing", Kind::DanglingLink, "", false, std::nullopt, false, "it is a link to "},
      {"a FIFO", Kind::Fifo, "", std::nullopt, std::nullopt, std::nullopt, "not a regular file"},
      {"a link to a FIFO", Kind::LinkToFifo, "", std::nullopt, std::nullopt, std::nullopt, "not a regular file"},
      {"a folder", Kind::Folder, "", std::nullopt, std::nullopt, std::nullopt, "not a regular file"},
  };
  // Lies outside the autostart folder, so a write through the link would show here and a rename
  // over the link would show at entry().
  const fs::path target = dir_.path() / "dotfiles" / "fernhollow.desktop";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing a tree does not follow links, so the target's folder needs a call of its own.
    fs::remove_all(entry().parent_path());
    fs::remove_all(target.parent_path());
    fs::create_directories(entry().parent_path());
    fs::create_directories(target.parent_path());
    const bool linked = c.kind == Kind::Link || c.kind == Kind::DanglingLink || c.kind == Kind::LinkToFifo;
    // Where the file, FIFO or folder is created: the far end of a link, otherwise the entry's
    // path. For a dangling link nothing is made there.
    const fs::path real = linked ? target : entry();
    if (c.kind == Kind::File || c.kind == Kind::Link) std::ofstream(real, std::ios::binary) << c.text;
    if (c.kind == Kind::Fifo || c.kind == Kind::LinkToFifo) {
      ASSERT_EQ(::mkfifo(real.c_str(), 0600), 0);
    }
    if (c.kind == Kind::Folder) fs::create_directory(real);
    if (linked) fs::create_symlink(target, entry());

    // A call that waits on the FIFO is freed by opening its other end, so
    // the test fails instead of hanging.
    const auto call = [&](std::function<base::Result<bool>()> fn) {
      // Runs on its own thread, so that the wait below can time out while the call is still stuck.
      auto answer = std::async(std::launch::async, std::move(fn));
      if (answer.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        ADD_FAILURE() << "waited on " << real;
        // O_NONBLOCK keeps this open from getting stuck in turn: it succeeds when a reader is
        // waiting, which frees the reader, and fails at once when there is none.
        const int writer = ::open(real.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
      }
      // Blocks until the call has ended, so it has to come after the FIFO's other end was opened.
      return answer.get();
    };
    // Checks one answer: either the wanted value, or an error that names the entry's path and
    // holds the case's cause. The ASSERT leaves only this lambda, so the steps after it still run.
    const auto expect = [&](const base::Result<bool>& got, std::optional<bool> want, const char* step) {
      if (want) {
        EXPECT_EQ(got, *want) << step << ": " << (got ? "" : got.error().message());
        return;
      }
      ASSERT_FALSE(got) << step;
      EXPECT_NE(got.error().message().find(entry().string()), std::string::npos)
          << step << ": " << got.error().message();
      EXPECT_NE(got.error().message().find(c.error), std::string::npos) << step << ": " << got.error().message();
      // A link to a FIFO already fails while it is read, before the rule about links applies, so
      // that message does not name the target.
      if (linked && c.kind != Kind::LinkToFifo) {
        EXPECT_NE(got.error().message().find(target.string()), std::string::npos) << step << ": the link's target";
      }
    };
    // The three calls share one path and run in this order, so the last answer is for the entry as
    // the middle call left it.
    expect(call([&] { return session_.Enabled(); }), c.enabled, "Enabled");
    expect(call([&] { return session_.SetEnabled(true); }), c.afterOn, "on");
    expect(call([&] { return session_.SetEnabled(false); }), c.afterOff, "off");

    // Only a regular file of the user's is ever changed.
    const fs::file_status status = fs::symlink_status(entry());
    // The status was taken without following the link, so a link that had been replaced by a
    // regular file would fail here.
    if (linked) {
      ASSERT_TRUE(fs::is_symlink(status)) << "the user's link is kept";
      EXPECT_EQ(fs::read_symlink(entry()), target);
    }
    if (c.kind == Kind::Link) {
      std::ifstream in(target, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.text) << "the link's target is left as it is";
    }
    // Also catches a write through a dangling link, which would have created the target. Where no
    // link is involved the target must not exist either.
    EXPECT_EQ(fs::exists(fs::symlink_status(target)), linked && c.kind != Kind::DanglingLink);
    EXPECT_EQ(fs::is_fifo(status), c.kind == Kind::Fifo);
    EXPECT_EQ(fs::is_fifo(fs::status(target)), c.kind == Kind::LinkToFifo);
    EXPECT_EQ(fs::is_directory(status), c.kind == Kind::Folder);
    if (c.kind == Kind::File) {
      EXPECT_TRUE(fs::is_regular_file(status));
      // The last call switched the entry off. Its text is not the program's own, so the file
      // remains and gains only the enabled key.
      EXPECT_EQ(read(), withKey(c.text, kEnabledKey, "false"));
    }
  }
}

// A write killed before its rename leaves "fernhollow.desktop.XXXXXX"
// behind: reading or writing the entry removes such files once they are a
// minute old, and nothing else.
TEST_F(SessionTest, LeftoverTemporaryFilesAreRemoved) {
  struct Leftover {
    const char* name;
    // The rows at 55 and 65 seconds lie five seconds to either side of the minute, which leaves a
    // slow run some room before the younger file counts as old.
    int ageSeconds;
    bool removed;
  };
  const Leftover leftovers[] = {
      {"fernhollow.desktop.a1B2c3", 65, true},
      {"fernhollow.desktop.ZZZZZZ", 86400, true},
      {"fernhollow.desktop.x9y8z7", 55, false},     // a write running now
      {"fernhollow.desktop.a1B2c", 3600, false},    // five characters
      {"fernhollow.desktop.a1B2c3d", 3600, false},  // seven
      {"fernhollow.desktop.a1-2c3", 3600, false},   // not a letter or digit
      {"fernhollow.desktopXa1B2c3", 3600, false},   // no dot
      {"other.desktop.a1B2c3", 3600, false},        // another entry's
  };
  struct Mode {
    const char* name;
    std::function<base::Result<bool>(Session&)> use;
  };
  const Mode modes[] = {
      {"read", [](Session& s) { return s.Enabled(); }},
      {"write", [](Session& s) { return s.SetEnabled(true); }},
  };
  // Both ways in have to clean up by themselves, so the folder and its files are built anew for
  // each mode.
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    fs::remove_all(entry().parent_path());
    fs::create_directories(entry().parent_path());
    for (const Leftover& l : leftovers) {
      const fs::path path = entry().parent_path() / l.name;
      std::ofstream(path) << "[Desktop Entry]\n";
      // Set after the file is written, because writing moves its modification time to now. The
      // pair below is the access time and the modification time.
      const struct timespec when = {::time(nullptr) - l.ageSeconds, 0};
      const struct timespec times[2] = {when, when};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }
    // Starts after the files are in place, so it holds what the session logs and nothing from the
    // setup.
    base::ScopedLogCapture log;
    // Tests that the call gave no error, not that the entry is on: in the "read" mode no entry
    // exists and the value itself is false.
    EXPECT_TRUE(m.use(session_));
    // The number 2 is the two rows marked as removed. They share one log line, not one line per
    // file.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"autostart: removed 2 temporary files left by an interrupted write"});
    for (const Leftover& l : leftovers) {
      EXPECT_EQ(fs::exists(entry().parent_path() / l.name), !l.removed) << l.name;
    }
  }
}

// The same path with its last letter in UTF-8 and in Latin-1: only the first may reach the disk.
TEST_F(SessionTest, OnlyAProgramPathTheDesktopCanReadIsWritten) {
  struct Case {
    const char* program;
    bool written;
  };
  const Case cases[] = {
      {"/opt/caf\xC3\xA9/fernhollow", true},
      {"/opt/caf\xE9/fernhollow", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    // The folder goes too, so the first case must create it again and the second can show that it
    // was not created.
    fs::remove_all(entry().parent_path());
    Session session(entry(), c.program);
    auto got = session.SetEnabled(true);
    EXPECT_EQ(fs::exists(entry()), c.written);
    if (c.written) {
      EXPECT_EQ(got, true);
      EXPECT_EQ(keyValue(*read(), "Exec"), *execArgument(c.program) + " --background");
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message().find("could not write " + entry().string() + ": "), std::string::npos)
        << got.error().message();
    EXPECT_NE(got.error().message().find("UTF-8"), std::string::npos) << got.error().message();
    // The entry's text is built before any write, so a refused path does not even leave an empty
    // folder.
    EXPECT_FALSE(fs::exists(entry().parent_path())) << "nothing is written";
  }
}

// Goes through ForThisProgram and the real platform lookups. An unset and a relative
// XDG_CONFIG_HOME must both lead to ~/.config.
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
    // The entry's path is fixed when the session is made, so both variables have to be set by
    // then. The running executable is the test binary.
    Session session = Session::ForThisProgram(prefs::platform::userConfigDir(), prefs::platform::executablePath());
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
  // Permission bits do not stop root, so the write below would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::create_directories(entry().parent_path());
  ::chmod(entry().parent_path().c_str(), 0500);
  // With mode 0500 the folder can be searched but takes no new file. The read finds no entry and
  // passes, and the failure comes from the write.
  auto got = session_.SetEnabled(true);
  ::chmod(entry().parent_path().c_str(), 0700);
  // Checked only after the mode is back to 0700, since an ASSERT that returned earlier would leave
  // the folder read-only for the clean-up.
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find(entry().parent_path().string()), std::string::npos) << got.error().message();
  EXPECT_NE(got.error().message().find("permission denied"), std::string::npos) << got.error().message();
}

TEST_F(SessionTest, FolderInTheWayIsAClearError) {
  // A file where the autostart folder should be: neither read nor write works.
  fs::create_directories(dir_.path());
  std::ofstream(dir_.path() / "autostart") << "not a folder";
  // Opening a path below a plain file gives ENOTDIR, which the session takes for "no entry", so it
  // is the write that has to report the problem.
  auto got = session_.SetEnabled(true);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("autostart"), std::string::npos) << got.error().message();
}

}  // namespace
}  // namespace desktop::autostart
