#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "platform/files.h"
#include "platform/win/win32.h"

namespace platform {
namespace {

using win::fileApiPath;
using win::lastError;
using win::widePath;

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

class WinAppendFile final : public AppendFile {
 public:
  explicit WinAppendFile(win::UniqueHandle file) : file_(std::move(file)) {}
  base::Status write(std::string_view data) override { return win::writeAll(file_.get(), data); }
  base::Result<std::int64_t> size() override {
    LARGE_INTEGER n;
    if (!::GetFileSizeEx(file_.get(), &n)) return lastError();
    return static_cast<std::int64_t>(n.QuadPart);
  }
  // The same volume and file index: the same file, whatever name it goes by now.
  bool isAt(std::string_view path) override {
    auto wide = fileApiPath(path);
    if (!wide) return false;
    win::UniqueHandle there(::CreateFileW(
        wide->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION a, b;
    return there.valid() && ::GetFileInformationByHandle(file_.get(), &a) &&
           ::GetFileInformationByHandle(there.get(), &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  }

 private:
  win::UniqueHandle file_;
};

class WinFileReader final : public FileReader {
 public:
  explicit WinFileReader(win::UniqueHandle file) : file_(std::move(file)) {}
  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
    DWORD got = 0;
    if (!::ReadFile(file_.get(), buffer, want, &got, nullptr)) return lastError();
    return static_cast<std::size_t>(got);
  }

 private:
  win::UniqueHandle file_;
};

class WinFileWriter final : public FileWriter {
 public:
  explicit WinFileWriter(win::UniqueHandle file) : file_(std::move(file)) {}
  base::Status write(std::string_view data) override { return win::writeAll(file_.get(), data); }
  base::Status flush() override {
    if (!::FlushFileBuffers(file_.get())) return lastError();
    return {};
  }
  base::Status close() override {
    if (!::CloseHandle(file_.release())) return lastError();
    return {};
  }

 private:
  win::UniqueHandle file_;
};

}  // namespace

base::Result<FileStatus> statPath(std::string_view path) {
  auto wide = fileApiPath(path);
  if (!wide) return wide.error();
  // Backup semantics let folders open too; without FILE_FLAG_OPEN_REPARSE_POINT links are
  // followed to their target.
  win::UniqueHandle file(::CreateFileW(
      wide->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return lastError();
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file.get(), &info)) return lastError();
  const auto size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Pipes, consoles and devices are not files on disk.
  const bool regular = !directory && ::GetFileType(file.get()) == FILE_TYPE_DISK;
  return FileStatus{directory, regular, static_cast<std::int64_t>(size)};
}

// Windows keeps no permission bits; the folder inherits the access rules of its parent.
base::Status createDirectories(std::string_view path, unsigned) {
  auto wide = widePath(path);
  if (!wide) return wide.error();
  std::wstring target = *wide;
  // "C:\a\" names the same folder as "C:\a"; the separator after a drive letter stays.
  while (target.size() > 1 && isSeparator(target.back()) && target[target.size() - 2] != L':') {
    target.pop_back();
  }
  if (target.empty()) return win::systemError(ERROR_INVALID_NAME);
  if (const DWORD err = makeDirectory(win::extendedLengthPath(std::move(target)), 0);
      err != ERROR_SUCCESS) {
    return win::systemError(err);
  }
  return {};
}

base::Status writeFileAtomically(std::string_view path, std::string_view data) {
  // A name of its own per writer: CREATE_NEW refuses a file that is already there.
  static std::atomic<unsigned> counter{0};
  const std::string temp = base::cat(path, '.', ::GetCurrentProcessId(), '-', ++counter, ".tmp");
  auto wideTemp = fileApiPath(temp);
  if (!wideTemp) return wideTemp.error();
  base::Status status;
  {
    win::UniqueHandle file(::CreateFileW(wideTemp->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return lastError();
    // The data reaches the disk before the rename, so a crash leaves the old file or the new one.
    status = win::writeAll(file.get(), data);
    if (status.ok() && !::FlushFileBuffers(file.get())) status = lastError();
  }
  if (status.ok()) status = replaceFile(temp, path);
  if (!status.ok()) (void)removeFile(temp);
  return status;
}

base::Result<std::unique_ptr<AppendFile>> AppendFile::open(std::string_view path) {
  auto wide = fileApiPath(path);
  if (!wide) return wide.error();
  // Append-only access makes the system put every write at the end of the file, atomically,
  // whichever process writes; the sharing flags let other processes log and rotate meanwhile.
  win::UniqueHandle file(::CreateFileW(wide->c_str(), FILE_APPEND_DATA,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return lastError();
  return std::unique_ptr<AppendFile>(new WinAppendFile(std::move(file)));
}

base::Result<std::unique_ptr<FileReader>> FileReader::open(std::string_view path) {
  auto wide = fileApiPath(path);
  if (!wide) return wide.error();
  // The image of a running program may be read, not written: sharing reads (and deletes, which
  // the loader allows too) is what opening one needs.
  win::UniqueHandle file(::CreateFileW(wide->c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) return lastError();
  return std::unique_ptr<FileReader>(new WinFileReader(std::move(file)));
}

base::Result<std::unique_ptr<FileWriter>> FileWriter::createProgram(std::string_view path) {
  auto wide = fileApiPath(path);
  if (!wide) return wide.error();
  // CREATE_ALWAYS empties a file that is there; nobody else may open it while it is written.
  win::UniqueHandle file(::CreateFileW(wide->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return lastError();
  return std::unique_ptr<FileWriter>(new WinFileWriter(std::move(file)));
}

base::Status replaceFile(std::string_view from, std::string_view to, Rename wait) {
  auto wideFrom = fileApiPath(from);
  if (!wideFrom) return wideFrom.error();
  auto wideTo = fileApiPath(to);
  if (!wideTo) return wideTo.error();
  // Write-through: the rename is on disk when this returns (the renamed file's data is not).
  const DWORD through = wait == Rename::OnDisk ? MOVEFILE_WRITE_THROUGH : 0;
  if (!::MoveFileExW(wideFrom->c_str(), wideTo->c_str(), MOVEFILE_REPLACE_EXISTING | through)) {
    return lastError();
  }
  return {};
}

base::Status removeFile(std::string_view path) {
  auto wide = fileApiPath(path);
  if (!wide) return wide.error();
  if (!::DeleteFileW(wide->c_str())) return lastError();
  return {};
}

}  // namespace platform
