#include "catalogue/file_store.h"

#include <mutex>

namespace catalogue {

void fileStore::add(fileEntry entry) {
  std::unique_lock lock(mu_);
  files_.push_back(std::move(entry));
}

std::vector<fileEntry> fileStore::snapshot() const {
  std::shared_lock lock(mu_);
  return files_;
}

std::int64_t fileStore::count() const {
  std::shared_lock lock(mu_);
  return static_cast<std::int64_t>(files_.size());
}

}  // namespace catalogue
