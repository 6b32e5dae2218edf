#include <windows.h>

#include "base/path.h"
#include "platform/paths.h"
#include "platform/win/win32.h"

namespace platform {
namespace {

using win::lastError;
using win::toUtf8;
using win::widePath;

// Calls `fill(buffer, capacity)` with growing buffers until the text fits. `fill` follows the
// GetFullPathNameW convention: the length written, the capacity needed (NUL included) when the
// buffer is too small, 0 on failure.
template <typename Fill>
base::Result<std::wstring> growingText(Fill fill) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = fill(buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return lastError();
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(n > buf.size() ? n : buf.size() * 2);
  }
}

}  // namespace

base::Result<std::string> appDataDir() {
  auto dir = growingText(
      [](wchar_t* buf, DWORD size) { return ::GetEnvironmentVariableW(L"AppData", buf, size); });
  // An empty value also reads as 0 characters, which growingText takes for a failure.
  if (!dir || dir->empty()) return base::Error("%AppData% is not defined");
  return toUtf8(*dir);
}

base::Result<std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return lastError();
    // A name that does not fit comes back cut to the buffer's size.
    if (n < buf.size()) return toUtf8({buf.data(), n});
    buf.resize(buf.size() * 2);
  }
}

std::string_view executableSuffix() {
  return ".exe";
}

base::Result<std::string> resolveLinks(std::string_view path) {
  auto wide = win::fileApiPath(path);
  if (!wide) return wide.error();
  // The file itself, links followed: reading its name needs no access right, and backup
  // semantics let a folder open as well.
  const win::UniqueHandle file(
      ::CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return lastError();
  // The name as the file system spells it, in the "\\?\" form.
  // https://learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-getfinalpathnamebyhandlew
  auto onDisk = growingText([&](wchar_t* buf, DWORD size) {
    return ::GetFinalPathNameByHandleW(file.get(), buf, size,
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
  if (!onDisk) return onDisk.error();
  std::wstring name = std::move(*onDisk);
  // Back to the form everything else uses: "\\?\UNC\server\share" is "\\server\share",
  // "\\?\C:\x" is "C:\x".
  if (name.starts_with(LR"(\\?\UNC\)")) {
    name.replace(0, 8, LR"(\\)");
  } else if (name.starts_with(LR"(\\?\)")) {
    name.erase(0, 4);
  }
  if (name.size() >= 2 && name[1] == L':' && name[0] >= L'a' && name[0] <= L'z') {
    name[0] = static_cast<wchar_t>(name[0] - L'a' + L'A');
  }
  return toUtf8(name);
}

base::Result<std::string> absolutePath(std::string_view path) {
  auto wide = widePath(path.empty() ? std::string_view(".") : path);
  if (!wide) return wide.error();
  auto full = growingText([&](wchar_t* buf, DWORD size) {
    return ::GetFullPathNameW(wide->c_str(), size, buf, nullptr);
  });
  if (!full) return full.error();
  return toUtf8(*full);
}

std::string lastElement(std::string_view path) {
  return base::lastElement(path, base::PathStyle::Windows);
}

bool isNetworkOrDevicePath(std::string_view path) {
  // Two separators begin a UNC name (\\host\share) and the \\.\ and \\?\ prefixes, which hand
  // the rest to the device namespace as it is (\\?\UNC\host\share among it); \??\ is the object
  // manager's own prefix, which the system passes through too.
  // https://learn.microsoft.com/dotnet/standard/io/file-path-formats
  const auto named = [](std::string_view p) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (p.size() >= 2 && separator(p[0]) && separator(p[1])) return true;
    return p.size() >= 4 && separator(p[0]) && p[1] == '?' && p[2] == '?' && separator(p[3]);
  };
  if (named(path)) return true;
  // A relative path is resolved against the working folder, which may itself be on a share;
  // making it absolute is string work alone and touches no file system.
  const auto absolute = absolutePath(path);
  return absolute.ok() && named(*absolute);
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  return out.append(name);
}

}  // namespace platform
