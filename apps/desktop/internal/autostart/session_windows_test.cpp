/*
 * Drives the session against the real registry of the user running the tests and reads the outcome
 * back directly, not through the session. Both tests work on the same Run value, so they must not
 * run at the same time.
 */
#include "apps/desktop/internal/autostart/session.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "apps/desktop/internal/autostart/run_at_login.h"

namespace desktop::autostart {
namespace {

std::optional<std::wstring> runValue(const wchar_t* name) {
  wchar_t buffer[1024] = {};
  // In bytes, not characters: 1024 two-byte wide characters give 2048.
  DWORD size = sizeof buffer;
  // A missing value, one of another type and a text too long for the buffer all fail here and read
  // as nullopt.
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buffer);
}

// The page's row over this user's Run value: what Task Manager and the
// Start menu show as "Fernhollow".
TEST(AutostartSessionWindows, RowWritesAndRemovesTheProgramsRunValue) {
  // The result is ignored because the value may not exist; a leftover one could make the first
  // Enabled check fail.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Fernhollow");
  Session session = Session::ForThisProgram(base::fail(base::newError("no config folder needed")),
                                            std::string("C:\\Program Files\\Fernhollow\\fernhollow.exe"));
  ASSERT_EQ(session.Enabled().value(), false);
  ASSERT_EQ(session.SetEnabled(true).value(), true);
  EXPECT_EQ(runValue(L"Fernhollow"), L"\"C:\\Program Files\\Fernhollow\\fernhollow.exe\" --background");
  ASSERT_EQ(session.SetEnabled(false).value(), false);
  EXPECT_EQ(runValue(L"Fernhollow"), std::nullopt);
}

TEST(AutostartSessionWindows, UnknownExecutableIsTheAnswerOfEveryCall) {
  Session session = Session::ForThisProgram(std::string("C:\\unused"), base::fail(base::newError("access denied")));
  for (const auto& answer : {session.Enabled(), session.SetEnabled(true)}) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "cannot find the running executable: access denied");
  }
  EXPECT_EQ(runValue(L"Fernhollow"), std::nullopt);
}

}  // namespace
}  // namespace desktop::autostart
