// The catalogue: entries only ever appended, so an index names the same entry for the whole run.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <vector>

#include "base/error.h"
#include "catalogue/file_entry.h"

namespace catalogue {

class FileStore {
 public:
  void add(FileEntry entry);
  // A private copy of all entries in index order; the lock is held only for the copy.
  std::vector<FileEntry> snapshot() const;
  std::int64_t count() const;
  // A copy of the entry at `index`, taken under the lock; "index out of range" unless
  // 0 <= index < count(). Copies one entry where snapshot() would copy them all.
  base::Result<FileEntry> at(std::int64_t index) const;

 private:
  mutable std::shared_mutex mu_;
  std::vector<FileEntry> files_;
};

}  // namespace catalogue
