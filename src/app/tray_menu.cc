#include "app/tray_menu.h"

#include "app/icon.h"
#include "app/product.h"
#include "app/tool_pages.h"
#include "base/logger.h"
#include "base/text.h"
#include "build_settings.h"
#include "catalogue/content_type.h"

namespace app {
namespace {

constexpr std::string_view kSetUpNotice =
    "Quenlark Companion is set up - look for its icon in your system tray.\n\n"
    "Right-click any PDF and choose \"Open with\" > \"Quenlark Companion\" to open it here from "
    "now on.";

}  // namespace

std::string tooltipText() {
  return base::cat("Quenlark companion - serves local files to ", settings::webDomain,
                   " only, and only while this is running");
}

std::string statusText(std::int64_t count) {
  if (count == 0) return "Not serving any files yet";
  if (count == 1) return "Serving 1 file";
  return base::cat("Serving ", count, " files");
}

std::string pickerPatterns() {
  std::string patterns;
  for (std::string_view ext : catalogue::knownExtensionOrder()) {
    patterns += base::cat("*.", ext.substr(1), ';');
  }
  return patterns;
}

TrayMenu::~TrayMenu() {
  for (auto& t : tasks_) t.join();
}

void TrayMenu::setUp(bool noInitialPaths, const std::string& logPath,
                     std::function<void()> registerFileAssociation) {
  logPath_ = logPath;
  tray_.setIcon(iconBytes());
  tray_.setTooltip(tooltipText());
  // Nothing waits for the registration or the notice; they are joined only when the menu is torn
  // down.
  if (registerFileAssociation) tasks_.emplace_back(std::move(registerFileAssociation));
  if (noInitialPaths) {
    tasks_.emplace_back([this] { dialogs_.info(productName, kSetUpNotice); });
  }
  mStatus = tray_.addRow(statusText(0), "");
  tray_.disableRow(mStatus);
  tray_.addSeparator();
  mAdd = tray_.addRow("Add a file...", "Choose a file to serve to PLIX");
  mBrowser = tray_.addRow("Open PLIX in your browser", "");
  mLog = tray_.addRow("View log", "See exactly what this has done");
  if (logPath.empty()) tray_.disableRow(mLog);
  tray_.addSeparator();
  mQuit = tray_.addRow("Quit", "Stop the companion completely");
}

void TrayMenu::updateStatus(const std::function<std::int64_t()>& count) {
  std::lock_guard lock(statusMu_);
  tray_.retitleRow(mStatus, statusText(count()));
}

template <typename Action>
void TrayMenu::act(Action&& action) {
  std::lock_guard lock(actMu_);
  if (!detached_) action();
}

void TrayMenu::detach() {
  std::lock_guard lock(actMu_);
  detached_ = true;
}

void TrayMenu::startHandlers(MenuActions actions) {
  tasks_.emplace_back([this, actions] {
    while (tray_.waitClick(mAdd)) {
      auto path = dialogs_.pickFile("Add a file for PLIX", "Files PLIX can open", pickerPatterns());
      if (path) act([&] { actions.addFile(*path); });
    }
  });
  tasks_.emplace_back([this, actions] {
    while (tray_.waitClick(mBrowser)) act([&] { actions.openWithOS(openTargetURL("")); });
  });
  tasks_.emplace_back([this, actions] {
    while (tray_.waitClick(mLog)) act([&] { actions.openWithOS(logPath_); });
  });
  tasks_.emplace_back([this, actions] {
    if (!tray_.waitClick(mQuit)) return;
    act([&] {
      base::logLine("quit requested from tray menu");
      actions.quit();
    });
  });
}

}  // namespace app
