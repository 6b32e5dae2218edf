// A start of the program up to its tray: one start at a time per user, the search for a running
// companion and the hand-off to it, then self-installation. Several starts at once (a file
// manager's "Open with" on many files starts one per file) thus end with one companion that has
// every file.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/handoff.h"
#include "app/installation.h"
#include "app/self_install.h"
#include "platform/dialogs.h"
#include "platform/start_lock.h"

namespace app {

inline constexpr std::string_view startLockName = "quenlark-companion-start";
// The starts ahead of this one each take well under a second; past this something is stuck, and
// the start goes on without the lock rather than never.
inline constexpr std::chrono::seconds startLockWait{60};
// How long a start that installed the program keeps the lock for the copy it started there,
// until that copy listens.
inline constexpr std::chrono::seconds relaunchWait{30};
// In the environment of the installed copy a start has just started: that start holds the lock
// on the copy's behalf until the copy listens, so the copy must not wait for it.
inline constexpr std::string_view relaunchedVariable = "QUENLARK_COMPANION_RELAUNCHED";

struct StartOptions {
  PeerAddress peer;
  InstallSystem* install = &realInstallSystem();
  // A package-managed copy never installs itself: it runs where the package put it.
  Installation installation = builtInstallation;
};

struct Start {
  // False when this process's part is over: it handed its files off, told the user that a
  // companion runs, or started the installed copy. It then ends.
  bool runHere = false;
  // Held until this process's own service has bound the port or failed to; null when another
  // start holds it for this one, or when it could not be taken.
  std::unique_ptr<platform::StartLock> lock;
};

// Takes the start lock, probes for a running companion and hands `initialPaths` off to it, or
// (unless package-managed) installs the program and starts the installed copy, which it then
// waits for.
Start beginStart(const std::vector<std::string>& initialPaths, platform::Dialogs& dialogs,
                 const StartOptions& options = {});

}  // namespace app
