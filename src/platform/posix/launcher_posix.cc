// Opens addresses and files with xdg-open, found on PATH, without a shell and without waiting.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "base/logger.h"
#include "base/quote.h"
#include "base/text.h"
#include "platform/defaults.h"

extern char** environ;

namespace platform {
namespace {

class XdgLauncher final : public Launcher {
 public:
  void open(std::string_view target) override {
    std::string program = "xdg-open";
    std::string arg(target);
    char* argv[] = {program.data(), arg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // The service's sockets are not close-on-exec: without this a browser started here would
    // keep the port open after the companion has gone.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid;
    const int err = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
      base::logLine(base::cat("could not open ", base::quote(target), ": ",
                              std::generic_category().message(err)));
      return;
    }
    // Nobody waits for the handler; this thread only reaps it so it leaves no zombie.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  }
};

}  // namespace

std::unique_ptr<Launcher> makeLauncher() {
  return std::make_unique<XdgLauncher>();
}

}  // namespace platform
