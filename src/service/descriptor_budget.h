// The descriptors the service may hold, counted as it takes and gives them back. A process may
// hold only so many (1024 is a desktop session's usual soft limit); once they are gone, accept
// fails and a page that wants to reconnect waits in the backlog, however little it asks. So the
// last few are kept for what ends soon (handshakes, file requests, control requests): an event
// stream, which holds its connection for as long as its page is open, is refused once only this
// reserve is left.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace service {

class DescriptorBudget {
 public:
  // `limit`: how many descriptors the process may hold, 0 for no limit (nothing is ever refused
  // then). `heldElsewhere`: how many it holds besides the service's own: its log, its listener,
  // what the libraries keep.
  DescriptorBudget(std::uint64_t limit, std::uint64_t heldElsewhere);
  // With this process's limit, and every descriptor it holds now counted as held elsewhere.
  static std::shared_ptr<DescriptorBudget> ofThisProcess();

  // One descriptor held by the service (a connection, a file being sent) until it goes.
  class Hold {
   public:
    Hold() = default;
    explicit Hold(DescriptorBudget* budget);
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    ~Hold();

   private:
    DescriptorBudget* budget_ = nullptr;
  };
  // The budget must outlive the hold.
  Hold take() { return Hold(this); }

  std::uint64_t reserve() const { return reserve_; }
  std::uint64_t held() const { return held_.load(std::memory_order_relaxed); }
  // True once no more than the reserve is left.
  bool scarce() const;
  // Whether a new event stream may start: no while only the reserve is left. The first refusal
  // of each such episode returns its log line in `logLine`; the next admission ends the episode.
  // A count that swings about the edge would start an episode a turn, so one begun within
  // `logEvery` of the last line logged is not logged.
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes logEvery{1};
  bool admitStream(std::string& logLine, Clock::time_point now = Clock::now());

 private:
  const std::uint64_t limit_;
  const std::uint64_t elsewhere_;
  const std::uint64_t reserve_;
  std::atomic<std::uint64_t> held_{0};
  std::atomic<bool> refusing_{false};
  // When the line was last logged, as a count since the clock's epoch; kNever before the first.
  static constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::min();
  std::atomic<Clock::rep> lastLogged_{kNever};
};

}  // namespace service
