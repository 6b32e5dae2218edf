// A file opened for reading, with its status taken from the open handle. One implementation
// per OS (posix/readable_file_posix.cc, win/readable_file_win.cc).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace platform {

// How a failed open or status read is answered.
enum class FileProblem { NotFound, Denied, Other };
FileProblem fileProblem(const base::Error& error);

class ReadableFile {
 public:
  // Opens `path` for reading, sharing it with writers (a log being written stays readable).
  // Never waits: a FIFO or device opens at once, and is then told apart by isRegular().
  static base::Result<std::unique_ptr<ReadableFile>> open(std::string_view path);
  ~ReadableFile();
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;

  std::int64_t size() const { return size_; }
  // Modification time in whole seconds since the Unix epoch.
  std::int64_t modifiedSeconds() const { return modified_; }
  // A plain file on disk. Nothing else is served: a folder has no bytes, and reading a FIFO,
  // device or pipe could wait for ever.
  bool isRegular() const { return regular_; }

  // Reads up to `n` bytes at `offset`; the count read, 0 at the end.
  base::Result<std::int64_t> readAt(std::int64_t offset, char* buffer, std::int64_t n);

#ifdef _WIN32
  using NativeHandle = void*;  // HANDLE
#else
  using NativeHandle = int;  // file descriptor
#endif
  // The open file, for the file senders; it stays owned (and is closed) by this object.
  NativeHandle nativeHandle() const {
    return handle_;
  }

 private:
  explicit ReadableFile(NativeHandle handle) : handle_(handle) {}
  NativeHandle handle_;
  std::int64_t size_ = 0;
  std::int64_t modified_ = 0;
  bool regular_ = false;
};

}  // namespace platform
