// What the log says of connections refused because another account's program made them: one
// line per episode, not one per connection, so a program that connects in a loop cannot flood
// the log.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace service {

inline constexpr std::chrono::minutes accountRefusalEpisode{1};

class AccountRefusals {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit AccountRefusals(Clock clock = std::chrono::steady_clock::now)
      : clock_(std::move(clock)) {}

  // Called for each refused connection, from any thread. The first refusal of an episode gets a
  // line, which also counts the refusals of the episode before it; the others of the same
  // minute are only counted. Returns the line to log, or "" when there is none.
  std::string refused();

 private:
  const Clock clock_;
  std::mutex mu_;  // guards what follows
  std::optional<std::chrono::steady_clock::time_point> episodeStart_;
  std::size_t counted_ = 0;  // refusals after the episode's first
};

}  // namespace service
