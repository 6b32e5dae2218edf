/*
 * Carries reads and writes through short transfers and interrupting signals, and splits text into
 * lines and words. forEachLine gathers a line across chunks in one buffer and lends it to the
 * callback for that call only.
 */
#include "platform/posix/posix_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/unique_fd.h"

namespace platform::posix {

base::Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errnoError(errno);
    if (n == 0) return errnoError(EIO);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

base::Status forEachLine(const char* path, const std::function<bool(std::string_view)>& line) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, so the file type check
  // below is reached.
  const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return errnoError(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errnoError(errno);
  if (!S_ISREG(st.st_mode)) return base::Error("not a regular file");
  static constexpr std::size_t kLineLimit = 64 * 1024;
  std::string buffer;
  bool skipping = false;  // inside a line too long to keep
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errnoError(errno);
    if (n == 0) break;
    std::string_view data(chunk, static_cast<std::size_t>(n));
    for (auto newline = data.find('\n'); !data.empty(); newline = data.find('\n')) {
      if (newline == std::string_view::npos) {
        if (!skipping) buffer.append(data);
        if (buffer.size() > kLineLimit) {
          buffer.clear();
          // Bounds the memory: the rest of this line is dropped up to its newline, which ends the
          // skipping.
          skipping = true;
        }
        break;
      }
      if (!skipping) buffer.append(data.substr(0, newline));
      // Checked again, since the chunk that holds the newline can itself take the line past the
      // limit.
      if (!skipping && buffer.size() <= kLineLimit) {
        if (!line(buffer)) return {};
      }
      buffer.clear();
      skipping = false;
      data.remove_prefix(newline + 1);
    }
  }
  if (!skipping && !buffer.empty()) line(buffer);  // a last line without its newline
  return {};
}

std::string_view nextWord(std::string_view text, std::size_t& at) {
  const auto start = text.find_first_not_of(" \t\r\v\f", at);
  if (start == std::string_view::npos) {
    at = text.size();
    return {};
  }
  // A word at the very end has no separator after it, so npos is cut to the size: "tcp 0A" read
  // from 3 gives "0A" and moves `at` to 6.
  const auto end = std::min(text.find_first_of(" \t\r\v\f", start), text.size());
  at = end;
  return text.substr(start, end - start);
}

}  // namespace platform::posix
