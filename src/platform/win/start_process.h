// Starting a child process that gets exactly the handles it is given.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/win/win32.h"

namespace platform::win {

// The three standard handles a child gets; null means none.
struct StandardHandles {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

// Starts `program`, a full path (it is the application name, so the search path never picks the
// program), with `commandLine`, which begins with the program's own quoted name. The child gets
// inheritable copies of the standard handles and no other handle of this process: Asio's sockets
// are inheritable, and a child holding one would keep the service's port bound after the
// companion has gone. `beforeRun`, when given, gets the child's process id after the child is
// made and before it runs, for what must be in place by its first step (such as the right to take
// the foreground). Returns the child's process handle; dropping it does not wait for the child.
base::Result<UniqueHandle> startProcess(const std::wstring& program, std::wstring commandLine,
                                        const StandardHandles& handles, DWORD creationFlags = 0,
                                        const std::function<void(DWORD)>& beforeRun = {});

// `program` and then each of `args`, every one quoted by quoteArgument, so that the child's
// CommandLineToArgvW (and C runtime) gives back exactly these arguments.
std::wstring commandLineFor(std::wstring_view program, const std::vector<std::string>& args);

}  // namespace platform::win
