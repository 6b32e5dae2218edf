// File-system calls besides reading a served file (readable_file.h): status, folders, the
// append-only log file, and copying and replacing a program file. One implementation per OS
// (posix/files_posix.cc, win/files_win.cc). A call that can fail says why (base::Status,
// base::Result); a bool answers a question (isAt, isRegular), never stands for a failure.
#pragma once

#include <cstddef>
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

// Creates `path` and its missing parents with `permissions` where the file system keeps such
// bits (owner-only unless asked otherwise); an existing folder is fine and left as it is.
base::Status createDirectories(std::string_view path, unsigned permissions = 0700);

// Writes `data` to `path` through a temporary file beside it that is then renamed over `path`:
// a reader finds the old contents or the new, never a part. The folder must exist.
base::Status writeFileAtomically(std::string_view path, std::string_view data);

// A file opened for appending (created owner-only when missing); each write lands at the end.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  virtual base::Status write(std::string_view data) = 0;
  // Its size now, with what other processes appended.
  virtual base::Result<std::int64_t> size() = 0;
  // Whether `path` still names this file (not, say, a new one after another process renamed it).
  virtual bool isAt(std::string_view path) = 0;
  // Opens `path`, which must be a regular file. On Linux the last element of `path` is never
  // followed as a link, and the open does not wait (a FIFO without a reader would hold it).
  static base::Result<std::unique_ptr<AppendFile>> open(std::string_view path);
};

// A file read from start to end.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // Reads up to `size` bytes; the count read, 0 at the end of the file.
  virtual base::Result<std::size_t> read(char* buffer, std::size_t size) = 0;
  static base::Result<std::unique_ptr<FileReader>> open(std::string_view path);
};

// A file written from start to end; the destructor closes it when close() was not called.
class FileWriter {
 public:
  virtual ~FileWriter() = default;
  virtual base::Status write(std::string_view data) = 0;
  // Waits until what was written has reached the disk, not only the system's cache.
  virtual base::Status flush() = 0;
  // Closes the file; a failure here can mean that written bytes never reached the disk.
  virtual base::Status close() = 0;
  // Creates `path` write-only for a program file (0755 where the file system keeps permission
  // bits; not read-only on Windows). What is there already is replaced, never written through: on
  // Linux a file or link at `path` is removed and the new file made exclusively, without
  // following a link; on Windows a file there is emptied.
  static base::Result<std::unique_ptr<FileWriter>> createProgram(std::string_view path);
};

// How far a rename has gone when replaceFile returns: on disk (Windows writes it through, Linux
// flushes the folder after it), which an install needs and which can take a disk's round trip;
// or in the system's cache, which is enough for moving a full log aside.
enum class Rename { OnDisk, InCache };

// Renames `from` to `to`, replacing a file that exists at `to`. The data of `from` is never
// flushed by this: flush it first where it must be on disk.
base::Status replaceFile(std::string_view from, std::string_view to, Rename wait = Rename::OnDisk);

// Deletes the file `path`.
base::Status removeFile(std::string_view path);

}  // namespace platform
