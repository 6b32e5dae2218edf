/*
 * Tracks open connections by raw pointer with weak references, so the table keeps none of them
 * alive. One mutex orders joins, departures and phase changes. Once a stop has begun and the table
 * is empty, the drained future becomes ready.
 */
#include "service/server_state.h"

namespace service {

ServerState::ServerState(Handler handler, Deadlines deadlines,
                         std::shared_ptr<DescriptorBudget> budget)
    : handler_(std::move(handler)),
      deadlines_(deadlines),
      budget_(budget ? std::move(budget) : std::make_shared<DescriptorBudget>(0, 0)),
      drained_(drainedPromise_.get_future().share()) {}

// Phase test and insertion share one lock, so a session is either in beginShutdown()'s snapshot or
// refused. A refused one still calls leave(), whose erase then finds nothing.
bool ServerState::join(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mu_);
  if (phase_ != Phase::Running) return false;
  sessions_.emplace(session.get(), session);
  return true;
}

void ServerState::leave(Session* session) {
  std::lock_guard lock(mu_);
  sessions_.erase(session);
  noteDrainedLocked();
}

std::vector<std::shared_ptr<Session>> ServerState::sessions() const {
  std::vector<std::shared_ptr<Session>> live;
  std::lock_guard lock(mu_);
  live.reserve(sessions_.size());
  for (const auto& [raw, weak] : sessions_) {
    if (auto session = weak.lock()) live.push_back(std::move(session));
  }
  return live;
}

bool ServerState::stopping() const {
  std::lock_guard lock(mu_);
  return phase_ != Phase::Running;
}

ServerState::Phase ServerState::phase() const {
  std::lock_guard lock(mu_);
  return phase_;
}

std::vector<std::shared_ptr<Session>> ServerState::beginShutdown() {
  // Declared before the lock, so unwinding releases mu_ first: a last reference dropped under it
  // would deadlock in leave().
  std::vector<std::shared_ptr<Session>> live;
  std::lock_guard lock(mu_);
  if (phase_ == Phase::Running) phase_ = Phase::ShuttingDown;
  // With no session open, no leave() would follow to signal this.
  noteDrainedLocked();
  for (auto& [raw, weak] : sessions_) {
    // A session whose last reference is going is about to leave; it needs nothing more.
    if (auto session = weak.lock()) live.push_back(std::move(session));
  }
  return live;
}

void ServerState::stop() {
  std::lock_guard lock(mu_);
  phase_ = Phase::Stopped;
  noteDrainedLocked();
}

void ServerState::noteDrainedLocked() {
  // Caller holds mu_. A second set_value() would throw, hence the flag.
  if (drainedSet_ || phase_ == Phase::Running || !sessions_.empty()) return;
  drainedSet_ = true;
  drainedPromise_.set_value();
}

}  // namespace service
