#include "platform/win/win32.h"

#include <system_error>

#include "base/text.h"
#include "base/utf8.h"

namespace platform::win {

// wchar_t is 16 bits wide on Windows, so each unit copies across unchanged.
std::wstring toWide(std::string_view utf8) {
  const std::u16string u16 = base::utf8ToUtf16(utf8);
  return std::wstring(u16.begin(), u16.end());
}

std::string toUtf8(std::wstring_view wide) {
  return base::utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

std::string systemMessage(DWORD code) {
  wchar_t* raw = nullptr;
  // The message goes into one log line: MAX_WIDTH_MASK turns the line breaks of the message
  // table into spaces, though not the ones a text asks for itself (%n), which are replaced below.
  // https://learn.microsoft.com/windows/win32/api/winbase/nf-winbase-formatmessagew
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                      FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  const DWORD n =
      ::FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  const LocalMemory<wchar_t> text(raw);
  if (n == 0 || text == nullptr) return base::cat("system error ", code);
  std::wstring line(text.get(), n);
  for (wchar_t& c : line) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  // System texts end in "." and a line break; the caller adds its own punctuation.
  while (!line.empty() && (line.back() == L' ' || line.back() == L'.')) line.pop_back();
  std::string message = toUtf8(line);
  if (message.empty()) return base::cat("system error ", code);
  return message;
}

base::Error systemError(DWORD code) {
  return base::Error::fromSystem(std::error_code(static_cast<int>(code), std::system_category()),
                                 systemMessage(code));
}

base::Result<std::wstring> widePath(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos) return systemError(ERROR_INVALID_NAME);
  return toWide(utf8);
}

std::wstring extendedLengthPath(std::wstring path) {
  // "\\?\" and "\\.\" already reach the device namespace, "\??\" the object manager's.
  if (path.starts_with(LR"(\\?\)") || path.starts_with(LR"(\\.\)") ||
      path.starts_with(LR"(\??\)")) {
    return path;
  }
  std::wstring full(path.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return path;  // not a name the system can resolve: the call will say so
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  if (full.size() < extendedPathFrom) return path;
  if (full.starts_with(LR"(\\?\)") || full.starts_with(LR"(\\.\)")) return full;
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

base::Result<std::wstring> fileApiPath(std::string_view utf8) {
  auto wide = widePath(utf8);
  if (!wide) return wide.error();
  return extendedLengthPath(std::move(*wide));
}

base::Status writeAll(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(file, data.data(), chunk, &written, nullptr)) return lastError();
    if (written == 0) return systemError(ERROR_WRITE_FAULT);
    data.remove_prefix(written);
  }
  return {};
}

}  // namespace platform::win
