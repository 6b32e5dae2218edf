#include "platform/win/tray_win.h"

#include <windowsx.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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

// The image of `ico` drawn natively at `size` pixels (the smallest one at least that large),
// never a smaller one stretched; null when there is none.
HICON iconForSize(std::string_view ico, int size) {
  const auto images = base::icoImages(ico);
  const auto image = images ? base::pickIcoImage(*images, static_cast<unsigned>(size))
                            : std::optional<base::IcoImage>();
  if (!image) return nullptr;
  return ::CreateIconFromResourceEx(reinterpret_cast<BYTE*>(const_cast<char*>(image->data.data())),
                                    static_cast<DWORD>(image->data.size()), TRUE, 0x00030000, size,
                                    size, LR_DEFAULTCOLOR);
}

class WinTray final : public Tray {
 public:
  explicit WinTray(TrayShell shell) : shell_(std::move(shell)) {}
  ~WinTray() override {
    if (icon_) ::DestroyIcon(icon_);
  }

  void run(std::function<void()> onReady, std::function<void()> onExit) override {
    {
      std::lock_guard lock(mu_);
      onExit_ = std::move(onExit);
      loopThread_ = std::this_thread::get_id();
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
        refresh(window, true);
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
    const bool first = finish();
    std::unique_lock lock(mu_);
    if (first && hwnd_) ::PostMessageW(hwnd_, kEndLoop, 0, 0);
    // From the handler itself the wait would never end.
    if (std::this_thread::get_id() != loopThread_) {
      changed_.wait(lock, [this] { return !inHandler_; });
    }
  }

  void setIcon(std::string_view icoBytes) override {
    if (!base::icoImages(icoBytes)) {
      base::logLine("tray: the icon is not an icon file, running without one");
      return;
    }
    // The bytes are kept: the loop draws the icon again whenever the monitor's scale changes.
    std::lock_guard lock(mu_);
    icoBytes_ = icoBytes;
    ++icoVersion_;
    modelChangedLocked();
  }

  void setTooltip(std::string_view text) override {
    std::lock_guard lock(mu_);
    tooltip_ = tooltipUnits(text);
    tooltipSet_ = true;
    modelChangedLocked();
  }

  RowId addRow(std::string_view title, std::string_view, OnClick onClick) override {
    // The Windows menu shows no tooltips on its rows.
    std::lock_guard lock(mu_);
    rows_.push_back({toWide(title), false, false, std::move(onClick)});
    return static_cast<RowId>(rows_.size() - 1);
  }
  void addSeparator() override {
    std::lock_guard lock(mu_);
    rows_.push_back({L"", true, false, nullptr});
  }
  void disableRow(RowId row) override {
    std::lock_guard lock(mu_);
    if (row >= 0 && static_cast<std::size_t>(row) < rows_.size()) rows_[row].disabled = true;
  }
  void retitleRow(RowId row, std::string_view title) override {
    std::lock_guard lock(mu_);
    if (row >= 0 && static_cast<std::size_t>(row) < rows_.size()) rows_[row].title = toWide(title);
  }

 private:
  struct Row {
    std::wstring title;
    bool separator, disabled;
    OnClick onClick;
  };

  // Changes made in a burst (the image, then the tooltip) reach the shell as one: a message is
  // posted only when none is waiting, and the loop reads the model when it takes the message.
  void modelChangedLocked() {
    if (hwnd_ && !modelPosted_) modelPosted_ = ::PostMessageW(hwnd_, kModelChanged, 0, 0) != FALSE;
  }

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
      return nullptr;
    }
    // Started elevated, this process sits above Explorer's integrity level, and UIPI drops
    // Explorer's messages unless they are let through: after a restart of Explorer the icon
    // would not come back.
    if (taskbarCreated_ != 0 &&
        !::ChangeWindowMessageFilterEx(window, taskbarCreated_, MSGFLT_ALLOW, nullptr)) {
      base::logLine("tray: could not let the taskbar's restart through: " +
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
      // Explorer restarted (or started after us), maybe at another scale: its new taskbar knows
      // no icons.
      iconShown_ = false;
      version4_ = false;
      refresh(hwnd, true);
      return 0;
    }
    switch (msg) {
      case kTrayIconMessage:
        onIconEvent(hwnd, wParam, lParam);
        return 0;
      case kModelChanged: {
        std::lock_guard lock(mu_);
        modelPosted_ = false;
      }
        refresh(hwnd, true);
        return 0;
      // The monitor's scale, the displays or the small-icon size may have changed.
      case WM_DPICHANGED:
      case WM_DISPLAYCHANGE:
      case WM_SETTINGCHANGE:
        refresh(hwnd, false);
        return 0;
      case kEndLoop:
        ::DestroyWindow(hwnd);
        return 0;
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        // The user logs off: the window goes, and the icon and the exit callback with it.
        if (wParam) ::DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY:
        // Every way the window goes ends here, a WM_CLOSE from another program (taskkill)
        // included: the icon never outlives it as a ghost.
        removeIcon(hwnd);
        finish();
        {
          std::lock_guard lock(mu_);
          hwnd_ = nullptr;
        }
        ::PostQuitMessage(0);
        return 0;
      default:
        return ::DefWindowProcW(hwnd, msg, wParam, lParam);
    }
  }

  void onIconEvent(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    const UINT event = LOWORD(lParam);
    if (!version4_) {
      // A shell that did not take version 4 reports only the mouse, at the pointer.
      if (event == WM_LBUTTONUP || event == WM_RBUTTONUP) {
        POINT at{};
        ::GetCursorPos(&at);
        showMenu(hwnd, at, false);
      }
      return;
    }
    // Version 4 follows a left release with NIN_SELECT and a right release with WM_CONTEXTMENU,
    // which is also what Shift+F10 and the menu key send: the menu opens on those, once per
    // release, and a WM_CONTEXTMENU right after WM_RBUTTONUP is the mouse's.
    const POINT at{GET_X_LPARAM(wParam), GET_Y_LPARAM(wParam)};
    const bool afterRightRelease = std::exchange(rightReleased_, event == WM_RBUTTONUP);
    switch (event) {
      case NIN_SELECT:
        showMenu(hwnd, at, false);
        break;
      case NIN_KEYSELECT:  // Enter or Space on the focused icon
        showMenu(hwnd, at, true);
        break;
      case WM_CONTEXTMENU:
        showMenu(hwnd, at, !afterRightRelease);
        break;
      default:
        break;
    }
  }

  // Draws the icon again when its image or the small-icon size changed, then brings the shell
  // up to date: adds the icon if it is not shown yet, else updates it when anything changed.
  void refresh(HWND hwnd, bool modelChanged) {
    const HICON replaced = redrawIcon(hwnd);
    if (!iconShown_) {
      showIcon(hwnd);
    } else if (modelChanged || replaced) {
      NOTIFYICONDATAW data = iconData(hwnd);
      if (!shell_.notifyIcon(NIM_MODIFY, data)) base::logLine("tray: could not update the icon");
    }
    // The shell has its own copy of the new one by now.
    if (replaced) ::DestroyIcon(replaced);
  }

  // A new icon_ when the bytes or the size changed; returns the one it replaced (null if none).
  HICON redrawIcon(HWND hwnd) {
    const int size = shell_.smallIconSize(hwnd);
    std::string bytes;
    unsigned version;
    {
      std::lock_guard lock(mu_);
      version = icoVersion_;
      if (version == 0 || (version == iconVersion_ && size == iconSize_)) return nullptr;
      bytes = icoBytes_;
    }
    // A failure is not tried again until the image or the size changes.
    iconVersion_ = version;
    iconSize_ = size;
    const HICON icon = iconForSize(bytes, size);
    if (!icon) {
      base::logLine("tray: could not prepare the icon at " + std::to_string(size) +
                    " pixels: " + systemMessage(::GetLastError()));
      return nullptr;
    }
    return std::exchange(icon_, icon);
  }

  // The icon's data as it is now; the caller picks the message.
  NOTIFYICONDATAW iconData(HWND hwnd) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd;
    data.uID = kIconId;
    // Version 4 shows the standard tooltip only when asked to.
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = kTrayIconMessage;
    data.hIcon = icon_;
    std::lock_guard lock(mu_);
    tooltip_.copy(data.szTip, kTooltipUnits);
    return data;
  }

  void showIcon(HWND hwnd) {
    if (!icon_) return;
    {
      std::lock_guard lock(mu_);
      if (!tooltipSet_) return;
    }
    NOTIFYICONDATAW data = iconData(hwnd);
    // A busy Explorer can time the add out and keep the icon all the same: if it takes an
    // update, the icon is there.
    if (!shell_.notifyIcon(NIM_ADD, data) && !shell_.notifyIcon(NIM_MODIFY, data)) {
      // At logon the taskbar may not exist yet: TaskbarCreated tells when it does.
      base::logLine("tray: could not add the icon, trying again when the taskbar starts");
      return;
    }
    iconShown_ = true;
    data.uVersion = NOTIFYICON_VERSION_4;
    version4_ = shell_.notifyIcon(NIM_SETVERSION, data);
  }

  void removeIcon(HWND hwnd) {
    if (!iconShown_) return;
    iconShown_ = false;
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd;
    data.uID = kIconId;
    shell_.notifyIcon(NIM_DELETE, data);
  }

  // The menu is built here, from the rows as they are now, for this one showing.
  void showMenu(HWND hwnd, POINT at, bool byKeyboard) {
    std::vector<Row> rows;
    {
      std::lock_guard lock(mu_);
      if (ended_) return;
      rows = rows_;
    }
    // The shell's notifications reach us inside the menu's own loop too: one menu at a time.
    if (menuShown_) return;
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
    menuShown_ = true;
    const UINT chosen = shell_.showMenu(menu, hwnd, at);
    menuShown_ = false;
    ::DestroyMenu(menu);
    if (chosen == 0) {
      // Escape leaves a keyboard user where they were, on the icon, rather than nowhere.
      if (byKeyboard && iconShown_) {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = hwnd;
        data.uID = kIconId;
        shell_.notifyIcon(NIM_SETFOCUS, data);
      }
      return;
    }
    if (chosen > rows.size() || rows[chosen - 1].disabled) return;
    runHandler(rows[chosen - 1].onClick);
  }

  // The one place that calls a row's handler; end() waits while it runs.
  void runHandler(const OnClick& onClick) {
    if (!onClick) return;
    {
      std::lock_guard lock(mu_);
      // The menu may have been open while the tray was ended.
      if (ended_) return;
      inHandler_ = true;
    }
    onClick();
    std::lock_guard lock(mu_);
    inHandler_ = false;
    changed_.notify_all();
  }

  // Marks the loop as ended, wakes a windowless loop and runs the exit callback, the first time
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
  // The loop's thread only.
  HICON icon_ = nullptr;
  // The image and the size last drawn, or tried.
  unsigned iconVersion_ = 0;
  int iconSize_ = 0;
  bool iconShown_ = false;
  bool version4_ = false;
  bool rightReleased_ = false;  // the last icon event was WM_RBUTTONUP
  bool menuShown_ = false;

  std::mutex mu_;
  std::condition_variable changed_;
  HWND hwnd_ = nullptr;  // from the window's creation to its destruction
  bool ended_ = false;
  std::function<void()> onExit_;
  std::string icoBytes_;
  unsigned icoVersion_ = 0;  // counts setIcon calls; 0: no icon yet
  std::wstring tooltip_;
  bool tooltipSet_ = false;
  bool modelPosted_ = false;  // a kModelChanged waits in the window's queue
  std::vector<Row> rows_;
  std::thread::id loopThread_;
  bool inHandler_ = false;  // a row's handler runs on the loop's thread
};

// GetDpiForWindow and GetSystemMetricsForDpi came with Windows 10 1607; looked up at run time,
// they do not keep the program from starting on older systems. user32 is a KnownDLL, mapped
// from the system folder whatever the search path.
struct DpiFunctions {
  UINT(WINAPI* dpiForWindow)(HWND) = nullptr;
  int(WINAPI* systemMetricsForDpi)(int, UINT) = nullptr;
};

const DpiFunctions& dpiFunctions() {
  static const DpiFunctions functions = [] {
    DpiFunctions f;
    const HMODULE user32 = ::LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!user32) return f;
    // Through a function type without arguments, which the compiler knows as the generic one.
    f.dpiForWindow = reinterpret_cast<decltype(f.dpiForWindow)>(
        reinterpret_cast<void (*)()>(::GetProcAddress(user32, "GetDpiForWindow")));
    f.systemMetricsForDpi = reinterpret_cast<decltype(f.systemMetricsForDpi)>(
        reinterpret_cast<void (*)()>(::GetProcAddress(user32, "GetSystemMetricsForDpi")));
    return f;
  }();
  return functions;
}

int systemSmallIconSize(HWND window) {
  const DpiFunctions& dpi = dpiFunctions();
  if (dpi.dpiForWindow && dpi.systemMetricsForDpi) {
    return dpi.systemMetricsForDpi(SM_CXSMICON, dpi.dpiForWindow(window));
  }
  // Older systems scale a session's monitors alike, at the system DPI, which is what
  // GetSystemMetrics answers for.
  return ::GetSystemMetrics(SM_CXSMICON);
}

}  // namespace

TrayShell systemTrayShell() {
  return {
      [](DWORD message, NOTIFYICONDATAW& data) {
        return ::Shell_NotifyIconW(message, &data) != FALSE;
      },
      [](HMENU menu, HWND owner, POINT at) -> UINT {
        // Without it the menu stays open when the user clicks elsewhere.
        ::SetForegroundWindow(owner);
        // Bottom-left corner at the anchor: the menu opens upward and to the right.
        const UINT chosen = static_cast<UINT>(::TrackPopupMenu(
            menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_LEFTBUTTON | TPM_LEFTALIGN | TPM_BOTTOMALIGN,
            at.x, at.y, 0, owner, nullptr));
        // The documented companion of SetForegroundWindow: the next showing then works too.
        ::PostMessageW(owner, WM_NULL, 0, 0);
        return chosen;
      },
      systemSmallIconSize,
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
