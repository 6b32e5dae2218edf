// Helpers shared by the Win32 implementations: UTF-8 <-> UTF-16 at the seam, errors carrying
// the system's own message text, and a handle that closes itself.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace platform::win {

// Invalid input becomes U+FFFD, as in base::utf8ToUtf16.
std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

// The system's message for `code` (FormatMessageW) on one line, without its trailing period, so
// it reads well after "...: " in a log line; "system error N" when the system has no text for it.
std::string systemMessage(DWORD code);

// An error carrying `code` (std::system_category) and the system's message for it.
base::Error systemError(DWORD code);
inline base::Error lastError() {
  return systemError(::GetLastError());
}

// A path for a wide API, or ERROR_INVALID_NAME when it holds a NUL character (the API would
// silently cut the name there).
base::Result<std::wstring> widePath(std::string_view utf8);

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace platform::win
