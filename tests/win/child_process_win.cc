#include <windows.h>

#include <mutex>
#include <optional>

#include "child_process.h"
#include "platform/process.h"
#include "platform/win/command_line.h"
#include "platform/win/start_process.h"
#include "platform/win/win32.h"

namespace testing_spawn {
namespace {

using platform::win::toUtf8;
using platform::win::toWide;
using platform::win::UniqueHandle;

std::optional<std::wstring> variable(const std::wstring& name) {
  wchar_t buf[32768];
  const DWORD n = ::GetEnvironmentVariableW(name.c_str(), buf, 32768);
  return n > 0 && n < 32768 ? std::optional<std::wstring>(std::wstring(buf, n)) : std::nullopt;
}

// Sets the values for a child to inherit, and restores this process's own when it goes. One at a
// time: starts from several threads at once would otherwise restore each other's values and
// leave them behind for good.
class EnvironmentForChild {
 public:
  explicit EnvironmentForChild(const Environment& env) : lock_(mu()) {
    for (const auto& [k, v] : env) {
      const std::wstring name = toWide(k);
      saved_.emplace_back(name, variable(name));
      ::SetEnvironmentVariableW(name.c_str(), toWide(v).c_str());
    }
  }
  ~EnvironmentForChild() {
    for (const auto& [name, value] : saved_) {
      ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    }
  }

 private:
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  std::lock_guard<std::mutex> lock_;
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

int exitStatus(const UniqueHandle& process) {
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  return static_cast<int>(code);
}

}  // namespace

int run(const std::string& program, const std::vector<std::string>& args, const Environment& env) {
  std::wstring commandLine = platform::win::commandLineFor(toWide(program), args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  BOOL started;
  {
    const EnvironmentForChild forChild(env);
    started = ::CreateProcessW(toWide(program).c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                               0, nullptr, nullptr, &si, &pi);
  }
  if (!started) return -1;
  const UniqueHandle thread(pi.hThread), process(pi.hProcess);
  return exitStatus(process);
}

Finished runReading(const std::string& program, const std::vector<std::string>& args,
                    const Environment& env) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return {};
  const UniqueHandle reader(readEnd);
  UniqueHandle writer(writeEnd);
  base::Result<UniqueHandle> process = base::Error("not started");
  // Wine now and then fails one of several programs started at once; a start that fails three
  // times running is a failure of the test, with the reason in its output.
  for (int attempt = 0; attempt < 3 && !process; ++attempt) {
    const EnvironmentForChild forChild(env);
    process = platform::win::startProcess(toWide(program),
                                          platform::win::commandLineFor(toWide(program), args),
                                          {nullptr, writer.get(), writer.get()});
  }
  writer.reset();  // the read below ends once the children's copies are closed too
  if (!process) return {-1, "could not start " + program + ": " + process.error().message()};
  Finished finished;
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(reader.get(), buf, sizeof buf, &got, nullptr) && got > 0) {
    finished.output.append(buf, got);
  }
  finished.status = exitStatus(*process);
  return finished;
}

std::vector<std::string> ownArguments() {
  return platform::commandLineArgs(0, nullptr);
}

std::string environmentValue(const std::string& name) {
  return toUtf8(variable(toWide(name)).value_or(L""));
}

void setEnvironmentValue(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableW(toWide(name).c_str(), toWide(value).c_str());
}

}  // namespace testing_spawn
