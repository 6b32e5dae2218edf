#include <windows.h>

#include <shellapi.h>

#include "platform/process.h"
#include "platform/win/start_process.h"
#include "platform/win/win32.h"

namespace platform {

using win::toUtf8;

// Libraries the executable imports directly are loaded before main runs, which is why those
// that are not KnownDLLs are delay-loaded (see CMakeLists.txt): they come through here.
// https://learn.microsoft.com/windows/win32/api/libloaderapi/nf-libloaderapi-setdefaultdlldirectories
void loadLibrariesFromSystemOnly() {
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The C runtime's argv holds the command line in the ANSI code page, which cannot hold every
// file name; the wide command line can.
std::vector<std::string> commandLineArgs(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  const win::LocalMemory<wchar_t*> argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (argv == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(toUtf8(argv.get()[i]));
  return args;
}

// Windows sends GUI processes no SIGINT/SIGTERM; the tray's Quit row ends the program.
void blockTerminationRequests() {}

void onTerminationRequest(std::function<void()>) {}

// Windows has no SIGPIPE: a write to a reset connection fails with an error.
void ignoreBrokenPipes() {}

base::Status startProcess(std::string_view program, const std::vector<std::string>& args) {
  auto path = win::widePath(program);
  if (!path) return path.error();
  for (const std::string& arg : args) {
    // A command line cannot carry a NUL character.
    if (arg.find('\0') != std::string::npos) return win::systemError(ERROR_INVALID_PARAMETER);
  }
  const win::UniqueHandle nul(::CreateFileW(L"NUL", GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
  if (!nul.valid()) return win::lastError();
  // A program started without a console (or redirection) has no standard output or error; then
  // neither has the child.
  // The user started this process, so it may take the foreground; the child gets that right
  // before it runs, or its set-up notice would open behind the window the user is looking at.
  auto child = win::startProcess(
      *path, win::commandLineFor(*path, args),
      {nul.get(), ::GetStdHandle(STD_OUTPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE)}, 0,
      allowForeground);
  if (!child) return child.error();
  return {};
}

void raiseDescriptorLimit() {}

std::uint64_t descriptorLimit() {
  return 0;
}

std::uint64_t openDescriptorCount() {
  return 0;
}

// The system's own environment block, which CreateProcess hands on; the C runtime keeps a copy
// of its own that starting a process does not read.
std::string environmentValue(std::string_view name) {
  const std::wstring wideName = win::toWide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    const DWORD n =
        ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};
    if (n < value.size()) {
      value.resize(n);
      return toUtf8(value);
    }
    value.resize(n);
  }
}

void setEnvironmentValue(std::string_view name, std::string_view value) {
  const std::wstring wideValue = win::toWide(value);
  ::SetEnvironmentVariableW(win::toWide(name).c_str(), value.empty() ? nullptr : wideValue.c_str());
}

void allowForeground(std::uint32_t processId) {
  // https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-allowsetforegroundwindow
  ::AllowSetForegroundWindow(processId);
}

void exitProcess(int status) {
  ::ExitProcess(static_cast<UINT>(status));
}

namespace {

class WinStandardOutput final : public StandardOutput {
 public:
  Written write(std::string_view data) override {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return Written::Failed;
    return win::writeAll(out, data) ? Written::All : Written::Failed;
  }
};

}  // namespace

std::unique_ptr<StandardOutput> StandardOutput::open() {
  return std::make_unique<WinStandardOutput>();
}

}  // namespace platform
