/*
 * Compares the user SIDs in two processes' access tokens. processUser reads this process's token
 * before it opens the other one, and sorts failures by error code: access denied counts as another
 * user, the rest as unknown. The SIDs compared or formatted here point into the buffers
 * readTokenUser filled, so those must stay alive and unresized meanwhile.
 */
#include "platform/win/process_user.h"

#include <cstdint>
#include <vector>

#include <sddl.h>

#include "platform/win/win32.h"

namespace platform::win {
namespace {

ProcessUser fromError(DWORD err) {
  return err == ERROR_ACCESS_DENIED ? ProcessUser::Other : ProcessUser::Unknown;
}

// The TOKEN_USER of `process` in `buffer`; ERROR_SUCCESS or the failing call's error.
// https://learn.microsoft.com/windows/win32/api/securitybaseapi/nf-securitybaseapi-gettokeninformation
DWORD readTokenUser(HANDLE process, std::vector<std::uint64_t>& buffer) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return ::GetLastError();
  const UniqueHandle token(raw);
  DWORD bytes = 0;
  // The call without a buffer is meant to fail with ERROR_INSUFFICIENT_BUFFER, leaving the needed
  // size in `bytes`.
  if (!::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &bytes) &&
      ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return ::GetLastError();
  }
  // Elements of 64 bits keep TOKEN_USER, which holds a pointer, aligned. The count rounds up: 44
  // bytes take 6 elements.
  buffer.resize((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), bytes, &bytes)) {
    return ::GetLastError();
  }
  return ERROR_SUCCESS;
}

PSID userOf(const std::vector<std::uint64_t>& buffer) {
  return reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
}

}  // namespace

ProcessUser processUser(DWORD pid) {
  std::vector<std::uint64_t> self, other;
  if (readTokenUser(::GetCurrentProcess(), self) != ERROR_SUCCESS) return ProcessUser::Unknown;
  // Limited query rights are what a process may ask of a more privileged one of its own user.
  // https://learn.microsoft.com/windows/win32/procthread/process-security-and-access-rights
  const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  // Process id 0 ends here as Unknown, since OpenProcess refuses it as an invalid parameter.
  if (!process.valid()) return fromError(::GetLastError());
  if (const DWORD err = readTokenUser(process.get(), other); err != ERROR_SUCCESS) {
    return fromError(err);
  }
  return ::EqualSid(userOf(self), userOf(other)) ? ProcessUser::Current : ProcessUser::Other;
}

base::Result<std::wstring> currentUserSid() {
  std::vector<std::uint64_t> self;
  if (const DWORD err = readTokenUser(::GetCurrentProcess(), self); err != ERROR_SUCCESS) {
    return systemError(err);
  }
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(userOf(self), &text)) return lastError();
  // The system allocates the text with LocalAlloc; it is freed on return, after the copy is made.
  const LocalMemory<wchar_t> owned(text);
  return std::wstring(text);
}

}  // namespace platform::win
