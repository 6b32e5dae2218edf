#include "platform/posix/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix/posix_io.h"
#include "platform/posix/unique_fd.h"

extern char** environ;

namespace platform::posix {
namespace {

// Children are reaped by one task that polls a pidfd per child, never by waitpid(-1), which would
// take the children of other code in the process too. Past pidfdLimit running children (a
// launcher that stays open for each page) the others are checked every lazyCheck instead, so that
// children do not use up the descriptors the service needs.
constexpr std::size_t pidfdLimit = 64;
constexpr int lazyCheckMs = 1000;

class Reaper {
 public:
  void add(pid_t pid) {
    std::lock_guard lock(mu_);
    ++running_;
    added_.push_back(pid);
    if (!started_) {
      started_ = true;
      wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      std::thread([this] { run(); }).detach();  // lives as long as the process
    }
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }

  bool waitUntilNoneRunning(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    return reaped_.wait_for(lock, wait, [this] { return running_ == 0; });
  }

 private:
  struct Child {
    pid_t pid;
    UniqueFd pidfd;  // none when checked lazily
    bool ended = false;
  };

  void run() {
    std::vector<Child> children;
    std::vector<pollfd> fds;
    std::vector<std::size_t> polled;  // the child of each pollfd after the first
    for (;;) {
      fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
      polled.clear();
      bool lazy = false;
      for (std::size_t i = 0; i < children.size(); ++i) {
        lazy |= !children[i].pidfd;
        if (!children[i].pidfd) continue;
        fds.push_back(pollfd{children[i].pidfd.get(), POLLIN, 0});
        polled.push_back(i);
      }
      // Without a wake-up descriptor, new children are found at the lazy checks.
      const int timeout = lazy || wakeFd_ < 0 ? lazyCheckMs : -1;
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
      for (std::size_t k = 1; k < fds.size(); ++k) {
        if (fds[k].revents != 0) children[polled[k - 1]].ended = true;
      }
      for (Child& c : children) c.ended |= !c.pidfd;  // the lazy ones are all asked
      std::size_t reaped = 0;
      std::erase_if(children, [&](const Child& c) {
        if (!c.ended) return false;
        const pid_t r = ::waitpid(c.pid, nullptr, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR)) return false;
        ++reaped;
        return true;  // reaped, or (ECHILD) not ours to reap any more; its pidfd closes with it
      });
      for (Child& c : children) c.ended = false;
      if (reaped > 0) {
        std::lock_guard lock(mu_);
        running_ -= reaped;
        reaped_.notify_all();
      }
      std::uint64_t count;
      if (fds[0].revents != 0) (void)!::read(wakeFd_, &count, sizeof count);
      takeAdded(children);
    }
  }

  // A child that has ended stays a zombie until reaped here, so its pid cannot be reused before
  // pidfd_open sees it.
  void takeAdded(std::vector<Child>& children) {
    std::vector<pid_t> added;
    {
      std::lock_guard lock(mu_);
      added.swap(added_);
    }
    std::size_t pidfds = 0;
    for (const Child& c : children) pidfds += static_cast<bool>(c.pidfd);
    for (pid_t pid : added) {
      UniqueFd pidfd(pidfds < pidfdLimit ? pidfdOpen(pid) : -1);
      pidfds += static_cast<bool>(pidfd);
      children.push_back({pid, std::move(pidfd), false});
    }
  }

  // Through syscall: the header of the C library here declares it without C linkage.
  static int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

  std::mutex mu_;
  std::condition_variable reaped_;
  std::vector<pid_t> added_;
  std::size_t running_ = 0;
  int wakeFd_ = -1;
  bool started_ = false;
};

Reaper& reaper() {
  static Reaper* instance = new Reaper;  // never destroyed: its task runs until the process ends
  return *instance;
}

}  // namespace

base::Status spawnDetached(const std::vector<std::string>& argv, SpawnOptions options) {
  std::vector<std::string> argStore = argv;
  std::vector<char*> args;
  for (auto& arg : argStore) args.push_back(arg.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.quietOutput) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Nothing but the standard three may pass, such as a socket that is not close-on-exec: a
  // browser started from here would keep the service's port open after the companion has gone.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  const int err = options.searchPath
                      ? ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ)
                      : ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return errnoError(err);
  reaper().add(pid);
  return {};
}

bool waitUntilChildrenReaped(std::chrono::milliseconds wait) {
  return reaper().waitUntilNoneRunning(wait);
}

}  // namespace platform::posix
