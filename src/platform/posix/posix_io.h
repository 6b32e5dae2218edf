// Helpers shared by the POSIX implementations: errno values as errors, whole writes, and the
// system's text tables read line by line.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <system_error>

#include "base/error.h"

namespace platform::posix {

inline base::Error errnoError(int err) {
  return base::Error::fromSystem({err, std::generic_category()});
}

// Writes all of `data` to `fd`: one write call unless the system takes less at once (a log
// line lands whole). The error of the write that failed; EIO for one that wrote nothing.
base::Status writeAll(int fd, std::string_view data);

// Calls `line` with each line of a regular file, such as /etc/mime.types or /proc/net/tcp,
// without its newline, until it returns false. A line longer than 64 KiB is skipped. Fails when
// the file cannot be opened or read, or is no regular file (a FIFO would block).
base::Status forEachLine(const char* path, const std::function<bool(std::string_view)>& line);

// The next word of `text` at or after `at`, separated by white space, moving `at` past it;
// empty at the end.
std::string_view nextWord(std::string_view text, std::size_t& at);

}  // namespace platform::posix
