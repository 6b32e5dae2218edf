// The catalogue: entries only ever appended, so an index names the same entry for the whole run.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <vector>

#include "catalogue/file_entry.h"

namespace catalogue {

class fileStore {
 public:
  void add(fileEntry entry);
  // A private copy of all entries in index order; the lock is held only for the copy.
  std::vector<fileEntry> snapshot() const;
  std::int64_t count() const;

 private:
  mutable std::shared_mutex mu_;
  std::vector<fileEntry> files_;
};

}  // namespace catalogue
