/*
 * Opens files for positioned reads and sorts the errors into three kinds. Size, time and kind are
 * taken once, from the open descriptor, so they belong to the file being read even if its path is
 * renamed meanwhile. The object owns the descriptor until its destructor, and each read carries
 * its own offset, so reads share no file position.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/posix_io.h"
#include "platform/posix/unique_fd.h"
#include "platform/readable_file.h"

namespace platform {

FileProblem fileProblem(const base::Error& error) {
  const std::error_code code = error.code();
  // ENOTDIR counts as missing too: for "a/b" where "a" is a plain file, nothing can exist at that
  // path.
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
  posix::UniqueFd fd(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return posix::errnoError(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return posix::errnoError(errno);
  const bool regular = S_ISREG(st.st_mode);
  if (regular && ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0)
    return posix::errnoError(errno);
  std::unique_ptr<ReadableFile> file(new ReadableFile(fd.release()));
  file->size_ = st.st_size;
  file->modified_ = st.st_mtim.tv_sec;
  file->regular_ = regular;
  return file;
}

ReadableFile::~ReadableFile() {
  posix::UniqueFd closed(handle_);
}

base::Result<std::int64_t> ReadableFile::readAt(std::int64_t offset, char* buffer, std::int64_t n) {
  for (;;) {
    const ssize_t got = ::pread(handle_, buffer, static_cast<std::size_t>(n), offset);
    // May be less than `n`, and 0 means the end of the file.
    if (got >= 0) return static_cast<std::int64_t>(got);
    if (errno != EINTR) return posix::errnoError(errno);
  }
}

}  // namespace platform
