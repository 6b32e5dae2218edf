#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/text.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/unique_fd.h"
#include "platform/start_lock.h"

namespace platform {
namespace {

using posix::errnoError;
using posix::UniqueFd;

// flock has no time limit of its own; a start waits behind another for well under a second
// (probe, install, listen), so trying again every few milliseconds costs nothing.
constexpr std::chrono::milliseconds retryEvery{10};

class PosixStartLock final : public StartLock {
 public:
  explicit PosixStartLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;  // the lock goes with the last descriptor
};

std::string lockFolder(std::string_view fallbackFolder) {
  // Relative values are invalid under the XDG rules and ignored.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    return runtime;
  }
  return std::string(fallbackFolder);
}

}  // namespace

base::Result<std::unique_ptr<StartLock>> takeStartLock(std::string_view name,
                                                       std::string_view fallbackFolder,
                                                       std::chrono::milliseconds limit) {
  const std::string path = base::cat(lockFolder(fallbackFolder), '/', name, ".lock");
  // Only a regular file of this user's will do: a link would have the lock made elsewhere, and a
  // FIFO would block the open (O_NONBLOCK) until a reader came.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd) return errnoError(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errnoError(errno);
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return base::Error("not a regular file of this user's");
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return errnoError(errno);
    if (std::chrono::steady_clock::now() >= deadline) return base::Error("timed out");
    std::this_thread::sleep_for(retryEvery);
  }
  return std::unique_ptr<StartLock>(new PosixStartLock(std::move(fd)));
}

}  // namespace platform
