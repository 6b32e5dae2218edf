#include <windows.h>

#include <winioctl.h>

#include "base/utf8.h"
#include "sparse_file.h"

namespace testing_files {

bool writeSparseFile(const std::string& path, std::int64_t size,
                     const std::vector<std::pair<std::int64_t, std::string>>& pieces) {
  const std::u16string name = base::utf8ToUtf16(path);
  const HANDLE h = ::CreateFileW(std::wstring(name.begin(), name.end()).c_str(), GENERIC_WRITE, 0,
                                 nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Without the sparse mark, NTFS would write zeros up to the last piece.
  // https://learn.microsoft.com/windows/win32/fileio/sparse-file-operations
  DWORD unused = 0;
  bool ok =
      ::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr) != FALSE;
  LARGE_INTEGER end;
  end.QuadPart = size;
  ok = ok && ::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
  for (const auto& [offset, bytes] : pieces) {
    OVERLAPPED at{};  // on a waiting handle it only carries the offset
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    ok = ok && ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &at) &&
         written == bytes.size();
  }
  return ::CloseHandle(h) && ok;
}

}  // namespace testing_files
