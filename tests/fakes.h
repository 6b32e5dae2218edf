// In-memory stand-ins for the platform's tray, dialogs and launcher: they record what the
// program asked for, and a test can press the tray's rows.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialogs.h"
#include "platform/launcher.h"
#include "platform/tray.h"

namespace testing_fakes {

class FakeTray : public platform::Tray {
 public:
  struct Row {
    std::string title, tooltip;
    bool separator = false, disabled = false;
  };

  void run(std::function<void()> onReady, std::function<void()> onExit) override {
    {
      std::lock_guard lock(mu_);
      onExit_ = std::move(onExit);
    }
    std::thread ready(std::move(onReady));
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return finished_; });
    lock.unlock();
    ready.join();
  }
  void end() override {
    std::function<void()> onExit;
    {
      std::lock_guard lock(mu_);
      if (ended_) return;
      ended_ = true;
      ++endCount_;
      onExit = std::move(onExit_);
    }
    changed_.notify_all();
    if (onExit) onExit();
    // run() returns only now, so the tray outlives this call.
    std::lock_guard lock(mu_);
    finished_ = true;
    changed_.notify_all();
  }
  void setIcon(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    icon_ = bytes;
    calls_.push_back("icon");
  }
  void setTooltip(std::string_view text) override {
    std::lock_guard lock(mu_);
    tooltip_ = text;
    calls_.push_back("tooltip");
  }
  RowId addRow(std::string_view title, std::string_view tooltip) override {
    std::lock_guard lock(mu_);
    rows_.push_back({std::string(title), std::string(tooltip)});
    calls_.push_back("row " + std::string(title));
    return static_cast<RowId>(rows_.size() - 1);
  }
  void addSeparator() override {
    std::lock_guard lock(mu_);
    rows_.push_back({"", "", true});
    calls_.push_back("separator");
  }
  void disableRow(RowId row) override {
    std::lock_guard lock(mu_);
    rows_.at(row).disabled = true;
    calls_.push_back("disable " + rows_.at(row).title);
  }
  void retitleRow(RowId row, std::string_view title) override {
    std::lock_guard lock(mu_);
    rows_.at(row).title = title;
  }
  bool waitClick(RowId row) override {
    std::unique_lock lock(mu_);
    ++waiting_[row];
    changed_.notify_all();
    changed_.wait(lock, [&] { return ended_ || clicks_[row] > 0; });
    --waiting_[row];
    if (ended_) return false;
    --clicks_[row];
    return true;
  }

  // Clicks `row` once a task waits on it and has taken the previous click (a real tray drops
  // clicks that nobody waits for). So a click also tells that the one before it was handled.
  void click(RowId row) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return ended_ || (waiting_[row] > 0 && clicks_[row] == 0); });
    ++clicks_[row];
    changed_.notify_all();
  }
  bool ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }
  void waitUntilEnded() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return ended_; });
  }
  int endCount() {
    std::lock_guard lock(mu_);
    return endCount_;
  }
  std::vector<Row> rows() {
    std::lock_guard lock(mu_);
    return rows_;
  }
  std::string tooltip() {
    std::lock_guard lock(mu_);
    return tooltip_;
  }
  std::string icon() {
    std::lock_guard lock(mu_);
    return icon_;
  }
  // The set-up calls in order: "icon", "tooltip", "row TITLE", "separator", "disable TITLE".
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool ended_ = false;
  bool finished_ = false;
  int endCount_ = 0;
  std::function<void()> onExit_;
  std::string icon_, tooltip_;
  std::vector<Row> rows_;
  std::vector<std::string> calls_;
  std::map<RowId, int> waiting_, clicks_;
};

class FakeDialogs : public platform::Dialogs {
 public:
  struct Box {
    std::string kind, title, text;
  };
  void info(std::string_view title, std::string_view text) override { record("info", title, text); }
  void error(std::string_view title, std::string_view text) override {
    record("error", title, text);
  }
  base::Result<std::string> pickFile(std::string_view, std::string_view,
                                     std::string_view) override {
    std::function<void()> hold;
    {
      std::lock_guard lock(mu_);
      hold = beforePick_;
    }
    if (hold) hold();
    std::lock_guard lock(mu_);
    if (picks_.empty()) return platform::pickCancelled();
    std::string path = picks_.front();
    picks_.erase(picks_.begin());
    return path;
  }
  // Runs `hold` in the picker before it answers, as if the user took their time.
  void beforePick(std::function<void()> hold) {
    std::lock_guard lock(mu_);
    beforePick_ = std::move(hold);
  }
  void willPick(std::string path) {
    std::lock_guard lock(mu_);
    picks_.push_back(std::move(path));
  }
  std::vector<Box> boxes() {
    std::lock_guard lock(mu_);
    return boxes_;
  }
  // The boxes once there are at least `n` of them (boxes shown from the menu's tasks come late).
  std::vector<Box> waitBoxes(std::size_t n) {
    std::unique_lock lock(mu_);
    shown_.wait(lock, [&] { return boxes_.size() >= n; });
    return boxes_;
  }

 private:
  void record(std::string kind, std::string_view title, std::string_view text) {
    std::lock_guard lock(mu_);
    boxes_.push_back({std::move(kind), std::string(title), std::string(text)});
    shown_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable shown_;
  std::vector<Box> boxes_;
  std::vector<std::string> picks_;
  std::function<void()> beforePick_;
};

class FakeLauncher : public platform::Launcher {
 public:
  void open(std::string_view target) override {
    std::lock_guard lock(mu_);
    targets_.emplace_back(target);
  }
  std::vector<std::string> targets() {
    std::lock_guard lock(mu_);
    return targets_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> targets_;
};

}  // namespace testing_fakes
