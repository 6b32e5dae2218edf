// Idle shutdown with a clock the test moves: what counts as activity, and when the companion
// ends itself.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/text.h"
#include "catalogue/idle.h"
#include "companion_fixture.h"
#include "http_client.h"
#include "log_capture.h"

namespace {

using namespace std::chrono_literals;
using testing_fakes::LogCapture;
using testing_fakes::RunningCompanion;
using testing_fakes::TempDir;

// A steady clock that only moves when told to.
struct FakeClock {
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> offset{0};
  void set(std::chrono::nanoseconds d) { offset = d.count(); }
  catalogue::Clock clock() {
    return [this] { return start + std::chrono::nanoseconds(offset.load()); };
  }
};

app::Config withClock(FakeClock& c) {
  app::Config config;
  config.clock = c.clock();
  config.idleCheckInterval = 2ms;
  config.tailPoll = 10ms;
  config.shutdownGrace = 200ms;
  return config;
}

std::string request(std::string_view path, std::string_view origin,
                    std::string_view method = "GET") {
  return base::cat(method, ' ', path, " HTTP/1.1\r\nOrigin: ", origin,
                   "\r\nConnection: close\r\n\r\n");
}

TEST(Idle, EndsOnlyWhenIdleLongerThanTenMinutes) {
  FakeClock clock;
  TempDir dir;
  LogCapture log;
  RunningCompanion companion({dir.write("a.txt", "a")}, withClock(clock));
  clock.set(10min);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(companion.tray.ended());
  clock.set(10min + 1ns);
  companion.waitEnded();
  EXPECT_TRUE(log.contains("idle for 10m0s, shutting down"));
}

TEST(Idle, NeverArmedWithoutAFile) {
  FakeClock clock;
  TempDir dir;
  RunningCompanion companion({dir.path("missing.txt")}, withClock(clock));
  clock.set(24h);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(companion.tray.ended());
}

TEST(Idle, PagesKeepItAliveRefusalsDoNot) {
  FakeClock clock;
  TempDir dir;
  RunningCompanion companion({dir.write("a.txt", "a")}, withClock(clock));
  const auto port = companion.port();
  clock.set(9min);
  testing_http::exchange(port, request("/plix/handshake", "https://evil.example"));
  testing_http::exchange(port, request("/plix/handshake", "http://localhost:1", "OPTIONS"));
  testing_http::exchange(port, request("/plix/file?index=9", "http://localhost:1"));  // counts
  clock.set(19min);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(companion.tray.ended());
  testing_http::exchange(port, request("/plix/handshake", "https://evil.example"));
  clock.set(19min + 1s);
  companion.waitEnded();
}

TEST(Idle, AnOpenTailStreamKeepsItAlive) {
  FakeClock clock;
  TempDir dir;
  RunningCompanion companion({dir.write("a.log", "a")}, withClock(clock));
  testing_http::Connection stream(companion.port());
  stream.send(request("/plix/tail", "http://localhost:1"));
  for (int minute = 1; minute <= 30; ++minute) {
    clock.set(std::chrono::minutes(minute));
    std::this_thread::sleep_for(30ms);  // several polls, each one activity
  }
  EXPECT_FALSE(companion.tray.ended());
}

TEST(IdleMonitor, StartsOnceWhateverTheNumberOfCallers) {
  FakeClock clock;
  catalogue::idleWatch watch(clock.clock());
  std::atomic<int> quits{0};
  {
    catalogue::idleMonitor monitor(
        watch, [&] { ++quits; }, 1ms);
    clock.set(1h);
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) callers.emplace_back([&] { monitor.startIdleWatch(); });
    for (auto& t : callers) t.join();
    for (int i = 0; i < 500 && quits == 0; ++i) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(quits, 1);
}

}  // namespace
