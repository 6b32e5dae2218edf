#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/posix/posix_io.h"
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

void exitProcess(int status) {
  std::_Exit(status);
}

bool writeStdout(std::string_view data) {
  return posix::writeAll(STDOUT_FILENO, data);
}

}  // namespace platform
