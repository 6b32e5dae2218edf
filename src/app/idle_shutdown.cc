#include "app/idle_shutdown.h"

#include <algorithm>

#include "base/duration.h"
#include "base/logger.h"

namespace app {

IdleShutdown::~IdleShutdown() {
  stop();
}

void IdleShutdown::noteActivity() {
  const auto now = clock_();
  std::lock_guard lock(usedMu_);
  lastUsed_ = now;
}

std::chrono::nanoseconds IdleShutdown::idleFor() const {
  const auto now = clock_();
  std::lock_guard lock(usedMu_);
  return now - lastUsed_;
}

void IdleShutdown::stop() {
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  wake_.notify_all();
  // The start runs under the once flag: after this call, either the task exists and is joined
  // here, or it will never be started.
  std::call_once(armOnce_, [] {});
  if (task_.joinable()) task_.join();
}

void IdleShutdown::arm() {
  std::call_once(armOnce_, [this] {
    std::lock_guard lock(mu_);
    if (ending_) return;
    running_ = true;
    task_ = std::thread([this] { run(); });
  });
}

IdleCheck IdleShutdown::checkNow() {
  std::unique_lock lock(mu_);
  if (!running_) return IdleCheck::NotRunning;
  const auto ticket = ++checksAsked_;
  wake_.notify_all();
  wake_.wait(lock, [&] { return checksDone_ >= ticket || !running_; });
  if (checksDone_ < ticket) return IdleCheck::NotRunning;
  return lastFoundIdle_ ? IdleCheck::Idle : IdleCheck::Active;
}

void IdleShutdown::run() {
  auto next = std::chrono::steady_clock::now() + interval_;
  std::unique_lock lock(mu_);
  for (;;) {
    const bool asked =
        wake_.wait_until(lock, next, [this] { return ending_ || checksAsked_ != checksDone_; });
    if (ending_) break;
    if (!asked) {
      // Like a ticker that drops ticks: after a late wake-up the period starts again from now.
      next = std::max(next + interval_, std::chrono::steady_clock::now());
    }
    const bool idle = idleFor() > idleTimeout;
    lastFoundIdle_ = idle;
    checksDone_ = checksAsked_;
    if (idle) {
      lock.unlock();
      base::logLine("idle for " + base::formatDuration(idleTimeout) + ", shutting down");
      quit_();
      lock.lock();
      break;
    }
    wake_.notify_all();
  }
  running_ = false;
  wake_.notify_all();
}

}  // namespace app
