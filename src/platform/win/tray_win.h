// The notification-area tray of Windows: a hidden top-level window on the thread that runs the
// loop, owning one Shell_NotifyIconW icon and showing the menu on a button release over it.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <functional>
#include <memory>

#include "platform/tray.h"

namespace platform::win {

// The hidden window's class, by which tests find it.
inline constexpr wchar_t kTrayWindowClass[] = L"QuenlarkCompanionTray";
// The message the icon sends its mouse events with (lParam: WM_LBUTTONUP, WM_RBUTTONUP, ...).
inline constexpr UINT kTrayIconMessage = WM_APP + 1;

// What the tray asks of the shell. Tests stand in for both.
struct TrayShell {
  // Shell_NotifyIconW.
  std::function<bool(DWORD message, NOTIFYICONDATAW& data)> notifyIcon;
  // Shows `menu` at the pointer for `owner` and returns the chosen row's command (0: none).
  std::function<UINT(HMENU menu, HWND owner)> showMenu;
};

TrayShell systemTrayShell();
std::unique_ptr<Tray> makeWinTray(TrayShell shell);

}  // namespace platform::win
