// Start-up: logging, the initial paths, one start at a time with the hand-off to a running
// companion and self-installation, then the tray loop holds the main thread until quit.
#include <string>
#include <vector>

#include "app/core.h"
#include "app/start_sequence.h"
#include "app/startup.h"
#include "platform/defaults.h"
#include "platform/paths.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  // Before anything can load a library from the folder the program was started from.
  platform::loadLibrariesFromSystemOnly();
  // Before anything writes: standard output may be a pipe whose reader has gone, and a write to
  // it must fail rather than end the program (mid-install, say).
  platform::ignoreBrokenPipes();
  platform::raiseDescriptorLimit();
  // Before any thread starts: every thread inherits the mask, so only the thread that waits for
  // the requests takes them.
  platform::blockTerminationRequests();
  const std::string logPath = app::setupLogging(platform::appDataDir());
  const std::vector<std::string> initialPaths = platform::commandLineArgs(argc, argv);
  auto dialogs = platform::makeDialogs();
  // A companion already running gets the paths, or the installed copy, started with the same
  // arguments, carries on in a process of its own.
  const app::StartOptions startOptions;
  app::Start start = app::beginStart(initialPaths, *dialogs, startOptions);
  if (!start.runHere) platform::exitProcess(0);

  auto tray = platform::makeTray();
  auto launcher = platform::makeLauncher();
  // Lives until the process exits: a dialog still open then ends with it.
  auto* core = new app::Core(app::Config{}, *tray, *dialogs, *launcher);
  core->listen();
  platform::onTerminationRequest([core] { core->quit(); });
  tray->run([&] { core->onTrayReady(initialPaths, logPath, std::move(start.lock)); }, [] {});
  core->stop();
  platform::exitProcess(0);
}
