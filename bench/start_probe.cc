// Start-up timer for the benchmark's start group.
//
//   start_probe RUNS HOST PORT PROGRAM [ARG...] [-- PROGRAM [ARG...]]...
//       RUNS times (after one untimed warm-up run): fork and exec PROGRAM with its standard
//       output on /dev/null, poll connect() to HOST:PORT every 100 us until it succeeds, then
//       send SIGTERM and wait for the process to exit. Several programs take turns, one run
//       each, so that a machine whose speed drifts during the runs (a shared host) weighs on
//       each alike. Each run prints "run N program P listen_us L stop_us S" on stderr; stdout
//       gets one line per program, in the order given:
//       "listen_us MEDIAN MIN MAX stop_us MEDIAN MIN MAX".
//
// "Listening" means the kernel completes a TCP handshake on the port, i.e. listen() has
// returned in the program; the clock starts just before fork(), so a run includes fork and
// execve (tens of microseconds), dynamic loading and everything the program does before
// listen(). The 100 us poll interval bounds the overshoot.
//
// Standalone: it times any program, nginx as well as ours.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "program_list.h"

namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;

constexpr Micros kPoll{100};
constexpr Micros kRunTimeout = std::chrono::seconds(10);
constexpr int kMaxRuns = 1000;

// Set by SIGTERM/SIGINT: the run in progress is stopped (and reaped) before exiting.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
  stopRequested = 1;
}

long long microsSince(Clock::time_point start) {
  return std::chrono::duration_cast<Micros>(Clock::now() - start).count();
}

sockaddr_in address(const char* host, const char* port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<unsigned short>(std::atoi(port)));
  if (inet_pton(AF_INET, host, &sa.sin_addr) != 1) {
    std::fprintf(stderr, "start_probe: bad IPv4 address %s\n", host);
    std::exit(2);
  }
  return sa;
}

// One connection attempt; on loopback a port without a listener refuses at once.
//
// The server's port lies in the ephemeral range, so now and then, with nothing listening, the
// kernel gives the attempt that very port as its own and the socket connects to itself (TCP's
// simultaneous open). That is no listener, and the socket would hold the port so the server could
// not bind it: it is told apart and closed with a reset, which leaves nothing behind.
bool accepts(const sockaddr_in& sa) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::perror("start_probe: socket");
    std::exit(2);
  }
  bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
  sockaddr_in self{};
  socklen_t length = sizeof self;
  if (ok && getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) == 0 &&
      self.sin_port == sa.sin_port && self.sin_addr.s_addr == sa.sin_addr.s_addr) {
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ok = false;
  }
  close(fd);
  return ok;
}

// True when our child pid has exited (and is now reaped).
bool exited(pid_t pid, int& status) {
  const pid_t r = waitpid(pid, &status, WNOHANG);
  return r == pid || (r < 0 && errno == ECHILD);
}

enum class Wait { Accepted, Exited, TimedOut, Stopped };

Wait waitForPort(const sockaddr_in& sa, pid_t pid, Micros timeout) {
  const auto deadline = Clock::now() + timeout;
  int status = 0;
  while (!accepts(sa)) {
    if (exited(pid, status)) return Wait::Exited;
    if (Clock::now() > deadline) return Wait::TimedOut;
    if (stopRequested) return Wait::Stopped;
    std::this_thread::sleep_for(kPoll);
  }
  return Wait::Accepted;
}

pid_t launch(char** argv) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("start_probe: fork");
    std::exit(2);
  }
  if (pid == 0) {
    // If the timer itself is killed, the program under test goes with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execvp(argv[0], argv);
    std::fprintf(stderr, "start_probe: exec %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  return pid;
}

// Sends SIGTERM and waits for the exit; returns the microseconds it took, or -1.
long long stop(pid_t pid) {
  const auto start = Clock::now();
  kill(pid, SIGTERM);
  int status = 0;
  while (!exited(pid, status)) {
    if (Clock::now() - start > kRunTimeout) {
      std::fprintf(stderr, "start_probe: pid %d ignored SIGTERM for 10 s; killing it\n",
                   static_cast<int>(pid));
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(kPoll);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "start_probe: pid %d ended with status 0x%x after SIGTERM\n",
                 static_cast<int>(pid), status);
  }
  return microsSince(start);
}

struct Spread {
  long long median, min, max;
};

Spread spread(std::vector<long long> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  const long long median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

// One start of a program: the microseconds to listening and from SIGTERM to exit, or false when
// it failed (the reason is on stderr).
bool timeOne(int run, const sockaddr_in& sa, char** argv, long long& listened, long long& stopped) {
  // A child the previous run spawned may still hold an inherited listening socket.
  const auto freeBy = Clock::now() + kRunTimeout / 2;
  while (accepts(sa)) {
    if (stopRequested) return false;
    if (Clock::now() > freeBy) {
      std::fprintf(stderr, "start_probe: the port is still taken 5 s before run %d\n", run);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto start = Clock::now();
  const pid_t pid = launch(argv);
  const Wait w = waitForPort(sa, pid, kRunTimeout);
  listened = microsSince(start);
  if (w != Wait::Accepted) {
    if (w != Wait::Stopped) {
      std::fprintf(stderr, "start_probe: run %d: %s never accepted a connection (%s)\n", run,
                   argv[0], w == Wait::Exited ? "it exited" : "timed out");
    }
    if (w != Wait::Exited) stop(pid);
    return false;
  }
  stopped = stop(pid);
  return stopped >= 0 && !stopRequested;
}

int timeRuns(int runs, const sockaddr_in& sa, const std::vector<char**>& programs) {
  std::vector<std::vector<long long>> listenUs(programs.size()), stopUs(programs.size());
  for (int run = 0; run <= runs; ++run) {  // run 0 warms the page cache and is not counted
    for (std::size_t p = 0; p < programs.size(); ++p) {
      long long listened = 0, stopped = 0;
      if (!timeOne(run, sa, programs[p], listened, stopped)) return 1;
      std::fprintf(stderr, "run %d program %zu listen_us %lld stop_us %lld%s\n", run, p, listened,
                   stopped, run == 0 ? " (warm-up, not counted)" : "");
      if (run > 0) {
        listenUs[p].push_back(listened);
        stopUs[p].push_back(stopped);
      }
    }
  }
  for (std::size_t p = 0; p < programs.size(); ++p) {
    const Spread l = spread(listenUs[p]), s = spread(stopUs[p]);
    std::printf("listen_us %lld %lld %lld stop_us %lld %lld %lld\n", l.median, l.min, l.max,
                s.median, s.min, s.max);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc >= 5 ? std::atoi(argv[1]) : 0;
  if (runs < 1 || runs > kMaxRuns) {
    std::fputs("usage: start_probe RUNS HOST PORT PROGRAM [ARG...] [-- PROGRAM [ARG...]]...\n",
               stderr);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction onStop {};
  onStop.sa_handler = requestStop;
  sigaction(SIGTERM, &onStop, nullptr);
  sigaction(SIGINT, &onStop, nullptr);
  const std::vector<char**> programs = splitPrograms(argc, argv, 4);
  if (programs.empty()) {
    std::fputs("start_probe: a \"--\" with no program after it\n", stderr);
    return 2;
  }
  return timeRuns(runs, address(argv[2], argv[3]), programs);
}
