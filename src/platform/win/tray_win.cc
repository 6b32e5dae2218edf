#include "platform/win/tray_win.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/ico.h"
#include "base/logger.h"
#include "platform/defaults.h"
#include "platform/win/win32.h"

namespace platform::win {
namespace {

constexpr UINT kIconId = 1;
// Posted to the window by other threads: the icon or the tooltip changed; the loop is to end.
constexpr UINT kModelChanged = WM_APP + 2;
constexpr UINT kEndLoop = WM_APP + 3;
// The tooltip holds 127 UTF-16 units and the terminating zero.
constexpr std::size_t kTooltipUnits = std::size(NOTIFYICONDATAW{}.szTip) - 1;

// `text` cut to what the tooltip holds, never between the two halves of a surrogate pair.
std::wstring tooltipUnits(std::string_view text) {
  std::wstring wide = toWide(text);
  if (wide.size() > kTooltipUnits) {
    std::size_t keep = kTooltipUnits;
    if (wide[keep - 1] >= 0xD800 && wide[keep - 1] <= 0xDBFF) --keep;
    wide.resize(keep);
  }
  return wide;
}

class WinTray final : public Tray {
 public:
  explicit WinTray(TrayShell shell) : shell_(std::move(shell)) {}
  ~WinTray() override {
    if (icon_) ::DestroyIcon(icon_);
    for (HICON old : retiredIcons_) ::DestroyIcon(old);
  }

  void run(std::function<void()> onReady, std::function<void()> onExit) override {
    {
      std::lock_guard lock(mu_);
      onExit_ = std::move(onExit);
    }
    const HWND window = createWindow();
    if (window) {
      bool endedAlready;
      {
        std::lock_guard lock(mu_);
        hwnd_ = window;
        endedAlready = ended_;
      }
      if (endedAlready) {
        ::DestroyWindow(window);
      } else {
        addIcon();
      }
    }
    std::thread ready(std::move(onReady));
    if (window) {
      MSG msg;
      while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
    } else {
      // No window, no icon: the loop only holds this thread until it is ended.
      std::unique_lock lock(mu_);
      changed_.wait(lock, [this] { return ended_; });
    }
    ready.join();
  }

  void end() override {
    if (!finish()) return;
    std::lock_guard lock(mu_);
    if (hwnd_) ::PostMessageW(hwnd_, kEndLoop, 0, 0);
  }

  void setIcon(std::string_view icoBytes) override {
    const auto images = base::icoImages(icoBytes);
    if (!images) {
      base::logLine("tray: the icon is not an icon file, running without one");
      return;
    }
    // The small-icon size of the monitor the window is on (the program is per-monitor aware).
    UINT dpi;
    {
      std::lock_guard lock(mu_);
      dpi = hwnd_ ? ::GetDpiForWindow(hwnd_) : ::GetDpiForSystem();
    }
    const int size = ::GetSystemMetricsForDpi(SM_CXSMICON, dpi);
    const auto image = base::pickIcoImage(*images, static_cast<unsigned>(size));
    HICON icon = image ? ::CreateIconFromResourceEx(
                             reinterpret_cast<BYTE*>(const_cast<char*>(image->data.data())),
                             static_cast<DWORD>(image->data.size()), TRUE, 0x00030000, size, size,
                             LR_DEFAULTCOLOR)
                       : nullptr;
    if (!icon) {
      base::logLine("tray: could not prepare the icon: " + systemMessage(::GetLastError()));
      return;
    }
    std::lock_guard lock(mu_);
    if (icon_) retiredIcons_.push_back(icon_);
    icon_ = icon;
    if (hwnd_) ::PostMessageW(hwnd_, kModelChanged, 0, 0);
  }

  void setTooltip(std::string_view text) override {
    std::lock_guard lock(mu_);
    tooltip_ = tooltipUnits(text);
    if (hwnd_) ::PostMessageW(hwnd_, kModelChanged, 0, 0);
  }

  RowId addRow(std::string_view title, std::string_view) override {
    // The Windows menu shows no tooltips on its rows.
    std::lock_guard lock(mu_);
    rows_.push_back({toWide(title), false, false});
    return static_cast<RowId>(rows_.size() - 1);
  }
  void addSeparator() override {
    std::lock_guard lock(mu_);
    rows_.push_back({L"", true, false});
  }
  void disableRow(RowId row) override {
    std::lock_guard lock(mu_);
    if (row >= 0 && static_cast<std::size_t>(row) < rows_.size()) rows_[row].disabled = true;
  }
  void retitleRow(RowId row, std::string_view title) override {
    std::lock_guard lock(mu_);
    if (row >= 0 && static_cast<std::size_t>(row) < rows_.size()) rows_[row].title = toWide(title);
  }

  bool waitClick(RowId row) override {
    std::unique_lock lock(mu_);
    ++waiting_[row];
    changed_.wait(lock, [&] { return ended_ || clicks_[row] > 0; });
    --waiting_[row];
    if (ended_) return false;
    --clicks_[row];
    return true;
  }

 private:
  struct Row {
    std::wstring title;
    bool separator, disabled;
  };

  HWND createWindow() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kTrayWindowClass;
    if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      base::logLine("tray: could not register its window class, running without an icon: " +
                    systemMessage(::GetLastError()));
      return nullptr;
    }
    taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    // A top-level window that is never shown, not a message-only one: only top-level windows
    // hear the TaskbarCreated broadcast and the end of the session.
    const HWND window = ::CreateWindowExW(0, kTrayWindowClass, L"Quenlark Companion", WS_OVERLAPPED,
                                          0, 0, 0, 0, nullptr, nullptr, instance, this);
    if (!window) {
      base::logLine("tray: could not create its window, running without an icon: " +
                    systemMessage(::GetLastError()));
    }
    return window;
  }

  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WinTray*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return ::DefWindowProcW(hwnd, msg, wParam, lParam);
    return self->handle(hwnd, msg, wParam, lParam);
  }

  // Everything here runs on the loop's thread.
  LRESULT handle(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == taskbarCreated_ && taskbarCreated_ != 0) {
      // Explorer restarted (or started after us): its new taskbar knows no icons.
      iconShown_ = false;
      addIcon();
      return 0;
    }
    switch (msg) {
      case kTrayIconMessage:
        if (LOWORD(lParam) == WM_LBUTTONUP || LOWORD(lParam) == WM_RBUTTONUP) showMenu(hwnd);
        return 0;
      case kModelChanged:
        updateIcon();
        return 0;
      case kEndLoop:
        removeIcon();
        ::DestroyWindow(hwnd);
        return 0;
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        // The user logs off: the icon goes and the exit callback runs, but not the quit.
        if (wParam) {
          removeIcon();
          finish();
          ::DestroyWindow(hwnd);
        }
        return 0;
      case WM_DESTROY: {
        std::lock_guard lock(mu_);
        hwnd_ = nullptr;
      }
        ::PostQuitMessage(0);
        return 0;
      default:
        return ::DefWindowProcW(hwnd, msg, wParam, lParam);
    }
  }

  // The icon's data from the model; the caller picks the message.
  NOTIFYICONDATAW iconData() {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.uID = kIconId;
    data.uFlags = NIF_MESSAGE | NIF_TIP;
    data.uCallbackMessage = kTrayIconMessage;
    std::lock_guard lock(mu_);
    data.hWnd = hwnd_;
    if (icon_) {
      data.uFlags |= NIF_ICON;
      data.hIcon = icon_;
    }
    tooltip_.copy(data.szTip, kTooltipUnits);
    return data;
  }

  void addIcon() {
    NOTIFYICONDATAW data = iconData();
    if (shell_.notifyIcon(NIM_ADD, data)) {
      iconShown_ = true;
    } else {
      // At logon the taskbar may not exist yet: TaskbarCreated tells when it does.
      base::logLine("tray: could not add the icon, trying again when the taskbar starts");
    }
  }

  void updateIcon() {
    if (iconShown_) {
      NOTIFYICONDATAW data = iconData();
      if (!shell_.notifyIcon(NIM_MODIFY, data)) base::logLine("tray: could not update the icon");
    }
    // The shell has its own copy of the icon now.
    std::vector<HICON> retired;
    {
      std::lock_guard lock(mu_);
      retired.swap(retiredIcons_);
    }
    for (HICON old : retired) ::DestroyIcon(old);
  }

  void removeIcon() {
    if (!iconShown_) return;
    iconShown_ = false;
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.uID = kIconId;
    {
      std::lock_guard lock(mu_);
      data.hWnd = hwnd_;
    }
    shell_.notifyIcon(NIM_DELETE, data);
  }

  // The menu is built here, from the rows as they are now, for this one showing.
  void showMenu(HWND hwnd) {
    std::vector<Row> rows;
    {
      std::lock_guard lock(mu_);
      if (ended_) return;
      rows = rows_;
    }
    const HMENU menu = ::CreatePopupMenu();
    if (!menu) {
      base::logLine("tray: could not create the menu: " + systemMessage(::GetLastError()));
      return;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const BOOL added = rows[i].separator
                             ? ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr)
                             : ::AppendMenuW(menu, MF_STRING | (rows[i].disabled ? MF_GRAYED : 0),
                                             i + 1, rows[i].title.c_str());
      if (!added) {
        base::logLine("tray: could not insert menu row " + std::to_string(i + 1) + ": " +
                      systemMessage(::GetLastError()));
      }
    }
    const UINT chosen = shell_.showMenu(menu, hwnd);
    ::DestroyMenu(menu);
    if (chosen == 0 || chosen > rows.size() || rows[chosen - 1].disabled) return;
    const auto row = static_cast<RowId>(chosen - 1);
    std::lock_guard lock(mu_);
    // A click reaches a handler that waits for it now, or nobody.
    if (!ended_ && waiting_[row] > 0) {
      ++clicks_[row];
      changed_.notify_all();
    }
  }

  // Marks the loop as ended, wakes every waitClick and runs the exit callback, the first time
  // only; false on later calls.
  bool finish() {
    std::function<void()> onExit;
    {
      std::lock_guard lock(mu_);
      if (ended_) return false;
      ended_ = true;
      onExit = std::move(onExit_);
    }
    changed_.notify_all();
    if (onExit) onExit();
    return true;
  }

  const TrayShell shell_;
  UINT taskbarCreated_ = 0;
  bool iconShown_ = false;  // the loop's thread only

  std::mutex mu_;
  std::condition_variable changed_;
  HWND hwnd_ = nullptr;  // from the window's creation to its destruction
  bool ended_ = false;
  std::function<void()> onExit_;
  HICON icon_ = nullptr;
  std::vector<HICON> retiredIcons_;  // replaced, destroyed once the shell has the new one
  std::wstring tooltip_;
  std::vector<Row> rows_;
  std::map<RowId, int> waiting_, clicks_;
};

}  // namespace

TrayShell systemTrayShell() {
  return {
      [](DWORD message, NOTIFYICONDATAW& data) {
        return ::Shell_NotifyIconW(message, &data) != FALSE;
      },
      [](HMENU menu, HWND owner) -> UINT {
        POINT at{};
        ::GetCursorPos(&at);
        // Without it the menu stays open when the user clicks elsewhere.
        ::SetForegroundWindow(owner);
        // Bottom-left corner at the pointer: the menu opens upward and to the right.
        const UINT chosen = static_cast<UINT>(::TrackPopupMenu(
            menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_LEFTBUTTON | TPM_LEFTALIGN | TPM_BOTTOMALIGN,
            at.x, at.y, 0, owner, nullptr));
        // The documented companion of SetForegroundWindow: the next showing then works too.
        ::PostMessageW(owner, WM_NULL, 0, 0);
        return chosen;
      },
  };
}

std::unique_ptr<Tray> makeWinTray(TrayShell shell) {
  return std::make_unique<WinTray>(std::move(shell));
}

}  // namespace platform::win

namespace platform {

std::unique_ptr<Tray> makeTray() {
  return win::makeWinTray(win::systemTrayShell());
}

}  // namespace platform
