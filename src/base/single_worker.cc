#include "base/single_worker.h"

#include <system_error>
#include <utility>

namespace base {

SingleWorker::SingleWorker() = default;

SingleWorker::~SingleWorker() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  // No offer can start the thread any more; one that did has returned.
  if (thread_.joinable()) thread_.join();
}

bool SingleWorker::offer(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (busy_ || stopping_) return false;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { loop(); });  // waits for mu_ before it looks at anything
      } catch (const std::system_error&) {
        return false;
      }
    }
    busy_ = true;
    job_ = std::move(job);
  }
  changed_.notify_all();
  return true;
}

void SingleWorker::waitIdle() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return !busy_; });
}

void SingleWorker::loop() {
  std::unique_lock lock(mu_);
  while (true) {
    changed_.wait(lock, [this] { return busy_ || stopping_; });
    // A job offered before the stop still runs: it was accepted.
    if (!busy_) return;
    std::function<void()> job = std::exchange(job_, nullptr);
    lock.unlock();
    job();
    job = nullptr;  // what it holds goes before the next job may come
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace base
