// The log file, kept to a bounded size: every process of the program appends to it, and the one
// whose line takes it past the limit moves it aside.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/files.h"

namespace app {

// Past this size the log becomes "companion.log.1", replacing an older one, and a new log is
// started: the log and its one predecessor hold at most about twice this.
inline constexpr std::int64_t logFileLimit = 10 * 1024 * 1024;
inline constexpr std::string_view logFileOldSuffix = ".1";

class LogFile {
 public:
  static base::Result<std::unique_ptr<LogFile>> open(std::string path,
                                                     std::int64_t limit = logFileLimit);

  // Appends `line` (one write), then moves the file aside once it has reached the limit. Fails
  // when the line could not be written.
  base::Status write(std::string_view line);

 private:
  LogFile(std::string path, std::int64_t limit, std::unique_ptr<platform::AppendFile> file,
          std::int64_t size)
      : path_(std::move(path)), limit_(limit), file_(std::move(file)), sizeGuess_(size) {}
  void rotateIfFull();

  std::string path_;
  std::int64_t limit_;
  std::unique_ptr<platform::AppendFile> file_;
  // Our own writes added to the size last asked for: other processes' lines only add to the real
  // size, so the system is asked again only once this passes the limit.
  std::int64_t sizeGuess_;
};

}  // namespace app
