#include "service/descriptor_budget.h"

#include <algorithm>

#include "base/text.h"
#include "platform/process.h"

namespace service {
namespace {

// An eighth of the limit, at least 64 and at most 1024: room for the handshakes, file requests
// and their files of a few pages reconnecting at once, and of the descriptors the process opens
// besides (a netlink socket per serving thread, a file being polled for a stream), while a
// 1024-descriptor session still keeps about 900 for streams. Never more than half the limit.
std::uint64_t reserveFor(std::uint64_t limit) {
  return std::min(std::clamp<std::uint64_t>(limit / 8, 64, 1024), limit / 2);
}

}  // namespace

DescriptorBudget::DescriptorBudget(std::uint64_t limit, std::uint64_t heldElsewhere)
    : limit_(limit), elsewhere_(heldElsewhere), reserve_(reserveFor(limit)) {}

std::shared_ptr<DescriptorBudget> DescriptorBudget::ofThisProcess() {
  return std::make_shared<DescriptorBudget>(platform::descriptorLimit(),
                                            platform::openDescriptorCount());
}

DescriptorBudget::Hold::Hold(DescriptorBudget* budget) : budget_(budget) {
  budget_->held_.fetch_add(1, std::memory_order_relaxed);
}

DescriptorBudget::Hold::Hold(Hold&& other) noexcept : budget_(other.budget_) {
  other.budget_ = nullptr;
}

DescriptorBudget::Hold& DescriptorBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    if (budget_ != nullptr) budget_->held_.fetch_sub(1, std::memory_order_relaxed);
    budget_ = other.budget_;
    other.budget_ = nullptr;
  }
  return *this;
}

DescriptorBudget::Hold::~Hold() {
  if (budget_ != nullptr) budget_->held_.fetch_sub(1, std::memory_order_relaxed);
}

bool DescriptorBudget::scarce() const {
  return limit_ != 0 && elsewhere_ + held() + reserve_ >= limit_;
}

bool DescriptorBudget::admitStream(std::string& logLine, Clock::time_point now) {
  if (!scarce()) {
    refusing_.store(false, std::memory_order_relaxed);
    return true;
  }
  if (refusing_.exchange(true, std::memory_order_relaxed)) return false;
  const Clock::rep last = lastLogged_.load(std::memory_order_relaxed);
  if (last != kNever && now.time_since_epoch() - Clock::duration(last) < logEvery) return false;
  lastLogged_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  logLine = base::cat("descriptors are running out (", elsewhere_ + held(), " of ", limit_,
                      " in use): new event streams are refused until others close");
  return false;
}

}  // namespace service
