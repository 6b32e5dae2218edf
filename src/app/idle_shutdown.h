// The idle shutdown: a companion nobody uses ends itself, so that a forgotten one does not keep a
// port and the user's files open for the rest of the session.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace app {

inline constexpr std::chrono::minutes idleTimeout{10};
inline constexpr std::chrono::seconds idleCheckInterval{30};

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// What one check found.
enum class IdleCheck {
  NotRunning,  // not armed yet, stopped, or it has quit already
  Active,      // used within idleTimeout
  Idle,        // unused for longer than idleTimeout: it quit
};

// Notes when the companion was last used (a page's request, a followed file's poll, an added
// file) and, once armed, checks every `interval` on a task of its own, calling `quit` when it has
// been unused for longer than idleTimeout.
class IdleShutdown {
 public:
  explicit IdleShutdown(std::function<void()> quit,
                        SteadyClock clock = std::chrono::steady_clock::now,
                        std::chrono::nanoseconds interval = idleCheckInterval)
      : quit_(std::move(quit)),
        clock_(std::move(clock)),
        interval_(interval),
        lastUsed_(clock_()) {}
  ~IdleShutdown();  // stop()

  // The companion was used now. From any thread.
  void noteActivity();
  // How long it has been unused.
  std::chrono::nanoseconds idleFor() const;

  // The first call starts the checks on a task of their own; later calls do nothing. Concurrent
  // first callers return once the task has started. Nothing starts once stop() was called.
  void arm();
  // Ends the checks' task and waits for it. Not from `quit`.
  void stop();
  // Runs one check on the task now, without waiting for the interval, and returns what it found
  // (after the quit it made, if any). Tests move a clock and then check.
  IdleCheck checkNow();

 private:
  void run();

  const std::function<void()> quit_;
  const SteadyClock clock_;
  const std::chrono::nanoseconds interval_;

  mutable std::mutex usedMu_;
  std::chrono::steady_clock::time_point lastUsed_;  // guarded by usedMu_

  std::once_flag armOnce_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool ending_ = false;
  bool running_ = false;           // the task is checking
  std::uint64_t checksAsked_ = 0;  // by checkNow
  std::uint64_t checksDone_ = 0;   // the asked ones among them that have run
  bool lastFoundIdle_ = false;
  std::thread task_;
};

}  // namespace app
