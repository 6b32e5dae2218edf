// One start of the program at a time per user. A start holds the lock from before it looks for a
// running companion until its own service has bound the port (or failed to), so that of several
// starts at once (a file manager opening many files) exactly one becomes the companion and the
// others find it. One implementation per OS (posix/start_lock_posix.cc, win/start_lock_win.cc).
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace platform {

// Held while it lives; released when destroyed, from any thread, or when the process ends
// however it ends.
class StartLock {
 public:
  virtual ~StartLock() = default;
};

// Waits up to `limit` for the lock `name` of the current user. Windows: a mutex in the session's
// namespace whose name carries the user's SID; one left abandoned by a process that ended counts
// as taken. Linux: flock on "<name>.lock", mode 0600, in $XDG_RUNTIME_DIR, or in
// `fallbackFolder` when that is not set.
base::Result<std::unique_ptr<StartLock>> takeStartLock(std::string_view name,
                                                       std::string_view fallbackFolder,
                                                       std::chrono::milliseconds limit);

}  // namespace platform
