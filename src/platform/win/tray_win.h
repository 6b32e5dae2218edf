// The notification-area tray of Windows: a hidden top-level window on the thread that runs the
// loop, owning one Shell_NotifyIconW icon (NOTIFYICON_VERSION_4) and showing the menu where the
// shell says, for the mouse and for the keyboard alike.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <functional>
#include <memory>

#include "platform/tray.h"

namespace platform::win {

// The hidden window's class, by which tests find it.
inline constexpr wchar_t kTrayWindowClass[] = L"QuenlarkCompanionTray";
// The message the icon sends its events with. Once the shell has taken NOTIFYICON_VERSION_4,
// LOWORD(lParam) is the event (NIN_SELECT, NIN_KEYSELECT, WM_CONTEXTMENU, WM_LBUTTONUP, ...),
// HIWORD(lParam) the icon's id and wParam the anchor point in screen coordinates
// (GET_X_LPARAM/GET_Y_LPARAM); before that, lParam is the mouse message and wParam the id.
inline constexpr UINT kTrayIconMessage = WM_APP + 1;

// What the tray asks of the system. Tests stand in for all of it.
struct TrayShell {
  // Shell_NotifyIconW.
  std::function<bool(DWORD message, NOTIFYICONDATAW& data)> notifyIcon;
  // Shows `menu` for `owner` with a corner at `at` (screen coordinates) and returns the chosen
  // row's command (0: none).
  std::function<UINT(HMENU menu, HWND owner, POINT at)> showMenu;
  // The small-icon size, in pixels, at the DPI of the monitor `window` is on.
  std::function<int(HWND window)> smallIconSize;
};

TrayShell systemTrayShell();
// The icon appears once both its image and its tooltip are set, so the shell never shows a
// blank or unnamed icon.
std::unique_ptr<Tray> makeWinTray(TrayShell shell);

}  // namespace platform::win
