// Times the companion's start-up probe with nothing listening, for the benchmark's handoff
// group.
//
//   probe_timer RUNS HOST PORT
//       calls the program's own probe, app::alreadyRunning(), once in this fresh process (the
//       "first" call: its code and Asio's are not yet paged in or warmed, as at a real start),
//       then RUNS more times; then RUNS bare refused connect()s (socket, connect, close) on
//       the same address for comparison. Prints on stdout
//       "first_us F probe_us MEDIAN MIN MAX connect_us MEDIAN MIN MAX".
//       Fails when anything answers the probe (the port must be free).
//
// The probe is linked from the release build's library, so the code timed is the code
// the program runs: a fresh io_context, a non-blocking connect() that loopback refuses at once,
// the refusal delivered through epoll, and the socket closed. What it leaves out is the rest of
// a start (loading, logging set-up), which the start group measures as a whole.
//
// Built by the bench preset against the library; includes only app/handoff.h (no Boost headers).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/handoff.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRuns = 100000;

long long microsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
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

// True when the probe found something; the time it took goes to `us`.
bool timedProbe(const app::PeerAddress& peer, long long& us) {
  const auto start = Clock::now();
  const bool found = app::alreadyRunning(peer);
  us = microsSince(start);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::atoi(argv[1]) < 1 || std::atoi(argv[1]) > kMaxRuns) {
    std::fputs("usage: probe_timer RUNS HOST PORT\n", stderr);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  app::PeerAddress peer;
  peer.host = argv[2];
  peer.port = static_cast<std::uint16_t>(std::atoi(argv[3]));

  long long first = 0;
  if (timedProbe(peer, first)) {
    std::fprintf(stderr, "probe_timer: something answers on %s:%s\n", argv[2], argv[3]);
    return 1;
  }
  std::vector<long long> probe, bare;
  for (int i = 0; i < runs; ++i) {
    long long us = 0;
    if (timedProbe(peer, us)) {
      std::fprintf(stderr, "probe_timer: something answers on %s:%s\n", argv[2], argv[3]);
      return 1;
    }
    probe.push_back(us);
  }

  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(peer.port);
  if (inet_pton(AF_INET, argv[2], &sa.sin_addr) != 1) return 2;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool refused = connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0;
    close(fd);
    bare.push_back(microsSince(start));
    if (!refused) {
      std::fprintf(stderr, "probe_timer: something accepts on %s:%s\n", argv[2], argv[3]);
      return 1;
    }
  }
  const Spread p = spread(probe), b = spread(bare);
  // The program's own bounds, which the goals hold the slowest runs to.
  const auto micros = [](auto d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
  };
  std::printf(
      "first_us %lld probe_us %lld %lld %lld connect_us %lld %lld %lld probe_timeout_us %lld "
      "handoff_timeout_us %lld\n",
      first, p.median, p.min, p.max, b.median, b.min, b.max, micros(app::probeTimeout),
      micros(app::handOffTimeout));
  return 0;
}
