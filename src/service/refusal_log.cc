#include "service/refusal_log.h"

#include "base/logger.h"
#include "base/quote.h"
#include "base/text.h"

namespace service {

RefusalLog::~RefusalLog() {
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  wake_.notify_all();
  if (task_.joinable()) task_.join();
  flush();
}

// Lines are logged under the lock, so that a minute's count always follows its first line.
void RefusalLog::refused(std::string_view origin, std::string_view line) {
  std::lock_guard lock(mu_);
  const auto now = clock_();
  logFinishedLocked(now, false);
  // Keyed by what the log shows: long Origins that the log cannot tell apart count together.
  std::string shown = base::quoteForLog(origin);
  if (auto it = origins_.find(shown); it != origins_.end()) {
    ++it->second.more;
  } else if (origins_.size() < refusalOrigins) {
    origins_.emplace(std::move(shown), Minute{now});
    base::logLine(line);
    return;
  } else {
    if (!others_) others_ = Minute{now};
    ++others_->more;
  }
  startTaskLocked();
  wake_.notify_all();
}

void RefusalLog::logFinishedMinutes() {
  std::lock_guard lock(mu_);
  logFinishedLocked(clock_(), false);
}

void RefusalLog::flush() {
  std::lock_guard lock(mu_);
  logFinishedLocked(clock_(), true);
}

void RefusalLog::logFinishedLocked(std::chrono::steady_clock::time_point now, bool all) {
  const auto over = [&](const Minute& m) { return all || now - m.start >= window; };
  for (auto it = origins_.begin(); it != origins_.end();) {
    if (!over(it->second)) {
      ++it;
      continue;
    }
    if (it->second.more > 0) {
      base::logLine(base::cat("REJECTED \u2026 and ", it->second.more, " more from Origin ",
                              it->first, " in the last minute"));
    }
    it = origins_.erase(it);
  }
  if (others_ && over(*others_)) {
    base::logLine(base::cat("REJECTED \u2026 and ", others_->more,
                            " more from other Origins in the last minute"));
    others_.reset();
  }
}

bool RefusalLog::countingLocked() const {
  if (others_) return true;
  for (const auto& [origin, minute] : origins_) {
    if (minute.more > 0) return true;
  }
  return false;
}

void RefusalLog::startTaskLocked() {
  if (task_.joinable() || ending_) return;
  task_ = std::thread([this] {
    std::unique_lock lock(mu_);
    while (!ending_) {
      // Waits without a timeout while nothing is counted: a count comes with a refusal.
      if (countingLocked()) {
        wake_.wait_for(lock, checkInterval, [this] { return ending_; });
      } else {
        wake_.wait(lock, [this] { return ending_ || countingLocked(); });
      }
      if (!ending_) logFinishedLocked(clock_(), false);
    }
  });
}

}  // namespace service
