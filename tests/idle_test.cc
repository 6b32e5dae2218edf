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
using catalogue::IdleCheck;
using testing_http::request;
using testing_support::LogCapture;
using testing_support::RunningCompanion;
using testing_support::TempDir;

// A steady clock that only moves when told to.
struct FakeClock {
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // Atomic, so the test can move the time while another thread reads it.
  std::atomic<std::int64_t> offset{0};
  // Counts from start, not from the last call: set(9min) and then set(19min) gives minute 19.
  void set(std::chrono::nanoseconds d) { offset = d.count(); }
  catalogue::Clock clock() {
    // Captures this, so the FakeClock must outlive whatever holds the clock; the tests declare it
    // first.
    return [this] { return start + std::chrono::nanoseconds(offset.load()); };
  }
};

// Checks run only when the test asks for one: the clock moves, then checkIdleNow() says what
// the monitor made of it.
app::Config withClock(FakeClock& c) {
  app::Config config;
  config.clock = c.clock();
  config.idleCheckInterval = 24h;
  // A tail stream has to poll at each new fake time, so a short real interval keeps that test
  // quick.
  config.tailPoll = 10ms;
  config.shutdownGrace = 200ms;
  return config;
}

TEST(Idle, EndsOnlyWhenIdleLongerThanTenMinutes) {
  FakeClock clock;
  TempDir dir;
  LogCapture log;
  RunningCompanion companion({dir.write("a.txt", "a")}, withClock(clock));
  // The limit is strict: exactly ten minutes is still active, one nanosecond more is idle.
  clock.set(10min);
  EXPECT_EQ(companion.core.checkIdleNow(), IdleCheck::active);
  EXPECT_FALSE(companion.tray.ended());
  clock.set(10min + 1ns);
  EXPECT_EQ(companion.core.checkIdleNow(), IdleCheck::idle);
  companion.waitEnded();
  EXPECT_TRUE(log.contains("idle for 10m0s, shutting down"));
}

TEST(Idle, NeverArmedWithoutAFile) {
  FakeClock clock;
  TempDir dir;
  // path() is used here instead of write(), so the companion is given a name with no file behind
  // it. Even 24 hours then leave the watch not running.
  RunningCompanion companion({dir.path("missing.txt")}, withClock(clock));
  clock.set(24h);
  EXPECT_EQ(companion.core.checkIdleNow(), IdleCheck::notRunning);
  EXPECT_FALSE(companion.tray.ended());
}

TEST(Idle, PagesKeepItAliveRefusalsDoNot) {
  FakeClock clock;
  TempDir dir;
  RunningCompanion companion({dir.write("a.txt", "a")}, withClock(clock));
  const auto port = companion.port();
  clock.set(9min);
  testing_http::exchange(port,
                         request({.target = "/plix/handshake", .origin = "https://evil.example"}));
  testing_http::exchange(
      port,
      request({.method = "OPTIONS", .target = "/plix/handshake", .origin = "http://localhost:1"}));
  // Index 9 does not exist in a catalogue of one file, but the request comes from an admitted
  // origin, and that is enough.
  testing_http::exchange(
      port, request({.target = "/plix/file?index=9", .origin = "http://localhost:1"}));  // counts
  // Exactly ten minutes after the request at minute 9, so still active. Had that request not
  // counted, the idle time would be 19 minutes.
  clock.set(19min);
  EXPECT_EQ(companion.core.checkIdleNow(), IdleCheck::active);
  testing_http::exchange(port,
                         request({.target = "/plix/handshake", .origin = "https://evil.example"}));
  // Now 10 minutes and 1 second since minute 9. Had the refusal at minute 19 counted, only one
  // second would have passed.
  clock.set(19min + 1s);
  EXPECT_EQ(companion.core.checkIdleNow(), IdleCheck::idle);
  companion.waitEnded();
}

TEST(Idle, AnOpenTailStreamKeepsItAlive) {
  FakeClock clock;
  TempDir dir;
  RunningCompanion companion({dir.write("a.log", "a")}, withClock(clock));
  testing_http::Connection stream(companion.port());
  stream.send(request({.target = "/plix/tail", .origin = "http://localhost:1", .keepOpen = true}));
  for (int minute = 1; minute <= 30; ++minute) {
    // One-minute steps stay well below the limit, and idleFor() falls to zero once a poll has been
    // stamped with the new time. Without that wait the clock could run ahead of the stream.
    clock.set(std::chrono::minutes(minute));
    // Each poll of the stream is activity: wait for one at the new time.
    while (companion.core.activity().idleFor() > 0ns) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(companion.core.checkIdleNow(), IdleCheck::active);
}

TEST(IdleMonitor, StartsOnceWhateverTheNumberOfCallers) {
  FakeClock clock;
  catalogue::idleWatch watch(clock.clock());
  std::atomic<int> quits{0};
  {
    catalogue::idleMonitor monitor(
        watch, [&] { ++quits; }, 24h);
    EXPECT_EQ(monitor.checkNow(), IdleCheck::notRunning);
    // The hour passes before the watch starts, and the first check after the start still finds it
    // idle: starting does not count as activity.
    clock.set(1h);
    std::vector<std::thread> callers;
    // Eight threads race to start the same monitor; joining them ensures that every call has
    // returned before the check.
    for (int i = 0; i < 8; ++i) callers.emplace_back([&] { monitor.startIdleWatch(); });
    for (auto& t : callers) t.join();
    EXPECT_EQ(monitor.checkNow(), IdleCheck::idle);
    EXPECT_EQ(monitor.checkNow(), IdleCheck::notRunning);  // it has quit
    monitor.startIdleWatch();                              // and does not start again
    EXPECT_EQ(monitor.checkNow(), IdleCheck::notRunning);
  }
  // Read after the monitor is destroyed, so the count is final: one quit for eight starts and the
  // later restart attempt.
  EXPECT_EQ(quits, 1);
}

}  // namespace
