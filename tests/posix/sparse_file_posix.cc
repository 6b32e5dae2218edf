/*
 * Sets the file's length first, then writes only the given pieces, leaving gaps that read as
 * zeros.
 */
#include <fcntl.h>
#include <unistd.h>

#include "sparse_file.h"

namespace testing_files {

bool writeSparseFile(const std::string& path, std::int64_t size,
                     const std::vector<std::pair<std::int64_t, std::string>>& pieces) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, size) == 0;
  for (const auto& [offset, bytes] : pieces) {
    ok = ok &&
         ::pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
  }
  // Close stands before ok, so the descriptor is released even when a write failed.
  return ::close(fd) == 0 && ok;
}

}  // namespace testing_files
