#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.h"
#include "platform/posix/posix_io.h"

namespace platform {
namespace {

using posix::errnoError;

class PosixAppendFile final : public AppendFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}
  ~PosixAppendFile() override { ::close(fd_); }
  bool write(std::string_view data) override { return posix::writeAll(fd_, data); }

 private:
  int fd_;
};

}  // namespace

base::Result<FileStatus> statPath(std::string_view path) {
  struct stat st;
  if (::stat(std::string(path).c_str(), &st) != 0) return errnoError(errno);
  return FileStatus{S_ISDIR(st.st_mode), S_ISREG(st.st_mode),
                    static_cast<std::int64_t>(st.st_size)};
}

base::Status createDirectories(std::string_view path) {
  std::string p(path);
  for (std::size_t i = 1; i <= p.size(); ++i) {
    if (i != p.size() && p[i] != '/') continue;
    const std::string prefix = p.substr(0, i);
    if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return errnoError(errno);
  }
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return errnoError(errno);
  if (!S_ISDIR(st.st_mode)) return errnoError(ENOTDIR);
  return {};
}

base::Result<std::unique_ptr<AppendFile>> AppendFile::open(std::string_view path) {
  const int fd = ::open(std::string(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return errnoError(errno);
  return std::unique_ptr<AppendFile>(new PosixAppendFile(fd));
}

}  // namespace platform
