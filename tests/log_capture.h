// Collects the process-wide logger's lines for the life of the object.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/logger.h"

namespace testing_fakes {

class LogCapture {
 public:
  LogCapture() {
    base::setLogWriter([this](std::string_view line) {
      std::lock_guard lock(mu_);
      // Drop the "YYYY/MM/DD HH:MM:SS " stamp and the line feed: tests compare messages.
      lines_.emplace_back(line.substr(20, line.size() - 21));
    });
  }
  ~LogCapture() { base::setLogWriter(nullptr); }

  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool contains(const std::string& message) {
    for (const auto& l : lines()) {
      if (l == message) return true;
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace testing_fakes
