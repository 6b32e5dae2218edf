// The tray's icon, tooltip, seven-row menu, status line and the set-up notice.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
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

class TrayMenu {
 public:
  TrayMenu(platform::Tray& tray, platform::Dialogs& dialogs) : tray_(tray), dialogs_(dialogs) {}
  // Waits for the file association, the notice and the menu tasks (these end with the tray loop).
  ~TrayMenu();

  // Icon, tooltip, the start of the file association's task, the set-up notice when started
  // without paths, and the rows.
  void setUp(bool noInitialPaths, const std::string& logPath,
             std::function<void()> registerFileAssociation);
  // Retitles the status row with `count()`, read under the same lock as the retitle: a count
  // read before it could be overtaken by a later add's and land last, leaving a stale title.
  void updateStatus(const std::function<std::int64_t()>& count);
  // Starts the Add, Open, View log and Quit tasks.
  void startHandlers(MenuActions actions);
  // From now on the rows act on nothing: a dialog still open when the companion stops can no
  // longer reach it. Waits for an action that is running. The tasks themselves end with the
  // tray loop and are joined when the menu is destroyed.
  void detach();

 private:
  // Runs `action` unless the menu was detached.
  template <typename Action>
  void act(Action&& action);

  platform::Tray& tray_;
  platform::Dialogs& dialogs_;
  std::string logPath_;
  platform::Tray::RowId mStatus = 0, mAdd = 0, mBrowser = 0, mLog = 0, mQuit = 0;
  std::mutex statusMu_;
  std::mutex actMu_;
  bool detached_ = false;
  std::vector<std::thread> tasks_;
};

}  // namespace app
