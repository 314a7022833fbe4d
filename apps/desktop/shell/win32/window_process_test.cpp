/*
 * Checks the environment filter and the handle parser with tables of cases, and the job with real
 * processes. The job test starts a helper program, reads a process id from its output, kills the
 * helper and expects the process with that id to end too. That test needs job_probe.exe in the
 * same folder as the test program.
 */
#include "apps/desktop/shell/win32/window_process.h"

#include <gtest/gtest.h>

#include <string>
#include <cstdlib>
#include <vector>

namespace desktop::shell::win32 {
namespace {

// An environment block from its entries.
std::wstring block(const std::vector<std::wstring>& entries) {
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

TEST(WindowEnvironment, LeavesOutThisProgramsSettingsInAnyCase) {
  const struct {
    const char* what;
    std::vector<std::wstring> in;
    std::vector<std::wstring> out;
  } rows[] = {
      {"the credentials and every other setting go",
       {L"FERNHOLLOW_ACCESS_KEY_ID=k", L"FERNHOLLOW_SECRET_ACCESS_KEY=s", L"FERNHOLLOW_REGION=r", L"PATH=C:\\x"},
       {L"PATH=C:\\x"}},
      {"names are the same in any case on Windows",
       {L"Fernhollow_Secret_Access_Key=s", L"fernhollow_profile=p", L"TEMP=C:\\t"},
       {L"TEMP=C:\\t"}},
      {"a name that only starts alike stays", {L"FERNHOLLOWX=1", L"FERNHOLLOW=2", L"MY_FERNHOLLOW_X=3"},
       {L"FERNHOLLOWX=1", L"FERNHOLLOW=2", L"MY_FERNHOLLOW_X=3"}},
      {"the drives' folders stay", {L"=C:=C:\\work", L"FERNHOLLOW_A=1"}, {L"=C:=C:\\work"}},
      {"an empty environment", {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::wstring> out = row.out;
    // The extra entry is expected last, after the entries that were kept, even when the input
    // block is empty.
    out.push_back(L"FERNHOLLOW_WINDOW_PIPE=1,2");
    // Both sides are whole strings with their inner nulls, so a missing or surplus terminator
    // fails the comparison as well.
    EXPECT_EQ(windowEnvironment(block(row.in).c_str(), L"FERNHOLLOW_WINDOW_PIPE=1,2"), block(out));
  }
}

TEST(PipeHandles, ReadsTwoDecimalHandleValues) {
  const struct {
    const char* text;
    bool ok;
    std::uintptr_t read, write;
  } rows[] = {
      {"4,8", true, 4, 8},
      {"1234,5678", true, 1234, 5678},
      {"", false, 0, 0},
      {"4", false, 0, 0},
      {"4,", false, 0, 0},
      {",8", false, 0, 0},
      {"0,8", false, 0, 0},
      {"4,8,12", false, 0, 0},
      {"4 ,8", false, 0, 0},
      {"-4,8", false, 0, 0},
      {"0x4,8", false, 0, 0},
      {"4;8", false, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto got = parsePipeHandles(row.text);
    ASSERT_EQ(got.has_value(), row.ok);
    // A row that is rightly refused has no handles to compare.
    if (!got) continue;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(got->first), row.read);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(got->second), row.write);
  }
}

}  // namespace
}  // namespace desktop::shell::win32

namespace desktop::shell::win32 {
namespace {

// A main process that dies, even killed, takes its window process with it:
// the job's last handle closes with it.
TEST(WindowProcessJob, AKilledMainProcessTakesItsWindowProcessWithIt) {
  wchar_t self[MAX_PATH];
  std::wstring probe(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
  // Keeps the folder with its trailing separator; if no separator is found, npos + 1 wraps to 0
  // and the bare file name is left.
  probe = probe.substr(0, probe.find_last_of(L"\\/") + 1) + L"job_probe.exe";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr;
  ASSERT_TRUE(CreatePipe(&outRead, &outWrite, &inherit, 0));
  // The security attributes made both ends inheritable; the helper should get just the writing
  // end.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  // Set in this process, and it reaches the helper because CreateProcessW gets a null environment
  // and so passes on the current one.
  SetEnvironmentVariableW(L"FAKE_WINDOW_MODE", L"outlive");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = outWrite;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  std::wstring commandLine = L"\"" + probe + L"\"";
  ASSERT_TRUE(CreateProcessW(probe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
  // With this copy closed, ReadFile fails once the last writer is gone, instead of waiting forever
  // for a line that never comes.
  CloseHandle(outWrite);
  CloseHandle(pi.hThread);
  std::string out;
  char buffer[64];
  DWORD n = 0;
  // One read may return part of the line, so the pieces are joined until a line break arrives.
  while (out.find('\n') == std::string::npos && ReadFile(outRead, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    out.append(buffer, n);
  }
  CloseHandle(outRead);
  // strtoul gives 0 when there are no digits, which the next check reports along with the text
  // received.
  const DWORD windowPid = std::strtoul(out.c_str(), nullptr, 10);
  ASSERT_NE(windowPid, 0u) << out;
  // Opened before the kill, so the handle keeps referring to this process even after it has ended
  // and its id could be reused.
  HANDLE window = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, windowPid);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(WaitForSingleObject(window, 200), static_cast<DWORD>(WAIT_TIMEOUT)) << "the window process runs";

  // TerminateProcess gives the helper no chance to clean up, so the end of the window process has
  // to come from Windows closing the helper's handles.
  TerminateProcess(pi.hProcess, 9);
  WaitForSingleObject(pi.hProcess, 5000);
  CloseHandle(pi.hProcess);
  const DWORD ended = WaitForSingleObject(window, 5000);
  // Keeps a failed run from leaving a stray process behind; the verdict is already stored in
  // ended.
  if (ended != WAIT_OBJECT_0) TerminateProcess(window, 1);
  CloseHandle(window);
  EXPECT_EQ(ended, static_cast<DWORD>(WAIT_OBJECT_0)) << "the window process outlived its main process";
}

}  // namespace
}  // namespace desktop::shell::win32
