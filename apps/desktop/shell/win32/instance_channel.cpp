/*
 * Builds the per-user names and the access string of a single-instance channel, and turns its
 * messages to bytes and back. A message is a four-byte tag and then its payload: a process id for
 * the hello, one byte for a request or an answer. Decoders check size and tag before they read the
 * payload, and give nullopt when either is off.
 */
#include "apps/desktop/shell/win32/instance_channel.h"

#include "apps/desktop/shell/win32/session_user.h"
#include "pkg/base/utf16.h"

namespace desktop::shell::win32 {

namespace {

// Lowest byte first, whatever the machine's own order: 0x01020304 goes out as 04 03 02 01.
void putWord(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t getWord(std::string_view in) {
  std::uint32_t value = 0;
  // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended over the
  // higher bits.
  for (int i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(in[i])} << (8 * i);
  return value;
}

bool tagged(std::string_view message, std::size_t size) {
  // Size is tested first, as getWord reads four bytes without a check of its own.
  return message.size() == size && getWord(message) == kRequestTag;
}

}  // namespace

std::wstring instanceMutexName(const std::string& name) {
  return L"Local\\" + base::widen(name) + L"." + currentUserSid();
}

std::wstring instancePipeName(const std::string& name) {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return L"\\\\.\\pipe\\" + base::widen(name) + L"." + currentUserSid() + L"." +
         std::to_wstring(session);
}

std::wstring instancePipeSecurity() {
  const std::wstring sid = currentUserSid();
  // Without a SID the entry would name no one, so the result is empty rather than a malformed
  // descriptor.
  if (sid.empty()) return {};
  // P: protected, so no inherited entry widens it.
  return L"D:P(A;;GA;;;" + sid + L")";
}

std::uint8_t requestCode(InstanceRequest request) { return static_cast<std::uint8_t>(request); }

std::optional<InstanceRequest> requestFromCode(std::uint8_t code) {
  switch (code) {
    case static_cast<std::uint8_t>(InstanceRequest::Show):
      return InstanceRequest::Show;
    case static_cast<std::uint8_t>(InstanceRequest::ShowPreferences):
      return InstanceRequest::ShowPreferences;
    case static_cast<std::uint8_t>(InstanceRequest::Quit):
      return InstanceRequest::Quit;
  }
  return std::nullopt;
}

std::string encodeHello(DWORD processId) {
  std::string out;
  putWord(out, kRequestTag);
  putWord(out, processId);
  return out;
}

std::optional<DWORD> decodeHello(std::string_view message) {
  if (!tagged(message, kHelloSize)) return std::nullopt;
  return getWord(message.substr(4));
}

std::string encodeRequest(InstanceRequest request) {
  std::string out;
  putWord(out, kRequestTag);
  out += static_cast<char>(requestCode(request));
  return out;
}

std::optional<InstanceRequest> decodeRequest(std::string_view message) {
  if (!tagged(message, kRequestSize)) return std::nullopt;
  return requestFromCode(static_cast<std::uint8_t>(message[4]));
}

std::string encodeAnswer(bool taken) {
  std::string out;
  putWord(out, kRequestTag);
  out += static_cast<char>(taken ? 1 : 0);
  return out;
}

std::optional<bool> decodeAnswer(std::string_view message) {
  if (!tagged(message, kAnswerSize)) return std::nullopt;
  const auto flag = static_cast<unsigned char>(message[4]);
  // A byte such as 2 is neither yes nor no, and gives nullopt rather than passing for a refusal.
  if (flag > 1) return std::nullopt;
  return flag == 1;
}

}  // namespace desktop::shell::win32
