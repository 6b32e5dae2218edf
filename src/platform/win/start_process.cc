#include "platform/win/start_process.h"

#include <memory>

#include "platform/win/command_line.h"

namespace platform::win {
namespace {

// A copy of `handle` that children may inherit, or none when there is no handle to copy. The
// caller's own handle stays as it was, so that no other child started meanwhile gets it.
UniqueHandle inheritableCopy(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, handle, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return {};
  return UniqueHandle(copy);
}

}  // namespace

base::Result<UniqueHandle> startProcess(const std::wstring& program, std::wstring commandLine,
                                        const StandardHandles& handles, DWORD creationFlags,
                                        const std::function<void(DWORD)>& beforeRun) {
  const UniqueHandle input = inheritableCopy(handles.input);
  const UniqueHandle output = inheritableCopy(handles.output);
  const UniqueHandle error = inheritableCopy(handles.error);
  HANDLE inherited[3];
  DWORD count = 0;
  for (const UniqueHandle* h : {&input, &output, &error}) {
    if (h->valid()) inherited[count++] = h->get();
  }

  // https://learn.microsoft.com/windows/win32/api/processthreadsapi/nf-processthreadsapi-updateprocthreadattribute
  // (PROC_THREAD_ATTRIBUTE_HANDLE_LIST: only these of the inheritable handles pass on).
  SIZE_T listSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  const auto listStorage = std::make_unique<char[]>(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStorage.get());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &listSize)) return lastError();
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { ::DeleteProcThreadAttributeList(list); }
  } guard{list};
  // An empty list is refused; with nothing to hand on, nothing is inherited at all.
  if (count > 0 &&
      !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   count * sizeof(HANDLE), nullptr, nullptr)) {
    return lastError();
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.valid() ? input.get() : nullptr;
  startup.StartupInfo.hStdOutput = output.valid() ? output.get() : nullptr;
  startup.StartupInfo.hStdError = error.valid() ? error.get() : nullptr;
  startup.lpAttributeList = list;
  PROCESS_INFORMATION process{};
  const DWORD suspended = beforeRun ? CREATE_SUSPENDED : 0;
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr,
                        count > 0 ? TRUE : FALSE,
                        creationFlags | suspended | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &process)) {
    return lastError();
  }
  const UniqueHandle thread(process.hThread);
  UniqueHandle child(process.hProcess);
  if (beforeRun) {
    beforeRun(process.dwProcessId);
    if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
      const base::Error failure = lastError();
      ::TerminateProcess(child.get(), 1);  // never left suspended for ever
      return failure;
    }
  }
  return child;
}

std::wstring commandLineFor(std::wstring_view program, const std::vector<std::string>& args) {
  std::wstring line = quoteArgument(program);
  for (const std::string& arg : args) line += L" " + quoteArgument(toWide(arg));
  return line;
}

}  // namespace platform::win
