#include "catalogue/idle.h"

#include "base/duration.h"
#include "base/logger.h"

namespace catalogue {

idleMonitor::~idleMonitor() {
  stop();
}

void idleMonitor::stop() {
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  wake_.notify_all();
  // The start runs under the once flag: after this call, either the task exists and is joined
  // here, or it will never be started.
  std::call_once(startIdleWatchOnce_, [] {});
  if (task_.joinable()) task_.join();
}

void idleMonitor::startIdleWatch() {
  std::call_once(startIdleWatchOnce_, [this] {
    std::lock_guard lock(mu_);
    if (!ending_) task_ = std::thread([this] { run(); });
  });
}

void idleMonitor::run() {
  auto next = std::chrono::steady_clock::now() + interval_;
  std::unique_lock lock(mu_);
  while (!wake_.wait_until(lock, next, [this] { return ending_; })) {
    // Like a ticker that drops ticks: after a late wake-up the period starts again from now.
    next = std::max(next + interval_, std::chrono::steady_clock::now());
    if (watch_.idleFor() > idleTimeout) {
      lock.unlock();
      base::logLine("idle for " + base::formatDuration(idleTimeout) + ", shutting down");
      quit_();
      return;
    }
  }
}

}  // namespace catalogue
