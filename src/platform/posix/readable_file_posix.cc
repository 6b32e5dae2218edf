#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/readable_file.h"

namespace platform {

FileProblem fileProblem(const base::Error& error) {
  const std::error_code code = error.code();
  if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) {
    return FileProblem::NotFound;
  }
  if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
    return FileProblem::Denied;
  }
  return FileProblem::Other;
}

base::Result<std::unique_ptr<ReadableFile>> ReadableFile::open(std::string_view path) {
  // O_NONBLOCK: opening a FIFO would otherwise wait until a writer appears.
  const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::Error::fromSystem({errno, std::generic_category()});
  std::unique_ptr<ReadableFile> file(new ReadableFile(fd));
  struct stat st;
  if (::fstat(fd, &st) != 0) return base::Error::fromSystem({errno, std::generic_category()});
  file->size_ = st.st_size;
  file->modified_ = st.st_mtim.tv_sec;
  file->regular_ = S_ISREG(st.st_mode);
  if (file->regular_ && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    return base::Error::fromSystem({errno, std::generic_category()});
  return file;
}

ReadableFile::~ReadableFile() {
  ::close(handle_);
}

std::int64_t ReadableFile::readAt(std::int64_t offset, char* buffer, std::int64_t n) {
  for (;;) {
    const ssize_t got = ::pread(handle_, buffer, static_cast<std::size_t>(n), offset);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

}  // namespace platform
