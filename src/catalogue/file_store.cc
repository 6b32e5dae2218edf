/*
 * Guards one vector with a shared mutex: add locks it exclusively because push_back may move the
 * entries, while readers share it and return copies that outlive the lock.
 */
#include "catalogue/file_store.h"

#include <mutex>

namespace catalogue {

void FileStore::add(FileEntry entry) {
  std::unique_lock lock(mu_);
  files_.push_back(std::move(entry));
}

std::vector<FileEntry> FileStore::snapshot() const {
  std::shared_lock lock(mu_);
  return files_;
}

std::int64_t FileStore::count() const {
  std::shared_lock lock(mu_);
  return static_cast<std::int64_t>(files_.size());
}

base::Result<FileEntry> FileStore::at(std::int64_t index) const {
  std::shared_lock lock(mu_);
  // Negative values must be caught before the cast, which would turn -1 into a huge index.
  if (index < 0 || index >= static_cast<std::int64_t>(files_.size())) {
    return base::Error("index out of range");
  }
  return files_[static_cast<std::size_t>(index)];
}

}  // namespace catalogue
