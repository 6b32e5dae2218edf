// The tray menu: which click runs which action and when a click is dropped, on a fake tray of
// its own; over a running companion, how it is set up and what "Add a file..." does with
// whatever the picker answers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/icon.h"
#include "app/tool_pages.h"
#include "app/tray_menu.h"
#include "base/quote.h"
#include "base/text.h"
#include "catalogue/idle.h"
#include "companion_fixture.h"
#include "fakes.h"
#include "log_capture.h"

namespace {

using testing_fakes::FakeDialogs;
using testing_fakes::FakeTray;
using testing_support::LogCapture;
using testing_support::RunningCompanion;
using testing_support::TempDir;

// The rows, top to bottom, separators counted.
constexpr int kAdd = 2, kBrowser = 3, kLog = 4, kQuit = 6;
constexpr int kActionRows[] = {kAdd, kBrowser, kLog, kQuit};
constexpr char kLogPath[] = "/logs/companion.log";

// A menu set up on a fake tray whose loop runs on a thread of its own. Its actions only record
// what they were asked ("add PATH", "open TARGET", "quit"); none ends the tray.
class MenuOnFakeTray {
 public:
  MenuOnFakeTray() {
    loop_ = std::thread([this] { tray.run([] {}, [] {}); });
    menu.setUp(false, kLogPath, nullptr);
  }
  ~MenuOnFakeTray() {
    tray.end();
    loop_.join();
  }
  void start() {
    menu.startHandlers({
        [this](std::string_view path) { record(base::cat("add ", path)); },
        [this](std::string_view target) { record(base::cat("open ", target)); },
        [this] { record("quit"); },
    });
  }
  // Each row once; then waits until what they handed on has run.
  void clickEveryRow() {
    for (int row : kActionRows) tray.click(row);
    menu.waitIdle();
  }
  std::vector<std::string> actions() {
    std::lock_guard lock(mu_);
    return actions_;
  }
  std::vector<std::string> waitActions(std::size_t n) {
    std::unique_lock lock(mu_);
    recorded_.wait(lock, [&] { return actions_.size() >= n; });
    return actions_;
  }

  FakeTray tray;
  FakeDialogs dialogs;

 private:
  void record(std::string action) {
    std::lock_guard lock(mu_);
    actions_.push_back(std::move(action));
    recorded_.notify_all();
  }
  std::thread loop_;
  std::mutex mu_;
  std::condition_variable recorded_;
  std::vector<std::string> actions_;

 public:
  // Last, so that its tasks are joined before what they record into goes.
  app::TrayMenu menu{tray, dialogs};
};

TEST(Menu, EachRowsClickRunsItsAction) {
  const struct {
    int row;
    std::string action;
  } cases[] = {
      {kAdd, "add /files/picked.pdf"},
      {kBrowser, "open " + app::openTargetURL("")},
      {kLog, base::cat("open ", kLogPath)},
      {kQuit, "quit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    LogCapture log;
    MenuOnFakeTray m;
    m.dialogs.willPick("/files/picked.pdf");
    m.start();
    m.tray.click(c.row);
    EXPECT_EQ(m.waitActions(1), std::vector<std::string>{c.action});
    EXPECT_EQ(log.contains("quit requested from tray menu"), c.row == kQuit);
  }
}

// Open and View log have a worker of their own: they act while the picker is open.
TEST(Menu, AClickWhileItsActionRunsIsDroppedAndTheRowWorksAgainAfter) {
  MenuOnFakeTray m;
  std::promise<void> picking, release;
  int picks = 0;  // by the worker only, read once it is idle
  m.dialogs.beforePick([&, done = release.get_future().share()] {
    if (++picks == 1) picking.set_value();
    done.wait();
  });
  m.start();
  m.tray.click(kAdd);
  picking.get_future().wait();
  m.tray.click(kAdd);
  m.tray.click(kBrowser);
  EXPECT_EQ(m.waitActions(1), std::vector<std::string>{"open " + app::openTargetURL("")});
  release.set_value();  // the picker cancels
  m.menu.waitIdle();
  EXPECT_EQ(picks, 1);
  EXPECT_EQ(m.actions().size(), 1u);
  m.dialogs.willPick("/files/second.txt");
  m.tray.click(kAdd);
  m.menu.waitIdle();
  m.tray.click(kBrowser);
  m.menu.waitIdle();
  EXPECT_EQ(picks, 2);
  EXPECT_EQ(m.actions(),
            (std::vector<std::string>{"open " + app::openTargetURL(""), "add /files/second.txt",
                                      "open " + app::openTargetURL("")}));
}

// The picker stays open until the quit has run: Quit does not wait for the worker.
TEST(Menu, QuitWorksWhileAddsPickerIsOpen) {
  MenuOnFakeTray m;
  std::promise<void> picking;
  m.dialogs.beforePick([&] {
    picking.set_value();
    m.waitActions(1);
  });
  m.dialogs.willPick("/files/late.txt");
  m.start();
  m.tray.click(kAdd);
  picking.get_future().wait();
  m.tray.click(kQuit);
  m.menu.waitIdle();
  // The picker answered after the quit and its file was still added: only a detach stops that.
  EXPECT_EQ(m.actions(), (std::vector<std::string>{"quit", "add /files/late.txt"}));
}

TEST(Menu, ClicksBeforeTheStartOrAfterQuitDetachOrTheEndDoNothing) {
  const struct {
    const char* when;
    void (*before)(MenuOnFakeTray&);
    std::vector<std::string> actions;
  } cases[] = {
      {"before the start", [](MenuOnFakeTray&) {}, {}},
      {"after quit",
       [](MenuOnFakeTray& m) {
         m.start();
         m.tray.click(kQuit);
         m.waitActions(1);
       },
       {"quit"}},
      {"after detach",
       [](MenuOnFakeTray& m) {
         m.start();
         m.menu.detach();
       },
       {}},
      {"after a detach that came before the start",
       [](MenuOnFakeTray& m) {
         m.menu.detach();
         m.start();
       },
       {}},
      {"after the end",
       [](MenuOnFakeTray& m) {
         m.start();
         m.tray.end();
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    LogCapture log;
    MenuOnFakeTray m;
    m.dialogs.willPick("/files/picked.pdf");
    c.before(m);
    m.clickEveryRow();
    m.clickEveryRow();
    EXPECT_EQ(m.actions(), c.actions);
    EXPECT_EQ(log.count("quit requested from tray menu"), c.actions.empty() ? 0 : 1);
  }
}

TEST(Menu, SetUpGivesTheIconAndTooltipBeforeTheRows) {
  RunningCompanion companion;
  EXPECT_EQ(companion.tray.icon(), app::iconBytes());
  EXPECT_EQ(
      companion.tray.calls(),
      (std::vector<std::string>{"icon", "tooltip", "row Not serving any files yet",
                                "disable Not serving any files yet", "separator",
                                "row Add a file...", "row Open PLIX in your browser",
                                "row View log", "disable View log", "separator", "row Quit"}));
}

TEST(Menu, AddServesThePickedFileWithoutOpeningAPage) {
  TempDir dir;
  LogCapture log;
  RunningCompanion companion;
  companion.dialogs.willPick(dir.write("picked.txt", "abc"));
  companion.tray.click(kAdd);
  companion.core.waitMenuIdle();
  EXPECT_EQ(log.count("now serving \"picked.txt\" (text/plain, 3 bytes)"), 1) << log.lines().back();
  EXPECT_EQ(companion.tray.rows()[0].title, "Serving 1 file");
  EXPECT_TRUE(companion.launcher.targets().empty());
  EXPECT_EQ(companion.core.checkIdleNow(), catalogue::IdleCheck::active);  // armed by the add
}

TEST(Menu, APickerThatCannotBeShownIsLogged) {
  LogCapture log;
  RunningCompanion companion;
  companion.dialogs.willFailPick("no file chooser is available here");
  companion.tray.click(kAdd);
  companion.core.waitMenuIdle();
  EXPECT_EQ(log.count("could not choose a file: no file chooser is available here"), 1);
  EXPECT_EQ(companion.core.store().count(), 0);
}

TEST(Menu, ACancelledPickerOrAVanishedFileChangesNothing) {
  TempDir dir;
  LogCapture log;
  RunningCompanion companion;
  companion.tray.click(kAdd);  // nothing to pick: cancelled
  companion.core.waitMenuIdle();
  const std::string gone = dir.write("gone.txt", "x");
  std::filesystem::remove(gone);
  companion.dialogs.willPick(gone);
  companion.tray.click(kAdd);
  companion.core.waitMenuIdle();
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().starts_with("listening on "));
  lines.erase(lines.begin());
  ASSERT_EQ(lines.size(), 1u);  // the cancel logged nothing
  EXPECT_TRUE(lines[0].starts_with(base::cat("could not open ", base::quote(gone), ": ")));
  EXPECT_EQ(companion.tray.rows()[0].title, "Not serving any files yet");
  EXPECT_EQ(companion.core.store().count(), 0);
  EXPECT_EQ(companion.core.checkIdleNow(), catalogue::IdleCheck::notRunning);
}

}  // namespace
