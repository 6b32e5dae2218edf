// The tray's icon, tooltip, seven-row menu, status line and the set-up notice.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/single_worker.h"
#include "platform/dialogs.h"
#include "platform/tray.h"

namespace app {

// What the menu's rows do; bound by the core.
struct MenuActions {
  std::function<void(std::string_view path)> addFile;  // result ignored
  std::function<void(std::string_view target)> openWithOS;
  std::function<void()> quit;
};

std::string tooltipText();
std::string statusText(std::int64_t count);
// "*.pdf;*.txt;...;*.woff2;" from the known extensions.
std::string pickerPatterns();

// The rows' handlers run on the tray's loop, which must never wait for the user or for the
// service; so they only hand the click on:
// - Add runs on a worker of its own, Open and View log on another, each one action at a time. A
//   click on a row whose worker is still busy (Add's picker being open, say) is dropped, not kept
//   for later: clicks never pile up, and once the action has returned the row works again. Open
//   and View log work while the picker is open.
// - Quit runs at once on a task of its own, whatever the worker is doing: an open picker must
//   not keep the user from quitting. Its first click is the only one; after it no row acts.
// Clicks before startHandlers, or after Quit or detach, are dropped.
class TrayMenu {
 public:
  TrayMenu(platform::Tray& tray, platform::Dialogs& dialogs) : tray_(tray), dialogs_(dialogs) {}
  // Waits for the file association, the notice, the Quit task and the worker's action: a dialog
  // still open holds it up. The tray must have been ended first (its handlers point here), and
  // its end() waits for a handler that is running.
  ~TrayMenu();

  // Icon, tooltip, the start of the file association's task, the set-up notice when started
  // without paths, and the rows.
  void setUp(bool noInitialPaths, const std::string& logPath,
             std::function<void()> registerFileAssociation);
  // Retitles the status row with `count()`, read under the same lock as the retitle: a count
  // read before it could be overtaken by a later add's and land last, leaving a stale title.
  void updateStatus(const std::function<std::int64_t()>& count);
  // From now on the rows' clicks run `actions`.
  void startHandlers(MenuActions actions);
  // From now on the rows act on nothing: clicks are dropped, and a dialog still open when the
  // companion stops can no longer reach the actions. Waits for an action that is running (not
  // for an open dialog, which may never close before the process ends).
  void detach();
  // Returns once neither worker has an action running: the clicks handed on before are done.
  void waitIdle() {
    picker_.waitIdle();
    launcher_.waitIdle();
  }

 private:
  // The handlers the rows are made with; run on the tray's loop.
  void onWorkerRowClick(base::SingleWorker& worker, void (TrayMenu::*action)());
  void onQuitClick();
  // The rows' actions, on the worker or the Quit task.
  void add();
  void openBrowser();
  void viewLog();
  void quitFromMenu();
  // Runs `action` unless the menu was detached.
  template <typename Action>
  void act(Action&& action);

  platform::Tray& tray_;
  platform::Dialogs& dialogs_;
  std::string logPath_;
  platform::Tray::RowId statusRow_ = 0, addRow_ = 0, browserRow_ = 0, logRow_ = 0, quitRow_ = 0;
  std::mutex statusMu_;
  std::mutex actMu_;
  bool detached_ = false;  // guarded by actMu_
  // Taken by the handlers only, never while an action runs: the tray's loop waits for it.
  std::mutex clickMu_;
  enum class Clicks { NotYet, Taken, Over };  // Over: since the Quit click or detach
  Clicks clicks_ = Clicks::NotYet;
  std::thread quitTask_;
  // Set by startHandlers before the first click is taken, read-only after.
  MenuActions actions_;
  std::vector<std::thread> tasks_;
  // Last, so that they are joined first: their actions use everything above.
  base::SingleWorker picker_;    // Add, whose picker waits for the user
  base::SingleWorker launcher_;  // Open and View log
};

}  // namespace app
