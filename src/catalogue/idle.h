// The activity watch: when the companion last did something for a page or added a file.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

namespace catalogue {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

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

}  // namespace catalogue
