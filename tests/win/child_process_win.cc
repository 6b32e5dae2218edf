#include <windows.h>

#include <optional>

#include "base/utf8.h"
#include "child_process.h"
#include "platform/win/command_line.h"

namespace testing_spawn {
namespace {

std::wstring wide(const std::string& s) {
  const std::u16string u = base::utf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

}  // namespace

int run(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::pair<std::string, std::string>>& env) {
  std::wstring commandLine = platform::win::quoteArgument(wide(program));
  for (const auto& a : args) commandLine += L" " + platform::win::quoteArgument(wide(a));
  // The child inherits this process's environment: set the values for it, restore them after.
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved;
  for (const auto& [k, v] : env) {
    const std::wstring name = wide(k);
    wchar_t buf[32768];
    const DWORD n = ::GetEnvironmentVariableW(name.c_str(), buf, 32768);
    saved.emplace_back(name, n > 0 && n < 32768 ? std::optional<std::wstring>(std::wstring(buf, n))
                                                : std::nullopt);
    ::SetEnvironmentVariableW(name.c_str(), wide(v).c_str());
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const BOOL started = ::CreateProcessW(wide(program).c_str(), commandLine.data(), nullptr, nullptr,
                                        FALSE, 0, nullptr, nullptr, &si, &pi);
  for (const auto& [name, value] : saved) {
    ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }
  if (!started) return -1;
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

}  // namespace testing_spawn
