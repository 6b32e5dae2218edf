// Exec-to-exit timer for the benchmark's hand-off group.
//
//   exit_timer RUNS WARMUP PROGRAM [ARG...] [-- PROGRAM [ARG...]]...
//       WARMUP untimed rounds, then RUNS timed ones; in each round every program runs once, in
//       turn: fork, exec with standard output and error on /dev/null, wait for the exit. The
//       programs take turns so that a machine whose speed drifts during the runs (a shared host)
//       weighs on each alike. A program that exits other than with status 0 ends the timing
//       with status 1. stdout gets one line per program, in the order given:
//       "us MEDIAN MEAN MIN MAX".
//
// The clock starts just before fork() and stops when waitpid() returns, as hyperfine's does.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "program_list.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRuns = 100000;

// Microseconds from fork to the exit of `argv`, or -1 when it failed.
long long timeOne(char** argv) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("exit_timer: fork");
    return -1;
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "exit_timer: %s ended with status 0x%x\n", argv[0], status);
    return -1;
  }
  return us.count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc >= 4 ? std::atoi(argv[1]) : 0;
  const int warmup = argc >= 4 ? std::atoi(argv[2]) : -1;
  if (runs < 1 || runs > kMaxRuns || warmup < 0 || warmup > kMaxRuns) {
    std::fputs("usage: exit_timer RUNS WARMUP PROGRAM [ARG...] [-- PROGRAM [ARG...]]...\n", stderr);
    return 2;
  }
  const std::vector<char**> programs = splitPrograms(argc, argv, 3);
  if (programs.empty()) {
    std::fputs("exit_timer: a \"--\" with no program after it\n", stderr);
    return 2;
  }
  std::vector<std::vector<long long>> times(programs.size());
  for (int round = 0; round < warmup + runs; ++round) {
    for (std::size_t p = 0; p < programs.size(); ++p) {
      const long long us = timeOne(programs[p]);
      if (us < 0) return 1;
      if (round >= warmup) times[p].push_back(us);
    }
  }
  for (auto& t : times) {
    std::sort(t.begin(), t.end());
    const std::size_t n = t.size();
    const long long median = n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
    const long long mean = std::accumulate(t.begin(), t.end(), 0LL) / static_cast<long long>(n);
    std::printf("us %lld %lld %lld %lld\n", median, mean, t.front(), t.back());
  }
  return 0;
}
