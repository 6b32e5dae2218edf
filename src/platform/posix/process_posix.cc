#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/posix/posix_io.h"
#include "platform/posix/spawn.h"
#include "platform/process.h"

namespace platform {
namespace {

sigset_t terminationRequests() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

// The dynamic loader looks neither in the executable's folder nor in the working directory.
void loadLibrariesFromSystemOnly() {}

void allowForeground(std::uint32_t) {}

std::vector<std::string> commandLineArgs(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void blockTerminationRequests() {
  const sigset_t set = terminationRequests();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by every thread started later
}

void onTerminationRequest(std::function<void()> action) {
  std::thread([action = std::move(action)] {
    const sigset_t set = terminationRequests();
    int sig;
    if (sigwait(&set, &sig) == 0) action();
  }).detach();
}

void ignoreBrokenPipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

base::Status startProcess(std::string_view program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{std::string(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  // Not searched for on PATH: the program is a full path. Standard output and error pass on.
  return posix::spawnDetached(argv, {});
}

void raiseDescriptorLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);  // the soft limit stays as it was
}

std::uint64_t descriptorLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return limit.rlim_cur;
}

std::uint64_t openDescriptorCount() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  std::uint64_t n = 0;
  while (const dirent* entry = ::readdir(dir)) n += entry->d_name[0] != '.';
  ::closedir(dir);
  return n > 0 ? n - 1 : 0;  // the folder's own descriptor, open while it is read
}

std::string environmentValue(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

void setEnvironmentValue(std::string_view name, std::string_view value) {
  if (value.empty()) {
    ::unsetenv(std::string(name).c_str());
  } else {
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
  }
}

void exitProcess(int status) {
  std::_Exit(status);
}

namespace {

// Standard output's open file description is shared with whoever started the program (a shell,
// say) and with the programs it starts in turn: O_NONBLOCK set there would make their writes
// fail with EAGAIN. So a pipe or a terminal is opened anew through /proc, which gives a
// description of our own on the same pipe or terminal; a socket is written with MSG_DONTWAIT; a
// regular file never waits for a reader and is written as it is.
class PosixStandardOutput final : public StandardOutput {
 public:
  PosixStandardOutput() {
    struct stat st;
    if (::fstat(STDOUT_FILENO, &st) != 0) return;
    if (S_ISSOCK(st.st_mode)) {
      fd_ = STDOUT_FILENO;
      socket_ = true;
    } else if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3)) {
      return;  // /dev/null: a write per line there would reach nobody
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
      // No reader left makes this fail (ENXIO); then writes fail as well, with EPIPE.
      own_ = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      fd_ = own_ >= 0 ? own_ : STDOUT_FILENO;
      pollFirst_ = own_ < 0;
    } else {
      fd_ = STDOUT_FILENO;
    }
  }
  ~PosixStandardOutput() override {
    if (own_ >= 0) ::close(own_);
  }

  Written write(std::string_view data) override {
    if (fd_ < 0) return Written::Failed;
    // Without /proc only this check is left; the write may still wait when the line is longer
    // than the room the pipe has.
    if (pollFirst_) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 0) == 0) return Written::Dropped;
    }
    while (!data.empty()) {
      const ssize_t n = socket_ ? ::send(fd_, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                                : ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Written::Dropped;
      if (n <= 0) return Written::Failed;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return Written::All;
  }

 private:
  int fd_ = -1;
  int own_ = -1;
  bool socket_ = false;
  bool pollFirst_ = false;
};

}  // namespace

std::unique_ptr<StandardOutput> StandardOutput::open() {
  return std::make_unique<PosixStandardOutput>();
}

}  // namespace platform
