/*
 * Starts child programs for the tests, waits for their exit status and, when asked, collects what
 * they print; it also reads the current process's arguments and reads or sets its environment.
 * Both ways of running a child build its arguments and environment in one helper and reap it in
 * another, so a failed start and an abnormal end both come back as -1. When output is wanted, the
 * pipe is drained to its end before the child is waited for.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "child_process.h"

extern char** environ;

namespace testing_spawn {
namespace {

// Starts `program`; `actions` may redirect its descriptors. The pid, or -1.
pid_t start(const std::string& program, const std::vector<std::string>& args, Environment env,
            const posix_spawn_file_actions_t* actions) {
  // A companion started by a test never reaches the desktop the tests run in: no icon joins its
  // panel, no notification pops up, no portal opens a page. A test that wants a bus names its own.
  bool busNamed = false;
  for (const auto& [k, v] : env) busNamed |= k == "DBUS_SESSION_BUS_ADDRESS";
  // Goes into env rather than straight into the child's list, so the loop below also drops the
  // address inherited from the test process.
  if (!busNamed) env.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argStore's strings, so the store must be complete before they are
  // taken: growing it later could move the strings.
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
  for (char** e = environ; *e != nullptr; ++e) {
    bool overridden = false;
    for (const auto& [k, v] : env) {
      // The "=" is part of the comparison: overriding PATH compares five characters, so an
      // inherited PATHEXT is kept.
      overridden |= std::strncmp(*e, (k + "=").c_str(), k.size() + 1) == 0;
    }
    if (!overridden) envStore.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), envp.data()) != 0) {
    return -1;
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by a signal has no exit code and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int run(const std::string& program, const std::vector<std::string>& args, const Environment& env) {
  return waitFor(start(program, args, env, nullptr));
}

Finished runReading(const std::string& program, const std::vector<std::string>& args,
                    const Environment& env) {
  int pipeEnds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child. The copies made by dup2 lack
  // that flag, so its standard output and error stay open.
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  const pid_t pid = start(program, args, env, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end, or the read below would never see the end of the
  // output. After a failed start this also makes the loop finish at once.
  close(pipeEnds[1]);
  Finished finished;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(pipeEnds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    finished.output.append(buf, static_cast<std::size_t>(n));
  }
  close(pipeEnds[0]);
  // Waiting before the pipe is drained could hang: a child blocks once the pipe is full and would
  // not exit.
  finished.status = waitFor(pid);
  return finished;
}

std::vector<std::string> ownArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all(std::istreambuf_iterator<char>(in), {});
  // Each argument ends in a NUL; the first is the program's name.
  std::vector<std::string> args;
  // For "prog", NUL, "-a", NUL, NUL the loop yields "prog", "-a" and an empty string, so empty
  // arguments survive.
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

std::string environmentValue(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  // An unset variable and one set to nothing look the same to the caller.
  return v == nullptr ? std::string() : std::string(v);
}

void setEnvironmentValue(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace testing_spawn
