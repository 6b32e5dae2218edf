// The notification-area icon and its menu. Abstract so it can be faked in tests. Implemented by
// win/tray_win.cc on Windows and by posix/dbus_tray.cc on Linux, a status notifier item that
// runs its loop without an icon when there is no session bus.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

class Tray {
 public:
  using RowId = int;
  using OnClick = std::function<void()>;

  virtual ~Tray() = default;

  // Runs the tray loop on the calling thread. `onReady` is called once, on a thread of its own,
  // when the tray can take its icon, tooltip and rows; the call returns when the loop has ended.
  virtual void run(std::function<void()> onReady, std::function<void()> onExit) = 0;
  // Ends the loop and removes the icon; calls onExit the first time only. Once it returns no
  // click handler runs any more: one already running is waited for, unless end() is called
  // from that handler itself.
  virtual void end() = 0;

  virtual void setIcon(std::string_view icoBytes) = 0;
  virtual void setTooltip(std::string_view text) = 0;
  // A row that calls `onClick` each time it is chosen (an empty one: nothing happens). The
  // handlers are called by the loop itself, on its own thread, one at a time, and only for rows
  // that are enabled and while the loop has not been ended. A handler holds the loop up: it
  // hands long work to a thread of its own and returns. A click is never queued or repeated;
  // what the handler does with it is its own affair. `tooltip` is shown where the tray shows
  // tooltips on rows (the Windows menu does not).
  virtual RowId addRow(std::string_view title, std::string_view tooltip, OnClick onClick) = 0;
  virtual void addSeparator() = 0;
  virtual void disableRow(RowId row) = 0;
  virtual void retitleRow(RowId row, std::string_view title) = 0;
};

}  // namespace platform
