// Its rows cannot be chosen, so it never calls a click handler.
#include "platform/posix/headless_tray.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::posix {
namespace {

// Holds the thread that calls run on ended_ until end sets done_, whichever of the two calls comes
// first; mu_ guards done_ and the exit callback, which run stores and end takes.
class HeadlessTray final : public Tray {
 public:
  void run(std::function<void()> onReady, std::function<void()> onExit) override {
    {
      std::lock_guard lock(mu_);
      onExit_ = std::move(onExit);
    }
    // Detached, so run begins its wait without waiting for onReady, which may itself call end.
    std::thread(std::move(onReady)).detach();
    std::unique_lock lock(mu_);
    ended_.wait(lock, [this] { return done_; });
  }

  void end() override {
    std::function<void()> onExit;
    {
      std::lock_guard lock(mu_);
      if (done_) return;
      done_ = true;
      onExit = std::move(onExit_);
    }
    ended_.notify_all();
    // Called without mu_ held, so a callback that calls end again returns at the done_ check
    // instead of deadlocking.
    if (onExit) onExit();
  }

  void setIcon(std::string_view) override {}
  void setTooltip(std::string_view) override {}
  RowId addRow(std::string_view, std::string_view, OnClick) override { return nextRow_++; }
  void addSeparator() override {}
  void disableRow(RowId) override {}
  void retitleRow(RowId, std::string_view) override {}

 private:
  std::mutex mu_;
  std::condition_variable ended_;
  bool done_ = false;
  std::function<void()> onExit_;
  RowId nextRow_ = 0;
};

}  // namespace

std::unique_ptr<Tray> makeHeadlessTray() {
  return std::make_unique<HeadlessTray>();
}

}  // namespace platform::posix
