// The notification-area icon and its menu. Abstract so it can be faked in tests. Implemented by
// win/tray_win.cc on Windows and by headless_tray.cc, a loop without an icon, on Linux.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

class Tray {
 public:
  using RowId = int;

  virtual ~Tray() = default;

  // Runs the tray loop on the calling thread. `onReady` is called once, on a thread of its own,
  // when the tray can take its icon, tooltip and rows; the call returns when the loop has ended.
  virtual void run(std::function<void()> onReady, std::function<void()> onExit) = 0;
  // Ends the loop and removes the icon; calls onExit the first time only.
  virtual void end() = 0;

  virtual void setIcon(std::string_view icoBytes) = 0;
  virtual void setTooltip(std::string_view text) = 0;
  virtual RowId addRow(std::string_view title, std::string_view tooltip) = 0;
  virtual void addSeparator() = 0;
  virtual void disableRow(RowId row) = 0;
  virtual void retitleRow(RowId row, std::string_view title) = 0;
  // Blocks until the row is clicked while this call waits (clicks are not queued); false once
  // the loop has ended.
  virtual bool waitClick(RowId row) = 0;
};

}  // namespace platform
