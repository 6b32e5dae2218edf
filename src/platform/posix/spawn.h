// Starting programs that nobody waits for, shared by startProcess and the launcher.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"

namespace platform::posix {

struct SpawnOptions {
  bool searchPath = false;   // look argv[0] up on PATH (posix_spawnp)
  bool quietOutput = false;  // standard output and error to the null device, not ours
};

// Starts argv[0] with `argv` and this process's environment, and does not wait for it. The child
// starts with a clean signal state: no signal blocked, every signal's action the default (this
// process blocks the termination requests and ignores SIGPIPE, and both would pass through exec).
// Its standard input is the null device, and no descriptor above standard error passes to it.
// It is reaped when it ends, by one task for all children.
base::Status spawnDetached(const std::vector<std::string>& argv, SpawnOptions options);

// Waits until every child started by spawnDetached has ended and been reaped, up to `wait`.
// False when some are still running then. For tests.
bool waitUntilChildrenReaped(std::chrono::milliseconds wait);

}  // namespace platform::posix
