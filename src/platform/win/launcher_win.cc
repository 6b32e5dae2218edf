// Hands targets to the shell through "rundll32.exe url.dll,FileProtocolHandler", which opens an
// address in the default browser and a file with its registered program.
#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "base/logger.h"
#include "base/quote.h"
#include "base/text.h"
#include "platform/defaults.h"
#include "platform/win/command_line.h"
#include "platform/win/launcher_win.h"
#include "platform/win/start_process.h"
#include "platform/win/win32.h"

namespace platform {
namespace {

using win::UniqueHandle;

// rundll32 by its full path in the system folder: the program is started from folders full of
// files it did not choose, so the search path must never pick the program.
base::Result<std::wstring> rundll32Path() {
  wchar_t dir[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0) return win::lastError();
  if (n >= MAX_PATH) return win::systemError(ERROR_INSUFFICIENT_BUFFER);
  return std::wstring(dir, n) + L"\\rundll32.exe";
}

}  // namespace

namespace win {

// The handler gets the NUL device for standard input, output and error, so it never writes to
// (or waits on) whatever the companion's own handles are.
base::Result<UniqueHandle> startFileProtocolHandler(
    std::string_view target, const std::function<void(std::uint32_t processId)>& allow) {
  if (target.find('\0') != std::string_view::npos) return systemError(ERROR_INVALID_PARAMETER);
  auto program = rundll32Path();
  if (!program) return program.error();
  std::wstring commandLine =
      quoteArgument(*program) + L" url.dll,FileProtocolHandler " + quoteArgument(toWide(target));
  UniqueHandle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr));
  if (!nul.valid()) return lastError();
  return startProcess(*program, std::move(commandLine), {nul.get(), nul.get(), nul.get()},
                      CREATE_NO_WINDOW, [&](DWORD processId) {
                        if (allow) allow(processId);
                      });
}

}  // namespace win

namespace {

class ShellLauncher final : public Launcher {
 public:
  void open(std::string_view target) override {
    // Not waited for: the handler runs on its own.
    if (const auto handler = win::startFileProtocolHandler(target); !handler) {
      base::logLine(
          base::cat("could not open ", base::quoteForLog(target), ": ", handler.error().message()));
    }
  }
};

}  // namespace

std::unique_ptr<Launcher> makeLauncher() {
  return std::make_unique<ShellLauncher>();
}

}  // namespace platform
