#include <winsock2.h>

#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <cwchar>
#include <iterator>
#include <unordered_map>

#include "base/path.h"
#include "platform/system.h"
#include "platform/win/win32.h"

namespace platform {
namespace {

using win::Handle;
using win::lastError;
using win::toUtf8;
using win::toWide;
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

bool isSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

bool isDirectory(const std::wstring& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates `path`, creating its missing parents first. Roots and folders that exist already
// count as made: CreateDirectoryW reports them with several different codes.
DWORD makeDirectory(const std::wstring& path, int depth) {
  if (::CreateDirectoryW(path.c_str(), nullptr)) return ERROR_SUCCESS;
  DWORD err = ::GetLastError();
  if (isDirectory(path)) return ERROR_SUCCESS;
  if (err != ERROR_PATH_NOT_FOUND || depth > 512) return err;
  std::size_t cut = path.find_last_of(L"\\/");
  while (cut != std::wstring::npos && cut > 0 && isSeparator(path[cut - 1])) --cut;
  if (cut == std::wstring::npos || cut == 0) return err;
  if (DWORD parentErr = makeDirectory(path.substr(0, cut), depth + 1); parentErr != ERROR_SUCCESS)
    return parentErr;
  if (::CreateDirectoryW(path.c_str(), nullptr)) return ERROR_SUCCESS;
  err = ::GetLastError();
  return isDirectory(path) ? ERROR_SUCCESS : err;
}

std::string readStringValue(HKEY root, const wchar_t* subkey, const wchar_t* name) {
  DWORD bytes = 0;
  if (::RegGetValueW(root, subkey, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
      ERROR_SUCCESS) {
    return {};
  }
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::RegGetValueW(root, subkey, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
      ERROR_SUCCESS) {
    return {};
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return toUtf8(value);
}

// Every extension key of HKEY_CLASSES_ROOT with its "Content Type" value, keys lower-cased the
// way callers lower-case the extensions they look up.
std::unordered_map<std::string, std::string> loadRegisteredTypes() {
  std::unordered_map<std::string, std::string> types;
  wchar_t name[256];  // registry key names are at most 255 characters
  for (DWORD i = 0;; ++i) {
    DWORD length = static_cast<DWORD>(std::size(name));
    const LONG rc =
        ::RegEnumKeyExW(HKEY_CLASSES_ROOT, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) break;
    if (length == 0 || name[0] != L'.') continue;
    std::string type = readStringValue(HKEY_CLASSES_ROOT, name, L"Content Type");
    if (type.empty()) continue;
    types.emplace(base::lowerExtension(toUtf8({name, length})), std::move(type));
  }
  return types;
}

int dayOfYear(const SYSTEMTIME& st) {
  static constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const int year = st.wYear;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDaysBefore[st.wMonth - 1] + (leap && st.wMonth > 2 ? 1 : 0) + st.wDay - 1;
}

std::int64_t fileTimeTicks(const SYSTEMTIME& st) {
  FILETIME ft{};
  ::SystemTimeToFileTime(&st, &ft);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                   ft.dwLowDateTime);
}

class WinAppendFile final : public AppendFile {
 public:
  explicit WinAppendFile(HANDLE h) : file_(h) {}
  bool write(std::string_view data) override {
    while (!data.empty()) {
      const DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
      DWORD written = 0;
      if (!::WriteFile(file_.get(), data.data(), chunk, &written, nullptr) || written == 0) {
        return false;
      }
      data.remove_prefix(written);
    }
    return true;
  }

 private:
  Handle file_;
};

}  // namespace

base::Status prepareListener(std::intptr_t nativeSocket) {
  // https://learn.microsoft.com/windows/win32/winsock/using-so-reuseaddr-and-so-exclusiveaddruse
  const BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(nativeSocket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    return win::systemError(static_cast<DWORD>(::WSAGetLastError()));
  }
  return {};
}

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

// The C runtime's argv holds the command line in the ANSI code page, which cannot hold every
// file name; the wide command line can.
std::vector<std::string> commandLineArgs(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(toUtf8(argv[i]));
  ::LocalFree(argv);
  return args;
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

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  return out.append(name);
}

base::Result<FileStatus> statPath(std::string_view path) {
  auto wide = widePath(path);
  if (!wide) return wide.error();
  // Backup semantics let folders open too; without FILE_FLAG_OPEN_REPARSE_POINT links are
  // followed to their target.
  Handle file(::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return lastError();
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file.get(), &info)) return lastError();
  const auto size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Pipes, consoles and devices are not files on disk.
  const bool regular = !directory && ::GetFileType(file.get()) == FILE_TYPE_DISK;
  return FileStatus{directory, regular, static_cast<std::int64_t>(size)};
}

base::Status createDirectories(std::string_view path) {
  auto wide = widePath(path);
  if (!wide) return wide.error();
  std::wstring target = *wide;
  // "C:\a\" names the same folder as "C:\a"; the separator after a drive letter stays.
  while (target.size() > 1 && isSeparator(target.back()) && target[target.size() - 2] != L':') {
    target.pop_back();
  }
  if (target.empty()) return win::systemError(ERROR_INVALID_NAME);
  if (const DWORD err = makeDirectory(target, 0); err != ERROR_SUCCESS) {
    return win::systemError(err);
  }
  return {};
}

std::string systemContentType(std::string_view extension) {
  static const auto* types =
      new std::unordered_map<std::string, std::string>(loadRegisteredTypes());
  const auto it = types->find(std::string(extension));
  return it == types->end() ? std::string() : it->second;
}

// Windows sends GUI processes no SIGINT/SIGTERM; the tray's Quit row ends the program.
void onTerminationRequest(std::function<void()>) {}

// Windows has no SIGPIPE: a write to a reset connection fails with an error.
void ignoreBrokenPipes() {}

void exitProcess(int status) {
  ::ExitProcess(static_cast<UINT>(status));
}

// The C runtime's localtime() reads the TZ variable and the zone again on every call. The
// zone's current rules apply to every year here; SystemTimeToTzSpecificLocalTimeEx would apply
// each year's own, but Wine lacks it and a log line needs only the present.
std::tm localTime(std::time_t t) {
  static const TIME_ZONE_INFORMATION zone = [] {
    TIME_ZONE_INFORMATION z{};
    if (::GetTimeZoneInformation(&z) == TIME_ZONE_ID_INVALID) z = {};
    return z;
  }();
  constexpr std::uint64_t kUnixEpochSeconds = 11644473600;  // 1601-01-01 to 1970-01-01
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(t < 0 ? 0 : t) + kUnixEpochSeconds) * 10000000;
  const FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{}, local{};
  if (!::FileTimeToSystemTime(&ft, &utc)) return std::tm{};
  if (!::SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)) local = utc;

  std::tm out{};
  out.tm_year = local.wYear - 1900;
  out.tm_mon = local.wMonth - 1;
  out.tm_mday = local.wDay;
  out.tm_hour = local.wHour;
  out.tm_min = local.wMinute;
  out.tm_sec = local.wSecond;
  out.tm_wday = local.wDayOfWeek;
  out.tm_yday = dayOfYear(local);
  // Bias is what local time adds to give UTC, in minutes.
  const std::int64_t offsetMinutes = (fileTimeTicks(local) - fileTimeTicks(utc)) / 600000000;
  out.tm_isdst = offsetMinutes != -(zone.Bias + zone.StandardBias) ? 1 : 0;
  return out;
}

bool writeStdout(std::string_view data) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  while (!data.empty()) {
    const DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(out, data.data(), chunk, &written, nullptr) || written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

base::Result<std::unique_ptr<AppendFile>> AppendFile::open(std::string_view path) {
  auto wide = widePath(path);
  if (!wide) return wide.error();
  // Append-only access makes the system put every write at the end of the file, atomically,
  // whichever process writes; the sharing flags let other processes log and rotate meanwhile.
  const HANDLE h = ::CreateFileW(wide->c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  return std::unique_ptr<AppendFile>(new WinAppendFile(h));
}

}  // namespace platform
