/*
 * Keeps the start of the current episode and a count under a mutex, so concurrent refusals share
 * one line.
 */
#include "service/account_refusals.h"

#include "base/text.h"

namespace service {

std::string AccountRefusals::refused() {
  // Read before locking, so another thread's start may be later; the negative difference still
  // counts.
  const auto now = clock_();
  std::lock_guard lock(mu_);
  if (episodeStart_ && now - *episodeStart_ < accountRefusalEpisode) {
    ++counted_;
    return {};
  }
  std::string line = "refused a connection from a program of another account";
  if (counted_ > 0) {
    line += base::cat("; ", counted_, " more refused in the minute after the last such line");
  }
  episodeStart_ = now;
  counted_ = 0;
  return line;
}

}  // namespace service
