// Helpers shared by the Win32 implementations: UTF-8 <-> UTF-16 at the seam, errors carrying
// the system's own message text, and owners for handles and system-allocated memory.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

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

// Names this long or longer do not fit the file API's classic limit: CreateDirectoryW's (MAX_PATH
// less room for an 8.3 file name), the lowest of them.
inline constexpr std::size_t extendedPathFrom = MAX_PATH - 12;

// `path` as the file API takes it at any length. A name of extendedPathFrom characters or more
// (once made absolute) gets the "\\?\" prefix, or "\\?\UNC\" for a \\server\share name, which
// lifts the limit. The system hands such a name on without cleaning it up, so it is made absolute
// and normalized first (backslashes only, no "." or ".." elements, as GetFullPathNameW makes it).
// Shorter names, and names in the device namespace already, are left as they are.
// https://learn.microsoft.com/windows/win32/fileio/maximum-file-path-limitation
std::wstring extendedLengthPath(std::wstring path);

// widePath, then extendedLengthPath: the name for every call that takes a file's or folder's.
base::Result<std::wstring> fileApiPath(std::string_view utf8);

// Owns a kernel handle and closes it. Both null and INVALID_HANDLE_VALUE mean "none": the API
// returns one or the other for a failure, depending on the call.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  // Gives the handle up without closing it.
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  void reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (valid()) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Memory the system allocated for the caller with LocalAlloc (FormatMessageW's buffer,
// CommandLineToArgvW's array), freed with LocalFree.
struct LocalFreeDeleter {
  void operator()(void* p) const { ::LocalFree(p); }
};
template <typename T>
using LocalMemory = std::unique_ptr<T, LocalFreeDeleter>;

// Writes all of `data` to `file` (synchronous): one WriteFile call unless the system takes less
// at once. The error of the write that failed; ERROR_WRITE_FAULT for one that wrote nothing.
base::Status writeAll(HANDLE file, std::string_view data);

}  // namespace platform::win
