// Hands targets to the shell through "rundll32 url.dll,FileProtocolHandler", which opens an
// address in the default browser and a file with its registered program.
#include <windows.h>

#include <memory>
#include <string>

#include "base/logger.h"
#include "base/quote.h"
#include "base/text.h"
#include "platform/defaults.h"
#include "platform/win/command_line.h"
#include "platform/win/win32.h"

namespace platform {
namespace {

using win::UniqueHandle;

// The handler gets the NUL device for standard input, output and error, so it never writes to
// (or waits on) whatever the companion's own handles are.
base::Status startHandler(std::string_view target) {
  if (target.find('\0') != std::string_view::npos) return win::systemError(ERROR_INVALID_PARAMETER);
  std::wstring commandLine =
      L"rundll32 url.dll,FileProtocolHandler " + win::quoteArgument(win::toWide(target));

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                                 nullptr));
  if (!nul.valid()) return win::lastError();

  // Only the NUL handle may pass to the child. Without this list every inheritable handle of the
  // process would, and Asio's sockets are inheritable: a handler still running would keep the
  // service's port bound after the companion exits.
  HANDLE inherited[] = {nul.get()};
  SIZE_T listSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  const auto listStorage = std::make_unique<char[]>(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStorage.get());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &listSize)) return win::lastError();
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { ::DeleteProcThreadAttributeList(list); }
  } guard{list};
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
    return win::lastError();
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.get();
  startup.StartupInfo.hStdOutput = nul.get();
  startup.StartupInfo.hStdError = nul.get();
  startup.lpAttributeList = list;
  PROCESS_INFORMATION process{};
  // No application name: CreateProcessW then finds "rundll32" (adding ".exe") on the search path.
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &process)) {
    return win::lastError();
  }
  // Not waited for: the handler runs on its own.
  const UniqueHandle thread(process.hThread), child(process.hProcess);
  return {};
}

class ShellLauncher final : public Launcher {
 public:
  void open(std::string_view target) override {
    if (const auto status = startHandler(target); !status.ok()) {
      base::logLine(
          base::cat("could not open ", base::quote(target), ": ", status.error().message()));
    }
  }
};

}  // namespace

std::unique_ptr<Launcher> makeLauncher() {
  return std::make_unique<ShellLauncher>();
}

}  // namespace platform
