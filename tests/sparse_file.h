// Files far larger than the disk space they take: for tests of offsets beyond 4 GiB.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testing_files {

// Makes `path` a file of `size` bytes, zero but for `pieces` (offset, bytes), marked sparse so
// that only the pieces take space (Linux file systems make such files sparse by themselves;
// NTFS only when asked). False when any step fails.
bool writeSparseFile(const std::string& path, std::int64_t size,
                     const std::vector<std::pair<std::int64_t, std::string>>& pieces);

}  // namespace testing_files
