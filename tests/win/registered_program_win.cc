#include <windows.h>

#include "app/register_windows.h"
#include "base/text.h"
#include "platform/win/win32.h"
#include "registered_program.h"

namespace testing_support {

std::string registeredProgram(const std::string&) {
  const std::wstring key =
      platform::win::toWide(base::cat(app::appKeyPath, "\\shell\\open\\command"));
  wchar_t value[4096];
  DWORD bytes = sizeof value;
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value,
                     &bytes) != ERROR_SUCCESS) {
    return {};
  }
  // "\"<program>\" \"%1\""
  const std::string command = platform::win::toUtf8(value);
  if (!command.starts_with('"')) return {};
  return command.substr(1, command.find('"', 1) - 1);
}

}  // namespace testing_support
