// The log lines of the origin gate's refusals, bounded: a page that loops requests it may not
// make would otherwise add a line per request for as long as it stays open.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace service {

// The first refusal from an Origin is logged as it comes, and opens a minute for that Origin;
// the refusals from it during that minute are only counted, and once the minute is over one line
// says how many there were:
//   REJECTED … and 41 more from Origin "https://evil.example" in the last minute
// The count is logged at the next refusal, by a task that checks while counts are pending, and
// at flush(). Only refusalOrigins Origins are tracked at once: refusals from others are counted
// together ("… and N more from other Origins in the last minute"), never logged one by one, so
// a page that makes up a new Origin for each request cannot flood the log either.
class RefusalLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::minutes window{1};
  static constexpr std::size_t refusalOrigins = 32;
  // How often the task looks for minutes that are over, while counts are pending.
  static constexpr std::chrono::seconds checkInterval{10};

  explicit RefusalLog(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}
  ~RefusalLog();  // ends the task, then flush()
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;

  // A refusal of a request from `origin`, whose own log line is `line`.
  void refused(std::string_view origin, std::string_view line);
  // Logs the counts of the minutes that are over.
  void logFinishedMinutes();
  // Logs every pending count, whether or not its minute is over (at the end of the service).
  void flush();

 private:
  struct Minute {
    std::chrono::steady_clock::time_point start;
    std::uint64_t more = 0;
  };
  void logFinishedLocked(std::chrono::steady_clock::time_point now, bool all);
  void startTaskLocked();
  bool countingLocked() const;

  Clock clock_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::map<std::string, Minute> origins_;  // by the Origin as the log shows it
  std::optional<Minute> others_;
  bool ending_ = false;
  std::thread task_;  // started at the first counted refusal
};

}  // namespace service
