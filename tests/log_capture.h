// Collects the process-wide logger's lines for the life of the object.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/logger.h"

namespace testing_support {

class LogCapture {
 public:
  LogCapture() {
    base::setLogWriter([this](std::string_view line) {
      std::lock_guard lock(mu_);
      // Drop the "YYYY/MM/DD HH:MM:SS " stamp and the line feed: tests compare messages.
      lines_.emplace_back(line.substr(20, line.size() - 21));
      added_.notify_all();
    });
  }
  ~LogCapture() { base::setLogWriter(nullptr); }

  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Waits until `done` holds for the lines logged so far; false if it still fails after `wait`.
  bool waitUntil(const std::function<bool(const std::vector<std::string>&)>& done,
                 std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    std::unique_lock lock(mu_);
    return added_.wait_for(lock, wait, [&] { return done(lines_); });
  }
  // How many lines start with `prefix`.
  int count(std::string_view prefix) {
    int n = 0;
    for (const auto& l : lines()) n += l.starts_with(prefix);
    return n;
  }
  bool contains(const std::string& message) {
    for (const auto& l : lines()) {
      if (l == message) return true;
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::condition_variable added_;
  std::vector<std::string> lines_;
};

}  // namespace testing_support
