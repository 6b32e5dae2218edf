// File-system calls besides reading a served file (readable_file.h): status, folders, and the
// append-only log file. One implementation per OS (posix/files_posix.cc, win/files_win.cc).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace platform {

struct FileStatus {
  bool isDirectory = false;
  // A plain file on disk: not a folder, FIFO, socket, device or (on Windows) pipe or console.
  bool isRegular = false;
  std::int64_t size = 0;
};

// The status of `path`, following links.
base::Result<FileStatus> statPath(std::string_view path);

// Creates `path` and its missing parents (owner-only where the file system has permissions);
// an existing folder is fine.
base::Status createDirectories(std::string_view path);

// A file opened for appending (created owner-only when missing); each write lands at the end.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  virtual bool write(std::string_view data) = 0;
  static base::Result<std::unique_ptr<AppendFile>> open(std::string_view path);
};

}  // namespace platform
