// In-memory stand-ins for the platform's tray, dialogs, launcher, registry and file association:
// they record what the program asked for, a test can choose the tray's rows, and the registry can
// be made to fail.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dialogs.h"
#include "platform/launcher.h"
#include "platform/registry.h"
#include "platform/tray.h"

namespace testing_fakes {

class FakeTray : public platform::Tray {
 public:
  struct Row {
    std::string title, tooltip;
    bool separator = false, disabled = false;
    OnClick onClick;
  };

  // The loop runs the handlers of the rows chosen with click(), as a real tray's loop does.
  void run(std::function<void()> onReady, std::function<void()> onExit) override {
    {
      std::lock_guard lock(mu_);
      onExit_ = std::move(onExit);
      loopThread_ = std::this_thread::get_id();
    }
    std::thread ready(std::move(onReady));
    std::unique_lock lock(mu_);
    while (true) {
      changed_.wait(lock, [this] { return finished_ || !chosen_.empty(); });
      if (chosen_.empty()) break;
      const RowId row = chosen_.front();
      chosen_.pop_front();
      OnClick onClick;
      if (!ended_ && !rows_.at(row).disabled) onClick = rows_.at(row).onClick;
      if (onClick) {
        inHandler_ = true;
        lock.unlock();
        onClick();
        lock.lock();
        inHandler_ = false;
      }
      ++handled_;
      changed_.notify_all();
    }
    lock.unlock();
    ready.join();
  }
  void end() override {
    std::function<void()> onExit;
    {
      std::unique_lock lock(mu_);
      if (ended_) {
        waitHandlerLocked(lock);
        return;
      }
      ended_ = true;
      ++endCount_;
      onExit = std::move(onExit_);
    }
    changed_.notify_all();
    if (onExit) onExit();
    // run() returns only now, so the tray outlives this call.
    std::unique_lock lock(mu_);
    finished_ = true;
    changed_.notify_all();
    waitHandlerLocked(lock);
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
  RowId addRow(std::string_view title, std::string_view tooltip, OnClick onClick) override {
    std::lock_guard lock(mu_);
    rows_.push_back({std::string(title), std::string(tooltip), false, false, std::move(onClick)});
    calls_.push_back("row " + std::string(title));
    return static_cast<RowId>(rows_.size() - 1);
  }
  void addSeparator() override {
    std::lock_guard lock(mu_);
    rows_.push_back({"", "", true, false, nullptr});
    calls_.push_back("separator");
  }
  void disableRow(RowId row) override {
    std::lock_guard lock(mu_);
    rows_.at(row).disabled = true;
    calls_.push_back("disable " + rows_.at(row).title);
  }
  void retitleRow(RowId row, std::string_view title) override {
    std::unique_lock lock(mu_);
    retitles_.emplace_back(title);
    if (holdRetitle_) {
      holdRetitle_ = false;
      retitleHeld_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !retitleHeld_; });
    }
    rows_.at(row).title = title;
  }
  // Chooses `row` in the menu: the loop runs its handler, unless the row is disabled or the tray
  // has ended. Returns once the loop has done with the click (at once when the loop is over).
  void click(RowId row) {
    std::unique_lock lock(mu_);
    if (finished_) return;
    chosen_.push_back(row);
    const int mine = handled_ + static_cast<int>(chosen_.size());
    changed_.notify_all();
    changed_.wait(lock, [&] { return handled_ >= mine || (finished_ && chosen_.empty()); });
  }
  // The next retitle waits inside the tray, as a busy shell would keep it, until released.
  void holdNextRetitle() {
    std::lock_guard lock(mu_);
    holdRetitle_ = true;
  }
  void waitRetitleHeld() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return retitleHeld_; });
  }
  void releaseRetitle() {
    std::lock_guard lock(mu_);
    retitleHeld_ = false;
    changed_.notify_all();
  }
  // Every title a row was given after the set-up, in order.
  std::vector<std::string> retitles() {
    std::lock_guard lock(mu_);
    return retitles_;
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
  bool holdRetitle_ = false, retitleHeld_ = false;
  int endCount_ = 0;
  std::thread::id loopThread_;
  std::deque<RowId> chosen_;  // clicks the loop has not taken yet
  int handled_ = 0;           // clicks the loop has done with
  bool inHandler_ = false;
  std::function<void()> onExit_;
  std::string icon_, tooltip_;
  std::vector<Row> rows_;
  std::vector<std::string> calls_, retitles_;

  // As a real tray's end(): a handler still running is waited for, unless it is the caller.
  void waitHandlerLocked(std::unique_lock<std::mutex>& lock) {
    if (std::this_thread::get_id() == loopThread_) return;
    changed_.wait(lock, [this] { return !inHandler_; });
  }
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
    base::Result<std::string> picked = picks_.front();
    picks_.erase(picks_.begin());
    return picked;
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
  // The next pick fails, as a picker that cannot be shown does.
  void willFailPick(std::string message) {
    std::lock_guard lock(mu_);
    picks_.push_back(base::Error(std::move(message)));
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
  std::vector<base::Result<std::string>> picks_;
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

// Keys are their paths; values live on across runs, as in the real registry.
class FakeRegistry : public platform::Registry {
 public:
  using ValueId = std::pair<std::string, std::string>;  // key path, value name

  // Makes the `n`th call of createKey or setString (counted from 1) fail; 0: none does.
  void failCall(int n) {
    failAt_ = n;
    calls_ = 0;
  }

  base::Result<platform::RegistryKey> createKey(std::string_view subKey) override {
    if (++calls_ == failAt_) return base::Error("no key for you");
    keys_.emplace_back(subKey);
    return platform::RegistryKey(*this, keys_.size());
  }
  base::Status setString(const platform::RegistryKey& key, std::string_view name,
                         std::string_view data) override {
    if (++calls_ == failAt_) return base::Error("no value for you");
    values[{path(key.handle()), std::string(name)}] = std::string(data);
    return {};
  }
  std::optional<std::string> readString(const platform::RegistryKey& key,
                                        std::string_view name) override {
    const auto value = values.find({path(key.handle()), std::string(name)});
    if (value == values.end()) return std::nullopt;
    return value->second;
  }
  void announceAssociationChange() override { ++announcements; }

  std::map<ValueId, std::string> values;
  std::vector<std::string> closed;  // key paths, in the order they were closed
  int announcements = 0;

 private:
  void closeKey(platform::RegistryKey::Handle key) override { closed.push_back(path(key)); }
  const std::string& path(platform::RegistryKey::Handle key) const { return keys_.at(key - 1); }

  std::vector<std::string> keys_;
  int failAt_ = 0;
  int calls_ = 0;
};

// Stands in for the file association's registration in a running core: counts its runs and
// keeps the tray's tooltip as it was when each run began.
class FakeAssociation {
 public:
  explicit FakeAssociation(FakeTray& tray) : tray_(tray) {}
  void run() {
    std::string tooltip = tray_.tooltip();
    std::lock_guard lock(mu_);
    tooltips_.push_back(std::move(tooltip));
    ran_.notify_all();
  }
  // The tooltips seen by the runs so far, once there has been at least one.
  std::vector<std::string> waitRuns() {
    std::unique_lock lock(mu_);
    ran_.wait(lock, [&] { return !tooltips_.empty(); });
    return tooltips_;
  }

 private:
  FakeTray& tray_;
  std::mutex mu_;
  std::condition_variable ran_;
  std::vector<std::string> tooltips_;
};

}  // namespace testing_fakes
