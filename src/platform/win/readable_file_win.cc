#include <algorithm>

#include "platform/readable_file.h"
#include "platform/win/win32.h"

namespace platform {
namespace {

// FILETIME counts 100 ns ticks since 1601-01-01.
std::int64_t unixSeconds(const FILETIME& ft) {
  const std::int64_t ticks =
      (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (ticks - 116444736000000000LL) / 10000000LL;
}

}  // namespace

FileProblem fileProblem(const base::Error& error) {
  const std::error_code code = error.code();
  if (code.category() != std::system_category()) return FileProblem::Other;
  switch (code.value()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_DIRECTORY:
      return FileProblem::NotFound;
    case ERROR_ACCESS_DENIED:
      return FileProblem::Denied;
    default:
      return FileProblem::Other;
  }
}

base::Result<std::unique_ptr<ReadableFile>> ReadableFile::open(std::string_view path) {
  auto wide = win::fileApiPath(path);
  if (!wide) return wide.error();
  // Backup semantics let a folder open too, so that it is reported as a folder rather than as
  // "access denied".
  win::UniqueHandle opened(::CreateFileW(
      wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!opened.valid()) return win::lastError();
  const HANDLE h = opened.get();
  std::unique_ptr<ReadableFile> file(new ReadableFile(opened.release()));
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return win::lastError();
  file->size_ = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  file->modified_ = unixSeconds(info.ftLastWriteTime);
  // Pipes, consoles and devices are not files on disk (GetFileType tells them apart).
  file->regular_ =
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && ::GetFileType(h) == FILE_TYPE_DISK;
  return file;
}

ReadableFile::~ReadableFile() {
  win::UniqueHandle closed(handle_);
}

base::Result<std::int64_t> ReadableFile::readAt(std::int64_t offset, char* buffer, std::int64_t n) {
  // A positioned read on a synchronous handle: the OVERLAPPED only carries the offset.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::int64_t>(n, 1 << 30));
  if (!::ReadFile(handle_, buffer, want, &got, &at)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_HANDLE_EOF) return std::int64_t{0};
    return win::systemError(err);
  }
  return static_cast<std::int64_t>(got);
}

}  // namespace platform
