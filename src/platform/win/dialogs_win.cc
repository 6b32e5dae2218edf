// Message boxes and the open-file picker of the Windows common dialogs. None has an owner
// window: the companion has none to offer, so each comes to the foreground on its own.
#include <windows.h>

#include <commdlg.h>
#include <objbase.h>

#include <charconv>
#include <string>

#include "base/text.h"
#include "platform/defaults.h"
#include "platform/win/win32.h"

namespace platform {
namespace {

using win::toUtf8;
using win::toWide;

void messageBox(std::string_view title, std::string_view text, UINT icon) {
  ::MessageBoxW(nullptr, toWide(text).c_str(), toWide(title).c_str(),
                MB_OK | icon | MB_SETFOREGROUND);
}

// The picker's Explorer view hosts shell extensions, which expect a single-threaded COM
// apartment on the calling thread. A thread already in another apartment keeps it.
class ComApartment {
 public:
  ComApartment() : initialized_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComApartment() {
    if (initialized_) ::CoUninitialize();
  }

 private:
  bool initialized_;
};

// GetOpenFileName moves the process's working directory to the folder a file is chosen in, and
// OFN_NOCHANGEDIR is documented to have no effect for it: the folder is put back by hand. A
// working directory that cannot be read is left as the dialog leaves it.
// https://learn.microsoft.com/windows/win32/api/commdlg/ns-commdlg-openfilenamew
class KeepWorkingDirectory {
 public:
  KeepWorkingDirectory() {
    std::wstring dir(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
      if (n == 0) return;
      if (n < dir.size()) {
        saved_.assign(dir.data(), n);
        return;
      }
      dir.resize(n);
    }
  }
  ~KeepWorkingDirectory() {
    if (!saved_.empty()) ::SetCurrentDirectoryW(saved_.c_str());
  }
  KeepWorkingDirectory(const KeepWorkingDirectory&) = delete;
  KeepWorkingDirectory& operator=(const KeepWorkingDirectory&) = delete;

 private:
  std::wstring saved_;
};

class WinDialogs final : public Dialogs {
 public:
  void info(std::string_view title, std::string_view text) override {
    messageBox(title, text, MB_ICONINFORMATION);
  }
  void error(std::string_view title, std::string_view text) override {
    messageBox(title, text, MB_ICONERROR);
  }

  base::Result<std::string> pickFile(std::string_view title, std::string_view filterName,
                                     std::string_view patterns) override {
    ComApartment apartment;
    const KeepWorkingDirectory keep;
    const std::wstring wideTitle = toWide(title);
    // Pairs of NUL-terminated display name and pattern list, ended by an empty string.
    std::wstring filter = toWide(filterName);
    filter += L'\0';
    filter += toWide(patterns);
    filter += L'\0';
    filter += L'\0';
    // Room for the longest path Windows has (the program is long-path aware), so the dialog
    // never reports FNERR_BUFFERTOOSMALL for a single file.
    std::wstring file(32768, L'\0');

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrTitle = wideTitle.c_str();
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    if (::GetOpenFileNameW(&ofn)) return toUtf8(file.c_str());
    // CommDlgExtendedError() is 0 when the user closed the dialog without choosing.
    if (const DWORD code = ::CommDlgExtendedError(); code != 0) {
      // The CDERR_/FNERR_ codes are documented in hexadecimal.
      char hex[16];
      const auto end = std::to_chars(hex, hex + sizeof hex, code, 16).ptr;
      return base::Error(base::cat("the file dialog failed (CommDlgExtendedError 0x",
                                   std::string_view(hex, end - hex), ")"));
    }
    return pickCancelled();
  }
};

}  // namespace

std::unique_ptr<Dialogs> makeDialogs() {
  return std::make_unique<WinDialogs>();
}

}  // namespace platform
