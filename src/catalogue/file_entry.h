// One catalogued file, and how a path becomes one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace catalogue {

struct FileEntry {
  std::string path;         // absolute and cleaned, as resolved when catalogued
  std::string name;         // last element of path
  std::int64_t size = 0;    // bytes, when catalogued; never updated
  std::string contentType;  // fixed when catalogued
};

// Resolves `path` (absolute or relative) and reads its status; neither opens nor reads the file.
base::Result<FileEntry> loadFileEntry(std::string_view path);

}  // namespace catalogue
