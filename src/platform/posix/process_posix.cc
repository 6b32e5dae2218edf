#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/posix/posix_io.h"
#include "platform/process.h"

extern char** environ;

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
  std::vector<std::string> argStore{std::string(program)};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argStore) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Standard output and error pass on as they are; nothing else may, such as a socket that is
  // not close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The mask is inherited across exec: the child starts with none of this process's blocked
  // termination requests (blockTerminationRequests) and blocks what it wants itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid;
  // posix_spawn, not posix_spawnp: the program is a full path, never searched for.
  const int err =
      ::posix_spawn(&pid, argStore[0].c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return posix::errnoError(err);
  // Nobody waits for the program; this thread only reaps it so it leaves no zombie.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return {};
}

void exitProcess(int status) {
  std::_Exit(status);
}

bool writeStdout(std::string_view data) {
  return posix::writeAll(STDOUT_FILENO, data);
}

}  // namespace platform
