// The activity watch, and the monitor that ends an unused companion.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace catalogue {

inline constexpr std::chrono::minutes idleTimeout{10};
inline constexpr std::chrono::seconds idleCheckInterval{30};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// When the companion last did something for a page or added a file.
class idleWatch {
 public:
  explicit idleWatch(Clock clock = std::chrono::steady_clock::now)
      : clock_(std::move(clock)), lastSeen_(clock_()) {}

  void touch() {
    const auto now = clock_();
    std::lock_guard lock(mu_);
    lastSeen_ = now;
  }

  std::chrono::nanoseconds idleFor() const {
    const auto now = clock_();
    std::lock_guard lock(mu_);
    return now - lastSeen_;
  }

 private:
  Clock clock_;
  mutable std::mutex mu_;
  std::chrono::steady_clock::time_point lastSeen_;
};

// What one check of the monitor found.
enum class IdleCheck {
  notRunning,  // not started yet, stopped, or it has quit already
  active,      // used within idleTimeout
  idle,        // unused for longer than idleTimeout: it quit
};

// Checks the watch every `interval` once started, and quits when idle for longer than
// idleTimeout.
class idleMonitor {
 public:
  idleMonitor(const idleWatch& watch, std::function<void()> quit,
              std::chrono::nanoseconds interval = idleCheckInterval)
      : watch_(watch), quit_(std::move(quit)), interval_(interval) {}
  ~idleMonitor();  // stop()

  // The first call starts the monitor on a task of its own; later calls do nothing. Concurrent
  // first callers return once it has started. Nothing starts once stop() was called.
  void startIdleWatch();
  // Ends the monitor's task and waits for it. Not from the monitor's own quit.
  void stop();
  // Runs one check on the monitor's task now, without waiting for the interval, and returns what
  // it found (after the quit it made, if any). Tests move a clock and then check.
  IdleCheck checkNow();

 private:
  void run();

  const idleWatch& watch_;
  std::function<void()> quit_;
  std::chrono::nanoseconds interval_;
  std::once_flag startIdleWatchOnce_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool ending_ = false;
  bool running_ = false;           // the task is checking
  std::uint64_t checksAsked_ = 0;  // by checkNow
  std::uint64_t checksDone_ = 0;   // the asked ones among them that have run
  bool lastFoundIdle_ = false;
  std::thread task_;
};

}  // namespace catalogue
