#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/unique_fd.h"

namespace platform {
namespace {

using posix::errnoError;
using posix::UniqueFd;

class PosixAppendFile final : public AppendFile {
 public:
  explicit PosixAppendFile(UniqueFd fd) : fd_(std::move(fd)) {}
  base::Status write(std::string_view data) override { return posix::writeAll(fd_.get(), data); }
  base::Result<std::int64_t> size() override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return errnoError(errno);
    return static_cast<std::int64_t>(st.st_size);
  }
  bool isAt(std::string_view path) override {
    struct stat mine, there;
    return ::fstat(fd_.get(), &mine) == 0 && ::lstat(std::string(path).c_str(), &there) == 0 &&
           mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
  }

 private:
  UniqueFd fd_;
};

class PosixFileReader final : public FileReader {
 public:
  explicit PosixFileReader(UniqueFd fd) : fd_(std::move(fd)) {}
  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return errnoError(errno);
    }
  }

 private:
  UniqueFd fd_;
};

class PosixFileWriter final : public FileWriter {
 public:
  explicit PosixFileWriter(UniqueFd fd) : fd_(std::move(fd)) {}
  base::Status write(std::string_view data) override { return posix::writeAll(fd_.get(), data); }
  base::Status flush() override {
    if (::fsync(fd_.get()) != 0) return errnoError(errno);
    return {};
  }
  base::Status close() override {
    // The descriptor is gone after close() whatever it reports (even EINTR): never retried.
    if (::close(fd_.release()) != 0) return errnoError(errno);
    return {};
  }

 private:
  UniqueFd fd_;
};

}  // namespace

base::Result<FileStatus> statPath(std::string_view path) {
  struct stat st;
  if (::stat(std::string(path).c_str(), &st) != 0) return errnoError(errno);
  return FileStatus{S_ISDIR(st.st_mode), S_ISREG(st.st_mode),
                    static_cast<std::int64_t>(st.st_size)};
}

base::Status createDirectories(std::string_view path, unsigned permissions) {
  std::string p(path);
  struct stat st;
  if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};  // the usual case: one call
  for (std::size_t i = 1; i <= p.size(); ++i) {
    if (i != p.size() && p[i] != '/') continue;
    const std::string prefix = p.substr(0, i);
    if (::mkdir(prefix.c_str(), static_cast<mode_t>(permissions)) == 0 || errno == EEXIST) continue;
    return errnoError(errno);
  }
  if (::stat(p.c_str(), &st) != 0) return errnoError(errno);
  if (!S_ISDIR(st.st_mode)) return errnoError(ENOTDIR);
  return {};
}

base::Status writeFileAtomically(std::string_view path, std::string_view data) {
  const std::string target(path);
  std::string temp = target + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return errnoError(errno);
  // mkostemp makes the file owner-only; these files are ordinary data that others may read.
  // The data reaches the disk before the rename, so a crash leaves the old file or the new one.
  base::Status status;
  if (::fchmod(fd.get(), 0644) != 0) status = errnoError(errno);
  if (status.ok()) status = posix::writeAll(fd.get(), data);
  if (status.ok() && ::fsync(fd.get()) != 0) status = errnoError(errno);
  // Not retried, as in PosixFileWriter::close; the first failure is the one reported.
  if (::close(fd.release()) != 0 && status.ok()) status = errnoError(errno);
  if (status.ok()) status = replaceFile(temp, target);
  if (!status.ok()) (void)removeFile(temp);
  return status;
}

// The log lives in the user's folder, where anything may sit at its name. A link would have the
// log written through to its target; opening a FIFO blocks until a reader comes, which may be
// never. O_NONBLOCK changes nothing for a regular file, and is cleared all the same.
base::Result<std::unique_ptr<AppendFile>> AppendFile::open(std::string_view path) {
  UniqueFd fd(::open(std::string(path).c_str(),
                     O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd) return errnoError(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errnoError(errno);
  if (!S_ISREG(st.st_mode)) return base::Error("not a regular file");
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errnoError(errno);
  return std::unique_ptr<AppendFile>(new PosixAppendFile(std::move(fd)));
}

base::Result<std::unique_ptr<FileReader>> FileReader::open(std::string_view path) {
  UniqueFd fd(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errnoError(errno);
  return std::unique_ptr<FileReader>(new PosixFileReader(std::move(fd)));
}

// A program file is written beside the installed one in the user's folder, where a link planted
// at its name would have the program written over the link's target. So whatever is there goes,
// and the file is made anew: O_EXCL fails on anything that reappears in between, link or not.
base::Result<std::unique_ptr<FileWriter>> FileWriter::createProgram(std::string_view path) {
  const std::string p(path);
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) return errnoError(errno);
  UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
  if (!fd) return errnoError(errno);
  return std::unique_ptr<FileWriter>(new PosixFileWriter(std::move(fd)));
}

base::Status replaceFile(std::string_view from, std::string_view to, Rename wait) {
  const std::string target(to);
  if (::rename(std::string(from).c_str(), target.c_str()) != 0) return errnoError(errno);
  if (wait == Rename::InCache) return {};
  // A rename is a change to the folder, which reaches the disk when the folder is flushed. Some
  // file systems refuse to flush a folder; the rename has happened all the same.
  const auto slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : target.substr(0, slash);
  if (const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); fd) {
    (void)::fsync(fd.get());
  }
  return {};
}

base::Status removeFile(std::string_view path) {
  if (::unlink(std::string(path).c_str()) != 0) return errnoError(errno);
  return {};
}

}  // namespace platform
