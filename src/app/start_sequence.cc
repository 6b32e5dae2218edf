#include "app/start_sequence.h"

#include <thread>

#include "app/startup.h"
#include "base/logger.h"
#include "base/text.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace app {
namespace {

// Between probes of the copy that is starting: a refused connection answers at once.
constexpr std::chrono::milliseconds probeEvery{50};

std::unique_ptr<platform::StartLock> takeLock(InstallSystem& system) {
  const auto dataDir = system.appDataDir();
  const std::string folder = dataDir ? platform::joinPath(*dataDir, kAppFolderName) : ".";
  auto lock = platform::takeStartLock(startLockName, folder, startLockWait);
  if (!lock) {
    base::logLine(base::cat("could not take the start lock: ", lock.error().message(),
                            " - going on without it"));
    return nullptr;
  }
  return std::move(*lock);
}

// The installed copy has the lock's protection until it listens: until then a start that
// follows would find no companion and try to become one too.
void waitUntilListening(const PeerAddress& peer) {
  const auto deadline = std::chrono::steady_clock::now() + relaunchWait;
  while (!alreadyRunning(peer)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      base::logLine(base::cat("the installed copy is not listening after ", relaunchWait.count(),
                              " s - letting other starts go ahead"));
      return;
    }
    std::this_thread::sleep_for(probeEvery);
  }
}

}  // namespace

Start beginStart(const std::vector<std::string>& initialPaths, platform::Dialogs& dialogs,
                 const StartOptions& options) {
  InstallSystem& system = *options.install;
  Start start;
  if (platform::environmentValue(relaunchedVariable).empty()) {
    start.lock = takeLock(system);
  } else {
    platform::setEnvironmentValue(relaunchedVariable, "");  // not for what this one starts
  }

  // The hand-off needs no lock, and a box waits for the user.
  if (handOffIfRunning(initialPaths, dialogs, options.peer, [&] { start.lock.reset(); })) {
    return start;
  }

  if (options.installation == Installation::PackageManaged) {
    start.runHere = true;
    return start;
  }
  platform::setEnvironmentValue(relaunchedVariable, "1");
  const bool relaunched = ensureCanonicalInstall(initialPaths, system);
  platform::setEnvironmentValue(relaunchedVariable, "");
  if (relaunched) {
    if (start.lock) waitUntilListening(options.peer);
    return start;
  }
  start.runHere = true;
  return start;
}

}  // namespace app
