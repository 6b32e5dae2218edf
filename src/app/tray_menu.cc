/*
 * Builds the tray menu and carries its clicks from the tray's loop to threads that may block. A
 * handler checks clicks_ under clickMu_, then offers the action to a worker or starts the quit
 * thread; there act calls the bound function under actMu_, unless detach came first. setUp makes
 * the rows, startHandlers has to follow before a click does anything, and detach ends that for
 * good.
 */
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
    // The extension's leading dot is cut off and written back after the star: ".pdf" becomes
    // "*.pdf;".
    patterns += base::cat("*.", ext.substr(1), ';');
  }
  return patterns;
}

TrayMenu::~TrayMenu() {
  std::thread quit;
  {
    std::lock_guard lock(clickMu_);
    // Moved out under the lock but joined without it, so that clickMu_ is not held for as long as
    // the quit action takes.
    quit = std::move(quitTask_);
  }
  if (quit.joinable()) quit.join();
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
  // This row only shows text, so it has no handler; updateStatus changes its title later.
  statusRow_ = tray_.addRow(statusText(0), "", nullptr);
  tray_.disableRow(statusRow_);
  tray_.addSeparator();
  addRow_ = tray_.addRow("Add a file...", "Choose a file to serve to PLIX",
                         [this] { onWorkerRowClick(picker_, &TrayMenu::add); });
  browserRow_ = tray_.addRow("Open PLIX in your browser", "",
                             [this] { onWorkerRowClick(launcher_, &TrayMenu::openBrowser); });
  logRow_ = tray_.addRow("View log", "See exactly what this has done",
                         [this] { onWorkerRowClick(launcher_, &TrayMenu::viewLog); });
  if (logPath.empty()) tray_.disableRow(logRow_);
  tray_.addSeparator();
  quitRow_ = tray_.addRow("Quit", "Stop the companion completely", [this] { onQuitClick(); });
}

void TrayMenu::updateStatus(const std::function<std::int64_t()>& count) {
  std::lock_guard lock(statusMu_);
  // count runs with statusMu_ held, so it must not call updateStatus itself.
  tray_.retitleRow(statusRow_, statusText(count()));
}

template <typename Action>
void TrayMenu::act(Action&& action) {
  // Held for the whole action: this makes detach wait for it and keeps the two workers and Quit
  // from acting at the same time. An action must therefore not call detach on its own thread,
  // which would deadlock.
  std::lock_guard lock(actMu_);
  if (!detached_) action();
}

void TrayMenu::detach() {
  {
    // Released before the wait for actMu_ below, so that a running action does not hold up the
    // tray's loop through this lock.
    std::lock_guard lock(clickMu_);
    clicks_ = Clicks::Over;
  }
  std::lock_guard lock(actMu_);
  detached_ = true;
}

void TrayMenu::startHandlers(MenuActions actions) {
  std::lock_guard lock(clickMu_);
  // A stop that came first is not undone.
  if (clicks_ != Clicks::NotYet) return;
  // Stored before clicks_ says Taken, under the lock the handlers take, so that an accepted click
  // finds its actions bound.
  actions_ = std::move(actions);
  clicks_ = Clicks::Taken;
}

void TrayMenu::onWorkerRowClick(base::SingleWorker& worker, void (TrayMenu::*action)()) {
  std::lock_guard lock(clickMu_);
  // Refused while the worker is busy: the click is dropped.
  if (clicks_ == Clicks::Taken) worker.offer([this, action] { (this->*action)(); });
}

void TrayMenu::onQuitClick() {
  std::lock_guard lock(clickMu_);
  if (clicks_ != Clicks::Taken) return;
  clicks_ = Clicks::Over;
  // Assigned at most once, since clicks_ is Over by now: assigning to a thread that is still
  // joinable would terminate the program.
  quitTask_ = std::thread([this] { quitFromMenu(); });
}

void TrayMenu::add() {
  // The picker is open outside act, so detach need not wait for it; a path chosen after detach is
  // dropped.
  auto path = dialogs_.pickFile("Add a file for PLIX", "Files PLIX can open", pickerPatterns());
  if (path) {
    act([&] { actions_.addFile(*path); });
  } else if (!platform::wasCancelled(path.error())) {
    base::logLine(base::cat("could not choose a file: ", path.error().message()));
  }
}

void TrayMenu::openBrowser() {
  act([&] { actions_.openWithOS(openTargetURL("")); });
}

void TrayMenu::viewLog() {
  act([&] { actions_.openWithOS(logPath_); });
}

void TrayMenu::quitFromMenu() {
  act([&] {
    base::logLine("quit requested from tray menu");
    actions_.quit();
  });
}

}  // namespace app
