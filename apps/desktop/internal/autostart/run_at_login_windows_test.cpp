/*
 * Checks RunAtLogin against the current user's real registry rather than a fake. Helpers write and
 * read the Run value and the StartupApproved mark directly, so a test can set up what a user or
 * Task Manager left and then inspect the outcome without relying on the class's own reader. A
 * fixture gives the tests a value name of their own and deletes both values afterwards. A table of
 * cases drives SetEnabled from each starting state, and separate tests cover the mark's parity,
 * expandable strings and a value of the wrong type.
 */
#include "apps/desktop/internal/autostart/run_at_login.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "pkg/base/utf16.h"

namespace desktop::autostart {
namespace {

// The space in the path matters: it is what makes the quotes in the expected command necessary.
const std::wstring kProgram = L"C:\\Program Files\\Fernhollow\\fernhollow.exe";
// Differs from ownCommand() in folder and argument, so SetEnabled must treat it as the user's
// value although the executable's name is the same.
const std::wstring kUsersOwn = L"\"C:\\Tools\\fernhollow.exe\" --preferences";

// Wine's registry, read and written directly: what the user or Task Manager
// would have left there.
std::optional<std::wstring> runValue(const std::wstring& name) {
  wchar_t buffer[1024] = {};
  // The size is in bytes, not characters. A failed read of whatever cause, including a value too
  // long for the buffer, comes back as nullopt, the same as no value.
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(),
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, buffer,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buffer);
}

// The size counts the terminating null. A failed ASSERT here leaves only this helper; the calling
// test runs on, already marked as failed.
void setRunValue(const std::wstring& name, const std::wstring& command, DWORD type = REG_SZ) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), type, command.c_str(),
                            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// The first byte of the StartupApproved\Run value; nullopt without one.
std::optional<BYTE> approvedMark(const std::wstring& name) {
  BYTE buffer[64] = {};
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_CURRENT_USER, kStartupApprovedKey, name.c_str(), RRF_RT_REG_BINARY, nullptr,
                   buffer, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return buffer[0];
}

void setApprovedMark(const std::wstring& name, BYTE first) {
  // The remaining 11 bytes are zero, so the time is left blank; markedOff looks at the first byte
  // alone.
  BYTE value[12] = {first};
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kStartupApprovedKey, name.c_str(), REG_BINARY, value,
                            sizeof value),
            ERROR_SUCCESS);
}

// Tests in one process share the value name, so each depends on TearDown having left neither value
// behind; the process id keeps parallel runs apart. The name must stay declared before login,
// which is initialised from it.
class RunAtLoginTest : public testing::Test {
 protected:
  void TearDown() override {
    // Results are ignored because many tests end with one or both values already gone.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, name.c_str());
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kStartupApprovedKey, name.c_str());
  }
  // A value name of this test's own, in the real Run key.
  const std::wstring name = L"FernhollowTest" + std::to_wstring(GetCurrentProcessId());
  RunAtLogin login{name, kProgram};
};

TEST_F(RunAtLoginTest, OwnCommandQuotesThePathAndStartsInTheTray) {
  EXPECT_EQ(login.ownCommand(), L"\"C:\\Program Files\\Fernhollow\\fernhollow.exe\" --background");
}

TEST_F(RunAtLoginTest, WrittenReadBackAndRemoved) {
  ASSERT_EQ(login.Enabled().value(), false);
  ASSERT_EQ(login.SetEnabled(true).value(), true);
  EXPECT_EQ(runValue(name), login.ownCommand());
  EXPECT_EQ(login.Enabled().value(), true);
  // A second session over the same registry reads the same.
  EXPECT_EQ(RunAtLogin(name, kProgram).Enabled().value(), true);
  ASSERT_EQ(login.SetEnabled(false).value(), false);
  EXPECT_EQ(runValue(name), std::nullopt);
  EXPECT_EQ(approvedMark(name), std::nullopt);
}

// Describes the Run value both before and after a change, despite the name.
enum class Before { None, Ours, UsersOwn };

struct ChangeCase {
  const char* name;
  Before before;
  // nullopt means no StartupApproved value at all, which counts as on.
  std::optional<BYTE> markBefore;  // Task Manager's StartupApproved mark
  bool turnOn;
  // Expected both from SetEnabled itself and from a separate Enabled() call afterwards.
  bool answer;
  Before after;
  std::optional<BYTE> markAfter;
};

// Makes googletest print the case's name instead of the struct's raw bytes.
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class RunAtLoginChangeTest : public RunAtLoginTest,
                             public testing::WithParamInterface<ChangeCase> {};

TEST_P(RunAtLoginChangeTest, ThreeStatesAsOnLinux) {
  const ChangeCase& c = GetParam();
  if (c.before == Before::Ours) setRunValue(name, login.ownCommand());
  if (c.before == Before::UsersOwn) setRunValue(name, kUsersOwn);
  if (c.markBefore) setApprovedMark(name, *c.markBefore);

  const auto answer = login.SetEnabled(c.turnOn);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, c.answer);
  EXPECT_EQ(login.Enabled().value(), c.answer);
  const std::optional<std::wstring> after = runValue(name);
  switch (c.after) {
    case Before::None:
      EXPECT_EQ(after, std::nullopt);
      break;
    case Before::Ours:
      EXPECT_EQ(after, login.ownCommand());
      break;
    case Before::UsersOwn:
      EXPECT_EQ(after, kUsersOwn);
      break;
  }
  // Catches a leftover mark that the answer alone would miss: with no Run value, Enabled() is
  // false whatever the mark says.
  EXPECT_EQ(approvedMark(name), c.markAfter);
}

// In UsersOwnOffIsKeptAndMarked the value exists but is not ours, so it stays and mark 3 is
// written; 3 & 1 is 1, hence the answer false. In StaleMarkWithoutValueOn the old 3 must go along
// with writing the value, or the new entry would read as off. The names become part of the test
// names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Changes, RunAtLoginChangeTest,
    testing::Values(
        ChangeCase{"NoneOn", Before::None, std::nullopt, true, true, Before::Ours, std::nullopt},
        ChangeCase{"NoneOff", Before::None, std::nullopt, false, false, Before::None, std::nullopt},
        ChangeCase{"OursOn", Before::Ours, std::nullopt, true, true, Before::Ours, std::nullopt},
        ChangeCase{"OursOff", Before::Ours, std::nullopt, false, false, Before::None, std::nullopt},
        ChangeCase{"OursTurnedOffInTaskManagerOn", Before::Ours, BYTE{3}, true, true, Before::Ours,
                   std::nullopt},
        ChangeCase{"OursTurnedOffInTaskManagerOff", Before::Ours, BYTE{3}, false, false,
                   Before::None, std::nullopt},
        ChangeCase{"UsersOwnOn", Before::UsersOwn, std::nullopt, true, true, Before::UsersOwn,
                   std::nullopt},
        ChangeCase{"UsersOwnOffIsKeptAndMarked", Before::UsersOwn, std::nullopt, false, false,
                   Before::UsersOwn, BYTE{3}},
        ChangeCase{"UsersOwnMarkedOffOn", Before::UsersOwn, BYTE{3}, true, true, Before::UsersOwn,
                   std::nullopt},
        ChangeCase{"StaleMarkWithoutValueOn", Before::None, BYTE{3}, true, true, Before::Ours,
                   std::nullopt}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST_F(RunAtLoginTest, TaskManagersMarkReadsOddAsOff) {
  setRunValue(name, login.ownCommand());
  struct Row {
    BYTE first;
    bool enabled;
  };
  // Only the lowest bit decides: 6 & 1 is 0, so on; 7 & 1 is 1, so off.
  for (const Row row : {Row{2, true}, Row{3, false}, Row{6, true}, Row{7, false}, Row{0, true}}) {
    // The cast makes a failure show a number rather than an unprintable character.
    SCOPED_TRACE(static_cast<int>(row.first));
    setApprovedMark(name, row.first);
    EXPECT_EQ(login.Enabled().value(), row.enabled);
  }
}

TEST_F(RunAtLoginTest, AnExpandableValueIsReadAsWritten) {
  setRunValue(name, L"\"%LOCALAPPDATA%\\Fernhollow\\fernhollow.exe\"", REG_EXPAND_SZ);
  EXPECT_EQ(login.Enabled().value(), true);
  // Not this program's own: turning off keeps it.
  EXPECT_EQ(login.SetEnabled(false).value(), false);
  // Also shows that the variable was not expanded when read or written back.
  EXPECT_EQ(runValue(name), L"\"%LOCALAPPDATA%\\Fernhollow\\fernhollow.exe\"");
}

// The reader accepts string types only, so a REG_DWORD fails with an error other than "not found"
// and is not mistaken for a missing value.
TEST_F(RunAtLoginTest, AValueThatIsNotACommandIsAnErrorNamingIt) {
  const DWORD number = 1;
  ASSERT_EQ(
      RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), REG_DWORD, &number, sizeof number),
      ERROR_SUCCESS);
  // All three calls run before the loop body. Each SetEnabled fails at its read, before writing,
  // so the number is still there for the next call.
  for (const auto& result : {login.Enabled(), login.SetEnabled(true), login.SetEnabled(false)}) {
    ASSERT_FALSE(result);
    // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
    // system's wording of the cause open.
    EXPECT_EQ(result.error().message().rfind(
                  "could not read HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\" +
                      base::narrow(name) + ": ",
                  0),
              0u)
        << result.error().message();
  }
}

}  // namespace
}  // namespace desktop::autostart
